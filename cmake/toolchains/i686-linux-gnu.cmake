# 32-bit x86 as Debian's i386 builds it (i686, no SSE2 assumed).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ICV_CROSS_TRIPLET i686-linux-gnu)
set(ICV_CROSS_MULTIARCH i386-linux-gnu)
set(ICV_CROSS_QEMU qemu-i386)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")

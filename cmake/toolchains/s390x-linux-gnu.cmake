# 64-bit big-endian IBM Z.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ICV_CROSS_TRIPLET s390x-linux-gnu)
set(ICV_CROSS_MULTIARCH s390x-linux-gnu)
set(ICV_CROSS_QEMU qemu-s390x)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")

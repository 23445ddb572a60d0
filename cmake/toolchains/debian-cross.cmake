# Cross build with Debian's cross compilers (g++-<triplet>) against the
# target's multiarch GoogleTest (libgtest-dev:<arch>), run under qemu-user.
# Used through the per-target files beside this one, e.g.
#   cmake -S . -B build-s390x --toolchain cmake/toolchains/s390x-linux-gnu.cmake
# ICV_CROSS_SYSROOT is the root qemu-user runs the target's programs in: by
# default the cross compiler's libraries; .ci/steps/60-cross makes one from
# the target's own libc6 and libc-bin, with glibc's gconv modules and iconv.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER "${ICV_CROSS_TRIPLET}-gcc")
set(CMAKE_CXX_COMPILER "${ICV_CROSS_TRIPLET}-g++")
set(CMAKE_LIBRARY_ARCHITECTURE "${ICV_CROSS_MULTIARCH}")
# pkg-config answers for the target's multiarch packages alone.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${ICV_CROSS_MULTIARCH}/pkgconfig")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
if(NOT ICV_CROSS_SYSROOT)
  set(ICV_CROSS_SYSROOT "$ENV{ICV_CROSS_SYSROOT}")
endif()
if(NOT ICV_CROSS_SYSROOT)
  set(ICV_CROSS_SYSROOT "/usr/${ICV_CROSS_TRIPLET}")
endif()
set(ICV_CROSS_SYSROOT "${ICV_CROSS_SYSROOT}" CACHE PATH "Root the target's programs run in under qemu-user")
set(CMAKE_CROSSCOMPILING_EMULATOR "${ICV_CROSS_QEMU};-L;${ICV_CROSS_SYSROOT}")

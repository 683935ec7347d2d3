# Cross-compiles for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) and the arm64 multiarch libraries (libhwy-dev:arm64,
# libgtest-dev:arm64 in /usr/lib/aarch64-linux-gnu). The programs built run
# here under qemu-user, which CTest and gtest_discover_tests use through
# CMAKE_CROSSCOMPILING_EMULATOR.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Packages and libraries come from the cross compiler's own folder and from
# the multiarch folders below /usr (CMAKE_LIBRARY_ARCHITECTURE picks
# lib/aarch64-linux-gnu and its cmake/ package files); programs such as the
# emulator come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs run with the arm64 loader and C library of the multiarch
# package libc6:arm64 (/lib/ld-linux-aarch64.so.1, /lib/aarch64-linux-gnu),
# where libhwy.so.1 and libstdc++ are as well. Not with -L /usr/aarch64-linux-gnu:
# that loader, from the cross compiler's own C library, would load the
# multiarch libc.so.6 through /etc/ld.so.cache, and a loader and C library
# of different builds hang in the first pthread_create.
find_program(EDGESCAN_QEMU_AARCH64 qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${EDGESCAN_QEMU_AARCH64};-L;/")

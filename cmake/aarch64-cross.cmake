# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu and
# the ARM libraries in /usr/aarch64-linux-gnu. It leaves the link to the
# build: the arm64 packages link the tool dynamically, as a program of an
# arm64 Debian system is, and the static-arm64 build statically on musl
# (static-musl.cmake). qemu-user, told where those libraries are, runs the
# tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Building alone needs no emulator; the tests, which run the ARM programs,
# do. -L makes the emulated loader the cross toolchain's, and the library
# path keeps it on that toolchain's libraries: otherwise it reads the host's
# /etc/ld.so.cache, which lists /usr/lib/aarch64-linux-gnu once Debian's
# arm64 libc6 is installed beside the native one (as packaging for arm64
# needs), and a loader of one glibc build with the libc of another hangs.
find_program(TASK2B_QEMU_AARCH64 qemu-aarch64)
if(TASK2B_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${TASK2B_QEMU_AARCH64} -L /usr/aarch64-linux-gnu
      -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
endif()

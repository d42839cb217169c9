# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu, as
# aarch64-cross.cmake, but with every program linked statically on glibc,
# so that qemu-user runs them without an ARM sysroot or binfmt_misc (the
# aarch64 test preset and the benchmark's counts); tests run the tool
# through the same emulator.
include("${CMAKE_CURRENT_LIST_DIR}/aarch64-cross.cmake")

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(TASK2B_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TASK2B_QEMU_AARCH64})

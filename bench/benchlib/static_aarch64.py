# SPDX-License-Identifier: MIT
"""The static AArch64 build's empty run: the instructions qemu-user
executes, in a run directory of its own under the counts' fixed
environment (counts.py)."""
import os
import shutil

from . import counts, proc


def build(b):
    """The static AArch64 build's tool, built; None, said, when it cannot be."""
    arm = b.build + "-static-aarch64"
    ok = (shutil.which("aarch64-linux-gnu-g++") and shutil.which("qemu-aarch64") and
          proc.cmake_build(b.root, arm, ["task2b"], [
              "-DTASK2B_STATIC_MUSL=ON",
              "-DCMAKE_TOOLCHAIN_FILE=%s/cmake/aarch64-cross.cmake" % b.root],
              log=b.path("static-aarch64-configure.log")))
    if not ok:
        print("  the static AArch64 build: skipped (it needs g++-aarch64-linux-gnu, qemu-user and musl-dev:arm64)")
        return None
    return os.path.join(arm, "task2b")


def aarch64_empty(b):
    """The static AArch64 build's empty run, by qemu-user's count."""
    tool = build(b)
    if not tool:
        return
    d = proc.run_dir(b.path("count"), b.path("start-empty", "input_2b.txt"), tool)
    n = counts.arm_count(["./task2b"], d)
    print("  the static AArch64 build's empty run: %d instructions (qemu-user)" % n)
    b.figure("startup_instr.static_aarch64.empty", "%d" % n)

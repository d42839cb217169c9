#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The instructions a byte of a whole run, x86-64 under cachegrind (the AVX2
# kernel) and AArch64 under qemu-user (NEON), on the bench's three corpora
# and under a fixed environment, are each within the limit that
# bench/benchlib/counts.py sets, with its reason, just above today's: a
# count moves only when the code does, so that a regression of the block
# loop fails here however loaded the machine. An x86-64 machine without
# AVX2 says so and skips that count.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
need_packages python3 valgrind g++-aarch64-linux-gnu qemu-user
# The smoke test's builds, when it ran first.
BENCH_BUILD="$PWD/build/bench-smoke" bench/instructions.sh --check

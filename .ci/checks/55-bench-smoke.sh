#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bench's unit tests pass, the benchmark programs build, and
# bench/run.sh runs end to end on corpora of a few MiB, its tool and
# baseline outputs agreeing, the start's floor programs built for x86-64
# and AArch64 and making the static tool's system calls (strace, qemu-user),
# with the instruction counts on x86-64 and,
# under qemu, AArch64, every kernel's output the same size, and the cache
# and pipeline models on 1 MiB corpora. The full benchmark takes minutes and
# wants a quiet machine; it is not run here.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
need_packages python3 time hyperfine libbenchmark-dev valgrind g++-aarch64-linux-gnu qemu-user \
    llvm-19 binutils-aarch64-linux-gnu musl-dev strace

# The bench's own code: the parsing, the statistics, the verdicts' rules,
# the results files, the region extraction and the documents' figures.
python3 -m unittest discover -s bench/tests -t bench

build="$PWD/build/bench-smoke"
# It runs kernel_bench too, on corpora of its own (bench/benchlib/kernels.py).
BENCH_BUILD="$build" bench/run.sh --quick
echo "bench smoke: ok"

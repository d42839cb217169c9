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
set -euo pipefail
cd "$(dirname "$0")/../.."
if declare -F need_packages >/dev/null; then
    need_packages python3 time hyperfine libbenchmark-dev valgrind g++-aarch64-linux-gnu qemu-user \
        llvm-19 binutils-aarch64-linux-gnu musl-dev strace
fi
fixture="$(mktemp -d)"
trap 'rm -rf "$fixture"' EXIT

# The bench's own code: the parsing, the statistics, the verdicts' rules,
# the results files, the region extraction and the documents' figures.
python3 -m unittest discover -s bench/tests -t bench

build="$PWD/build/bench-smoke"
BENCH_BUILD="$build" bench/run.sh --quick
cmake --build "$build" -j >/dev/null
if [[ -x "$build/bench/kernel_bench" ]]; then
    corpus="$fixture/corpus"
    "$build/bench/make_corpus" mixed 1 5 "$corpus"
    "$build/bench/kernel_bench" "$corpus" --benchmark_min_time=0.01 >/dev/null 2>&1
fi
echo "bench smoke: ok"

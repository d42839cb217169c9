#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark programs build, and bench/run.sh runs end to end on corpora
# of a few MiB, its tool and baseline outputs agreeing, with the instruction
# counts on x86-64 and, under qemu, AArch64, every kernel's output the same
# size. The full benchmark takes minutes and wants a quiet machine; it is
# not run here.
set -euo pipefail
cd "$(dirname "$0")/../.."
if declare -F need_packages >/dev/null; then
    need_packages time libbenchmark-dev valgrind g++-aarch64-linux-gnu qemu-user
fi
build="$PWD/build/bench-smoke"
BENCH_BUILD="$build" bench/run.sh --quick
cmake --build "$build" -j >/dev/null
if [[ -x "$build/bench/kernel_bench" ]]; then
    corpus="$(mktemp)"
    trap 'rm -f "$corpus"' EXIT
    "$build/bench/make_corpus" mixed 1 5 "$corpus"
    "$build/bench/kernel_bench" "$corpus" --benchmark_min_time=0.01 >/dev/null 2>&1
fi
echo "bench smoke: ok"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per input byte, which no machine's noise moves, for each
# bench corpus: a whole run of the tool with its default kernel, less a run
# on an empty input, and each kernel alone (bench/kernel_count, less a run
# that reads the corpus and transforms nothing). x86-64 through valgrind's
# cachegrind; AArch64 through qemu-user, counting the instructions it
# executes, when the cross compiler and qemu-aarch64 are installed.
#
#   bench/instructions.sh [--quick]
#
# Corpora: make_corpus KIND 16 1 for mixed, spaces and line; AArch64 counts
# the first MiB of each, since the emulator runs them far slower. --quick
# uses 1 MiB and 64 KiB, only to show that everything runs.
# BENCH_BUILD and BENCH_AARCH64_BUILD (build directories) may be set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build/bench}"
arm_build="${BENCH_AARCH64_BUILD:-$root/build/bench-aarch64}"
corpus_mib=16 arm_kib=1024 quick=0
case "${1:-}" in
--quick) corpus_mib=1 arm_kib=64 quick=1 ;;
"") ;;
*) echo "usage: bench/instructions.sh [--quick]" >&2; exit 2 ;;
esac
command -v valgrind >/dev/null || { echo "valgrind is needed: apt-get install valgrind" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTASK2B_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target task2b make_corpus kernel_count -j >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
kinds=(mixed spaces line)
# The most a whole run may take on each corpus. Version 1.3.0 took 1.18,
# 1.17 and 1.23 on x86-64 and 1.19, 1.19 and 1.25 on AArch64; 1.4.0 spends
# a few instructions a block on a table that keeps fewer lines in the
# caches, and these limits keep that trade small. The NEON kernel spends
# more since it finds its masks by compares, whose chain from the loads is
# far shorter than that of four-way loads and table lookups; its limit is
# what that trade may cost at most, and the in-order Cortex-A55, which
# pays for every instruction, bounds it. 1.6.0 went past it (1.47, 1.47,
# 1.53); 1.6.1, taking blocks in pairs, is back under it (1.35, 1.35,
# 1.42).
x86_limits="1.30 1.30 1.30"
arm_limits="1.45 1.45 1.45"
for kind in "${kinds[@]}"; do
    "$build/bench/make_corpus" "$kind" "$corpus_mib" 1 "$work/$kind.txt"
    head -c "$((arm_kib * 1024))" "$work/$kind.txt" >"$work/$kind-arm.txt"
done
: >"$work/empty.txt"

x86_count() { # command... -> instructions
    valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*I *refs: *//p' | tr -d ,
}
arm_count() { # command... -> instructions; each traced block is one instruction
    qemu-aarch64 -singlestep -d nochain,exec -D /dev/stdout "$@" | grep -c '^Trace'
}
# tool_count COUNTER TOOL CORPUS -> instructions of a whole run on CORPUS
tool_count() {
    local dir="$work/run"
    rm -rf "$dir" && mkdir "$dir" && cp "$3" "$dir/input_2b.txt"
    (cd "$dir" && "$1" "$2")
}
per_byte() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN {printf "%.3f", (a - b) / n}'; }
verdict() { awk -v v="$1" -v l="$2" 'BEGIN {printf "%s", v <= l ? "met" : "NOT met"}'; }

# report COUNTER TOOL KERNEL_COUNT SUFFIX LIMITS KERNELS...: LIMITS gives
# the most a whole run may take on each corpus, in the order of kinds.
# After the table, each corpus's count for the whole tool as a line
# `figure instr_per_byte.ARCH.CORPUS VALUE`, ARCH from COUNTER's name, for
# bench/run.sh to set against the recorded figures.
report() {
    local counter="$1" tool="$2" driver="$3" suffix="$4" limits=($5)
    shift 5
    local kernels=("$@") kind size empty full k line limit i=0
    local arch="${counter%_count}" figures=()
    printf '%-8s %-8s' corpus tool
    printf ' %-9s' "${kernels[@]}"
    echo
    empty="$(tool_count "$counter" "$tool" "$work/empty.txt")"
    for kind in "${kinds[@]}"; do
        local corpus="$work/$kind$suffix.txt"
        size="$(stat -c %s "$corpus")"
        full="$(tool_count "$counter" "$tool" "$corpus")"
        line="$(per_byte "$full" "$empty" "$size")"
        figures+=("figure instr_per_byte.$arch.$kind $line")
        printf '%-8s %-8s' "$kind" "$line"
        local base
        base="$("$counter" "$driver" none "$corpus")"
        for k in "${kernels[@]}"; do
            printf ' %-9s' "$(per_byte "$("$counter" "$driver" "$k" "$corpus")" "$base" "$size")"
        done
        limit="${limits[i++]}"
        if ((!quick)); then
            printf '  tool <= %s: %s' "$limit" "$(verdict "$line" "$limit")"
        fi
        echo
    done
    printf '%s\n' "${figures[@]}"
}

# The kernels this processor runs, by name. Valgrind runs no AVX-512 code
# and reports a processor without it, so under cachegrind the tool takes
# its AVX2 kernel, and the avx512 kernel is not counted.
native_kernels() {
    local k
    for k in portable word ssse3 avx2 neon; do
        "$build/bench/kernel_count" "$k" "$work/empty.txt" >/dev/null 2>&1 && echo "$k"
    done
}

# same_output RUNNER DRIVER CORPUS KERNELS...: every kernel gives one size.
same_output() {
    local runner="$1" driver="$2" corpus="$3" k sizes
    shift 3
    sizes="$(for k in "$@"; do $runner "$driver" "$k" "$corpus"; done | sort -u | wc -l)"
    if [[ "$sizes" != 1 ]]; then
        echo "FAIL: the kernels' outputs differ in size on $corpus" >&2
        exit 1
    fi
}

if [[ "$(uname -m)" == x86_64 ]]; then
    mapfile -t kernels < <(native_kernels)
    for kind in "${kinds[@]}"; do
        same_output "" "$build/bench/kernel_count" "$work/$kind.txt" "${kernels[@]}"
    done
    echo "x86-64 instructions per input byte (cachegrind), corpora of $corpus_mib MiB"
    report x86_count "$build/task2b" "$build/bench/kernel_count" "" "$x86_limits" "${kernels[@]}"
fi

if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
    cmake -S "$root" -B "$arm_build" -DCMAKE_BUILD_TYPE=Release -DTASK2B_BENCH=ON \
        -DBUILD_TESTING=OFF -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-static-glibc.cmake" >/dev/null
    cmake --build "$arm_build" --target task2b kernel_count -j >/dev/null
    for kind in "${kinds[@]}"; do
        same_output qemu-aarch64 "$arm_build/bench/kernel_count" "$work/$kind-arm.txt" \
            portable word neon
    done
    echo
    echo "AArch64 instructions per input byte (qemu-user), the first $arm_kib KiB of each corpus"
    report arm_count "$arm_build/task2b" "$arm_build/bench/kernel_count" -arm "$arm_limits" \
        portable word neon
else
    echo
    echo "AArch64: skipped (needs g++-aarch64-linux-gnu and qemu-user)"
fi

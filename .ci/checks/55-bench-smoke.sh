#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark programs build, and bench/run.sh runs end to end on corpora
# of a few MiB, its tool and baseline outputs agreeing, with the instruction
# counts on x86-64 and, under qemu, AArch64, every kernel's output the same
# size, and bench/models.sh, which run.sh calls, runs its cache and
# pipeline models on 1 MiB corpora. The full benchmark takes minutes and
# wants a quiet machine; it is not run here.
set -euo pipefail
cd "$(dirname "$0")/../.."
if declare -F need_packages >/dev/null; then
    need_packages time hyperfine libbenchmark-dev valgrind g++-aarch64-linux-gnu qemu-user \
        llvm-19 binutils-aarch64-linux-gnu musl-dev
fi
fixture="$(mktemp -d)"
trap 'rm -rf "$fixture"' EXIT

# bench/figures.sh on a fixture: each verdict, the tighter tolerance of the
# counts (a +2.5% count is worse where a +9% timing is the same), a figure
# recorded but not measured, and a recording that keeps comments.
cat >"$fixture/cpu.txt" <<'END'
# a processor
a 1.00  # first run
b 1.00  # first run
c 1.00  # first run
d 5  # not measured again
END
echo "m 100  # a count" >"$fixture/models.txt"
printf '%s\n' "cpu a 1.09" "cpu b 1.11" "cpu c 0.89" "model m 102.5" "cpu e 3" >"$fixture/figures"
bench/figures.sh compare "$fixture/figures" "$fixture/cpu.txt" "$fixture/models.txt" >"$fixture/out"
verdicts="$(awk 'NR > 1 && NF == 4 {printf "%s %s;", $1, $4}' "$fixture/out")"
[[ "$verdicts" == "a same;b worse;c better;m worse;e new;" ]] ||
    { cat "$fixture/out" >&2; echo "FAIL: figures.sh compare gave $verdicts" >&2; exit 1; }
grep -q '^1 recorded figures were not measured' "$fixture/out" ||
    { cat "$fixture/out" >&2; echo "FAIL: figures.sh compare missed the unmeasured figure" >&2; exit 1; }
bench/figures.sh compare "$fixture/figures" "$fixture/none.txt" "$fixture/models.txt" |
    grep -q '^a .*  new$' || { echo "FAIL: figures.sh compare without a file for the processor" >&2; exit 1; }
bench/figures.sh record "$fixture/figures" cpu "$fixture/cpu.txt" "again"
bench/figures.sh record "$fixture/figures" model "$fixture/new.txt" "again" "# a new file"
diff - "$fixture/cpu.txt" <<'END' || { echo "FAIL: figures.sh record" >&2; exit 1; }
# a processor
a 1.09  # again
b 1.11  # again
c 0.89  # again
d 5  # not measured again
e 3  # again
END
diff - "$fixture/new.txt" <<'END' || { echo "FAIL: figures.sh record into a new file" >&2; exit 1; }
# a new file
m 102.5  # again
END

build="$PWD/build/bench-smoke"
BENCH_BUILD="$build" bench/run.sh --quick
cmake --build "$build" -j >/dev/null
if [[ -x "$build/bench/kernel_bench" ]]; then
    corpus="$fixture/corpus"
    "$build/bench/make_corpus" mixed 1 5 "$corpus"
    "$build/bench/kernel_bench" "$corpus" --benchmark_min_time=0.01 >/dev/null 2>&1
fi
echo "bench smoke: ok"

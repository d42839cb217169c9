#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shuffle table's size in the executable, and how many distinct 64-byte
# lines of it a whole run of the tool reads on each bench corpus: what the
# table asks of the caches whatever their size. x86-64 only: valgrind's
# lackey traces every load of the tool, which takes its AVX2 kernel there
# (valgrind runs no AVX-512 code), and the loads that fall in the table's
# symbol are counted.
#
#   bench/table_lines.sh [--quick] [--tool PATH]
#
# Corpora: make_corpus KIND 16 1 for mixed, spaces and line (--quick: 1 MiB).
# --tool measures another build of the tool, one with the same symbol.
# BENCH_BUILD (build directory) may be set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build/bench}"
corpus_mib=16 tool=""
while (($#)); do
    case "$1" in
    --quick) corpus_mib=1; shift ;;
    --tool) tool="$2"; shift 2 ;;
    *) echo "usage: bench/table_lines.sh [--quick] [--tool PATH]" >&2; exit 2 ;;
    esac
done
[[ "$(uname -m)" == x86_64 ]] || { echo "table lines: x86-64 only, skipped"; exit 0; }
command -v valgrind >/dev/null || { echo "valgrind is needed: apt-get install valgrind" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTASK2B_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target task2b make_corpus -j >/dev/null
tool="${tool:-$build/task2b}"

# The table of the SSSE3 and AVX2 kernels: its offset in the executable and
# its size, from the symbol table.
offset="" size=""
read -r offset size < <(nm -C -S "$tool" |
    awk '/group_shuffles<.*\(unsigned char\)8, true/ {print $1, $2; exit}') || true
[[ -n "${offset:-}" ]] || { echo "no shuffle table in $tool" >&2; exit 1; }
# Valgrind loads a position-independent executable at this address.
base=$((0x108000))
lo=$((base + 16#$offset)) hi=$((base + 16#$offset + 16#$size))
echo "shuffle table (SSSE3, AVX2): $((16#$size)) bytes, $((16#$size / 64)) lines"
echo "figure table_bytes.x86 $((16#$size))"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '%-8s %10s %8s\n' corpus "table loads" lines
for kind in mixed spaces line; do
    "$build/bench/make_corpus" "$kind" "$corpus_mib" 1 "$work/input_2b.txt"
    read -r loads lines < <(cd "$work" &&
        valgrind --tool=lackey --trace-mem=yes --log-file=/dev/stdout "$tool" 2>/dev/null |
        perl -ne 'BEGIN { ($lo, $hi) = ('"$lo"', '"$hi"') }
            if (/^ L ([0-9a-f]+),/) { my $x = hex($1);
                if ($x >= $lo && $x < $hi) { $n++; $line{int(($x - $lo) / 64)} = 1 } }
            END { printf "%d %d\n", $n, scalar(keys %line) }')
    # Each 64-byte block reads its eight groups' entries: a run that reads
    # fewer did not have the table where this looked for it.
    if ((loads < corpus_mib * 1024 * 1024 / 64)); then
        echo "FAIL: $loads loads from the table on $kind; is it at $base + $offset?" >&2
        exit 1
    fi
    printf '%-8s %10s %8s\n' "$kind" "$loads" "$lines"
    echo "figure table_lines.x86.$kind $lines"
done

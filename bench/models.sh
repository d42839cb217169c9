#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Figures from models of processors, not from the one at hand, so that a
# change can be judged for machines nobody here has; with the same compiler
# and tools each is the same on every machine that runs this, and each is
# lower-is-better.
#
# L1 data misses per KiB of input: a whole run of the tool on each bench
# corpus under valgrind's cachegrind, which simulates the caches it is given
# rather than the host's: 32 KiB 8-way (Zen 3, Skylake), 48 KiB 12-way
# (Zen 5) and 64 KiB 4-way (Neoverse N1), each with 64-byte lines and a
# 512 KiB 8-way level 2. The kernels' shuffle tables are the data most
# likely to fight the input and output for L1, and a table change shows up
# here first. Valgrind runs no AVX-512 code and reports a processor without
# it, so the tool takes its AVX2 kernel there. The system's own copies in
# read() and write() are not seen, only the tool's loads and stores.
#
# llvm-mca cycles per 64-byte block: the common path of each wide kernel's
# block loop, as the compiler laid it out (over several blocks where it
# unrolled the loop or, as NEON does, takes blocks in pairs, and the
# figures then for one), through LLVM's scheduling model
# of a core: the bound that core's ports and dependency chains set when
# every load hits L1, which no cache miss or branch miss of this machine
# blurs. x86-64 (ssse3, avx2, avx512) on Zen 3, Zen 5, Skylake and Ice
# Lake server, AVX-512 on Ice Lake server, Zen 4 and Zen 5 only, as the
# others lack it; NEON from the AArch64 cross build on Neoverse N1, N2, V1
# and V2, Cortex-A72, the in-order Cortex-A55, and Apple M1; not on
# Cortex-A76, whose figures llvm-mca-19 gives the same as A72's, so that
# the row would say nothing new. Also the number of instructions on that path;
# the table shows, too, how many shuffles it holds, to see at a glance
# that it is one whole block. Each kernel's latency form (.chain), whose
# blocks each wait for the one before, gives the model's length of the
# chain from a block's loads to its output length; NEON's pairs each wait
# for the pair before, and its figure is half a pair's chain. The model lets no load
# wait for a store, so a value stored and loaded back on that chain costs
# nothing in it; no kernel does that now.
#
#   bench/models.sh [--quick] [--tool PATH] [--regions DIR]
#
# --quick: 1 MiB corpora, only to show that everything runs; the misses
# then include more of the start-up, so are not the figures to compare.
# --tool PATH: the cachegrind runs use this build of the tool instead, to
# set an older one against this one (the llvm-mca figures are always of
# this tree; run a copy of this script in an older tree for those).
# --regions DIR: keeps the llvm-mca inputs there, each instruction with its
# address in the disassembly, to check by eye.
# BENCH_BUILD and BENCH_AARCH64_BUILD (build directories) may be set.
#
# The shuffle table's size and the lines of it each corpus reads:
# bench/table_lines.sh.
#
# The tables come first, then one line `figure NAME VALUE` for each figure.
set -euo pipefail
shopt -s inherit_errexit
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build/bench}"
arm_build="${BENCH_AARCH64_BUILD:-$root/build/bench-aarch64}"
mca=llvm-mca-19
corpus_mib=16 tool="" regions=""
usage="usage: bench/models.sh [--quick] [--tool PATH] [--regions DIR]"
while (($#)); do
    case "$1" in
    --quick) corpus_mib=1; shift ;;
    --tool)
        (($# >= 2)) || { echo "$usage" >&2; exit 2; }
        [[ -x "$2" && -f "$2" ]] || { echo "--tool: $2 is not a program" >&2; exit 2; }
        tool="$(realpath "$2")"; shift 2 ;;
    --regions)
        (($# >= 2)) || { echo "$usage" >&2; exit 2; }
        mkdir -p "$2" && regions="$(realpath "$2")"; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done
[[ "$(uname -m)" == x86_64 ]] || { echo "bench/models.sh runs on x86-64" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is needed: apt-get install valgrind" >&2; exit 1; }
command -v "$mca" >/dev/null || { echo "$mca is needed: apt-get install llvm-19" >&2; exit 1; }
command -v objdump >/dev/null || { echo "objdump is needed: apt-get install binutils" >&2; exit 1; }
arm=0
if command -v aarch64-linux-gnu-g++ >/dev/null && command -v aarch64-linux-gnu-objdump >/dev/null &&
    command -v qemu-aarch64 >/dev/null; then
    arm=1
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTASK2B_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target task2b make_corpus kernel_count -j >/dev/null
tool="${tool:-$build/task2b}"
if ((arm)); then
    # The toolchain file wants qemu-aarch64, though nothing here runs it.
    cmake -S "$root" -B "$arm_build" -DCMAKE_BUILD_TYPE=Release -DTASK2B_BENCH=ON \
        -DBUILD_TESTING=OFF -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-static-glibc.cmake" >/dev/null
    cmake --build "$arm_build" --target kernel_count -j >/dev/null
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
figures=()
figure() { figures+=("figure $1 $2"); }

# --- L1 data misses under cachegrind -----------------------------------------

kinds=(mixed spaces line)
# name:size,ways,line of each L1 modelled
caches=("32k8w:32768,8,64" "48k12w:49152,12,64" "64k4w:65536,4,64")
valgrind="$(command -v valgrind)"
# The tool runs from a copy in the run directory with an empty environment,
# so that its stack starts at the same place whatever the caller's
# environment and paths: where the stack lies decides which cache sets its
# spills share with the tables.
mkdir "$work/run"
cp "$tool" "$work/run/task2b"

# d1_misses D1 -> D1 misses (reads and writes) of a run on the corpus there
d1_misses() {
    local log="$work/cachegrind.log"
    rm -f "$work/run/output_2b.txt"
    if ! (cd "$work/run" && env -i "$valgrind" --tool=cachegrind --cache-sim=yes \
        --I1=32768,8,64 --D1="$1" --LL=524288,8,64 --cachegrind-out-file=/dev/null \
        ./task2b) >"$log" 2>&1; then
        cat "$log" >&2
        echo "FAIL: the tool failed under cachegrind" >&2
        exit 1
    fi
    # A run that wrote something else would be counting other work.
    cmp -s "$work/run/output_2b.txt" "$work/expected.txt" ||
        { echo "FAIL: the tool's output under cachegrind differs from its own" >&2; exit 1; }
    sed -n 's/.*D1  misses: *\([0-9,]*\).*/\1/p' "$log" | tr -d , | grep -x '[0-9][0-9]*' ||
        { cat "$log" >&2; echo "FAIL: no D1 misses in cachegrind's report" >&2; exit 1; }
}

echo "L1 data misses per KiB of input (cachegrind), a whole run of $(basename "$tool") on corpora of $corpus_mib MiB"
printf '%-8s' corpus
for c in "${caches[@]}"; do printf ' %8s' "${c%%:*}"; done
echo
for kind in "${kinds[@]}"; do
    "$build/bench/make_corpus" "$kind" "$corpus_mib" 1 "$work/run/input_2b.txt"
    (cd "$work/run" && ./task2b)
    mv "$work/run/output_2b.txt" "$work/expected.txt"
    size="$(stat -c %s "$work/run/input_2b.txt")"
    printf '%-8s' "$kind"
    for c in "${caches[@]}"; do
        misses="$(d1_misses "${c#*:}")"
        v="$(awk -v m="$misses" -v n="$size" 'BEGIN {printf "%.2f", m / (n / 1024)}')"
        printf ' %8s' "$v"
        figure "l1_miss_per_kib.${c%%:*}.$kind" "$v"
    done
    echo
done

# --- llvm-mca cycles per block ----------------------------------------------

# The common path of a kernel's block loop, out of its disassembly (objdump
# -d --no-show-raw-insn of one function), as llvm-mca input. Markers in the
# source cannot do this, since the compiler lays other code between any two
# of them. Instead:
#
#   - the graph of the function's instructions: each goes on to the next,
#     but for an unconditional jump, and a conditional branch also to its
#     target; a return, an indirect jump or a trap ends a path; a jump out
#     of the function (a tail call) leads nowhere;
#   - the innermost loop that holds the kernel's shuffle (SIG: pshufb,
#     vpshufb, vpcompressb, tbx): the narrowest span from a backward
#     branch to its target inside which a way round through a shuffle is
#     found;
#   - for each shuffle in that span, the shortest way round from it back
#     to itself without leaving the span; the region is the shortest of
#     these.
#
# The block loop is the innermost loop that holds a shuffle; the loops
# that classify ahead sit inside one that starts them again after a cut,
# and a way out of the inner loop and back in through the outer one,
# which no run takes, would otherwise be the shortest. Where the compiler
# unrolled the block loop, the region takes as many blocks, and its
# figures are given for one. Of the ways round, the cut at 999 bytes
# ([[unlikely]], laid out of line) does all the work of a block and more,
# so the shortest is a block without the cut, and in particular one whose
# column is too far from the limit for the cut to be looked for at all:
# for nearly every block, the test of the column alone. Ways of the same length (a branch on whether the block holds a
# newline, say) are settled by taking the fall-through. The region keeps
# every branch on the way, taken or not, with its target renamed to one
# label, and starts at the lowest address on it.
#
# It fails, rather than give a figure for something else, when no loop
# holds the shuffle, when the way round calls a function, or when nothing
# on it steps by a block or a pair (an immediate 64 or 128): that last
# would be a loop inside the block, such as one over the groups of a block
# if the compiler stopped unrolling it.
#
# Prints "address<TAB>instruction" lines.
extract_region() { # ARCH(x86|arm) SIG < disassembly
    awk -v arch="$1" -v sig="$2" '
    function target(s,   m) {
        if (!match(s, /[0-9a-f]+ <[^>]*>/)) return ""
        m = substr(s, RSTART, RLENGTH); sub(/ .*/, "", m); return m
    }
    /^ *[0-9a-f]+:\t/ {
        text = $0; sub(/^ */, "", text)
        a = text; sub(/:.*/, "", a)
        sub(/^[0-9a-f]+:\t/, "", text)
        n++; addr[n] = a; at[a] = n; ins[n] = text
        mn = text; sub(/[ \t].*/, "", mn)
        if (mn ~ /^(bnd|notrack)$/) { mn = text; sub(/^[a-z]+[ \t]+/, "", mn); sub(/[ \t].*/, "", mn) }
        op[n] = mn
    }
    END {
        for (i = 1; i <= n; i++) {
            mn = op[i]; t = ""; fall = 1; stop = 0
            if (arch == "x86") {
                if (mn ~ /^(ret|ud2|hlt)/ || (mn ~ /^jmp/ && ins[i] ~ /\*/)) stop = 1
                else if (mn ~ /^jmp/) { fall = 0; t = target(ins[i]) }
                else if (mn ~ /^(j|loop)/) t = target(ins[i])
                else if (mn ~ /^call/) call[i] = 1
            } else {
                if (mn ~ /^(ret|br|eret|udf|brk)/) stop = 1
                else if (mn == "b") { fall = 0; t = target(ins[i]) }
                else if (mn ~ /^(b\.|cbn?z$|tbn?z$)/) t = target(ins[i])
                else if (mn ~ /^bl/) call[i] = 1
            }
            jump[i] = t != ""
            ns[i] = 0
            if (!stop && fall && i < n) { succ[i, ++ns[i]] = i + 1; fallto[i] = i + 1 }
            if (!stop && t != "" && (t in at)) succ[i, ++ns[i]] = at[t]
        }
        for (i = 1; i <= n; i++)
            for (k = 1; k <= ns[i]; k++) { w = succ[i, k]; pred[w, ++np[w]] = i }
        # The innermost loop that holds the shuffle: of the spans from a
        # backward branch to its target that hold one, the narrowest inside
        # which a way round through a shuffle is found. The way round stays
        # inside its span, so that a way out of the loop and back in
        # through an outer one, which the search would take for shorter
        # where the loop is unrolled, is never the region.
        nc = 0
        for (i = 1; i <= n; i++)
            for (k = 1; k <= ns[i]; k++) {
                w = succ[i, k]
                if (w > i) continue
                for (j = w; j <= i; j++) if (op[j] == sig) break
                if (j <= i) { nc++; clo[nc] = w; chi[nc] = i }
            }
        best = 0
        while (!best && nc > 0) {
            c = 1
            for (x = 2; x <= nc; x++) if (chi[x] - clo[x] < chi[c] - clo[c]) c = x
            lo = clo[c]; hi = chi[c]; clo[c] = clo[nc]; chi[c] = chi[nc]; nc--
            # d[v]: the fewest steps from v to s, by a search back from s.
            bestlen = n + 1
            for (s = lo; s <= hi; s++) {
                if (op[s] != sig) continue
                split("", d); qh = 1; qt = 0; d[s] = 0; q[++qt] = s
                while (qh <= qt) {
                    v = q[qh++]
                    for (k = 1; k <= np[v]; k++) {
                        u = pred[v, k]
                        if (!(u in d) && u >= lo && u <= hi) { d[u] = d[v] + 1; q[++qt] = u }
                    }
                }
                len = n + 1
                for (k = 1; k <= ns[s]; k++) {
                    w = succ[s, k]
                    if ((w in d) && d[w] + 1 < len) len = d[w] + 1
                }
                if (len < bestlen) {
                    bestlen = len; best = s
                    split("", bd); for (v in d) bd[v] = d[v]
                }
            }
        }
        if (!best) { print "no loop holds a " sig > "/dev/stderr"; exit 1 }
        v = best; m = 0; low = 1
        do {
            way[++m] = v
            if (v < way[low]) low = m
            nx = 0
            for (k = 1; k <= ns[v]; k++) {
                w = succ[v, k]
                if (!(w in bd)) continue
                if (!nx || bd[w] < bd[nx] || (bd[w] == bd[nx] && w == fallto[v])) nx = w
            }
            v = nx
        } while (v != best)
        steps = 0
        for (j = 0; j < m; j++) {
            i = way[(low - 1 + j) % m + 1]
            if (call[i]) { print "the block loop calls out at " addr[i] > "/dev/stderr"; exit 1 }
            text = ins[i]
            if (arch == "x86") {
                sub(/[ \t]*#.*$/, "", text)
                if (jump[i]) sub(/[0-9a-f]+ <[^>]*>/, ".Lblock", text)
                # Padding in any of its spellings, some of which llvm-mc
                # does not read.
                if (text ~ /^((cs|ds|data16)[ \t]+)*nop/) text = "nop"
                # A step of 64 as an add, or as a lea in the latency form.
                if (text ~ /\$0x40,/ || text ~ /^lea[ \t]+0x40\(/) steps++
            } else {
                sub(/[ \t]*\/\/.*$/, "", text)
                # Branches, adrp and literal loads: any address operand.
                gsub(/[0-9a-f]+ <[^>]*>/, ".Lblock", text)
                if (text ~ /#(0x40|64|0x80|128)([^0-9a-fx]|$)/) steps++
            }
            sub(/[ \t]+$/, "", text)
            out[j] = addr[i] "\t" text
        }
        if (!steps) { print "nothing on the loop through " sig " steps by 64 or 128 bytes" > "/dev/stderr"; exit 1 }
        for (j = 0; j < m; j++) print out[j]
    }'
}

# function_range NM BINARY NAME -> "start stop" of the first function whose
# demangled name holds NAME, but for the out-of-line part of a split
# function ([clone .cold]), which holds no common path.
function_range() {
    "$1" -S -C "$2" | awk -v name="$3" '
        !found && index($0, name) && $0 !~ /\[clone \.cold\]/ && $2 ~ /^[0-9a-f]+$/ {
            found = sprintf("0x%s 0x%s", $1, $2)
        }
        END { if (found) print found; exit !found }'
}

# region ARCH OBJDUMP NM BINARY KERNEL FORM SIG OUT.s -> llvm-mca input in
# OUT.s, each line with its address as a comment; prints its instruction
# count. FORM is no_chain, the loop as the tool runs it, or output_chain,
# its latency form (kernel_count is built with both). The kernel's loop is
# looked for in its own function, then in the template's instance for it,
# which the compiler may leave apart when the kernel's function is not
# flattened (as NEON's is not), then in tidy_block_using or
# tidy_block_chained, into which such a kernel may be inlined instead.
region() {
    local arch="$1" objdump="$2" nm="$3" bin="$4" kernel="$5" form="$6" sig="$7" out="$8"
    local name range start size comment='#' ns='(anonymous namespace)::' entry=tidy_block_using
    local tag="$kernel.$form"
    [[ "$arch" == arm ]] && comment='//'
    [[ "$form" == output_chain ]] && entry=tidy_block_chained
    for name in "tidy_block_${kernel}<${ns}${form}>(" "tidy_wide<${ns}${kernel}_ops, ${ns}${form}>(" \
        "$entry("; do
        range="$(function_range "$nm" "$bin" "$name")" || continue
        read -r start size <<<"$range"
        "$objdump" -d --no-show-raw-insn --start-address="$start" \
            --stop-address="$(printf '0x%x' $((start + size)))" "$bin" >"$work/$tag.dis"
        if extract_region "$arch" "$sig" <"$work/$tag.dis" >"$work/$tag.region" \
            2>"$work/$tag.why"; then
            break
        fi
        echo "$name...: $(cat "$work/$tag.why")" >>"$work/$tag.tried"
        range=""
    done
    if [[ -z "$range" ]]; then
        cat "$work/$tag.tried" >&2 2>/dev/null || true
        echo "FAIL: cannot find the $form block loop of the $kernel kernel in $bin" >&2
        exit 1
    fi
    {
        echo ".Lblock:"
        awk -F '\t' -v c="$comment" '{
            text = $2; for (i = 3; i <= NF; i++) text = text "\t" $i
            printf "\t%-48s %s %s\n", text, c, $1
        }' "$work/$tag.region"
    } >"$out"
    if [[ -n "$regions" ]]; then
        cp "$out" "$regions/$tag.s"
    fi
    wc -l <"$work/$tag.region"
}

# cycles TRIPLE CPU REGION.s COUNT BLOCKS -> cycles per block, to two
# decimals: a round of the region, less once for each block it takes
cycles() {
    local report
    report="$("$mca" -mtriple="$1" -mcpu="$2" -iterations=1000 "$3" 2>&1)" ||
        { echo "$report" >&2; echo "FAIL: $mca -mcpu=$2 on $3" >&2; exit 1; }
    awk -v count="$4" -v blocks="$5" '
        /^Iterations:/ { it = $2 } /^Instructions:/ { ins = $2 } /^Total Cycles:/ { cyc = $3 }
        END {
            # Each line of the region one instruction to llvm-mca, or the
            # count printed is not that of what was modelled.
            if (!it || ins != it * count) exit 1
            printf "%.2f", cyc / it / blocks
        }' <<<"$report" ||
        { echo "$report" >&2; echo "FAIL: $mca did not model the $4 instructions of $3" >&2; exit 1; }
}

# mca_table ARCH OBJDUMP NM BINARY TRIPLE CPUS KERNEL:SIG:PER_BLOCK[:CPUS]...:
# PER_BLOCK is how many SIG a block takes, so that a region over several
# blocks, where the compiler unrolled the loop, is read as that many; a
# kernel's own CPUS, when given, are those of the list that run it. Two
# rows a kernel: its loop, llvm-mca's throughput bound, and below it
# (KERNEL.chain) the latency form, in which each block's loads wait for the
# previous block's output end, so that the figure is the chain from a
# block's loads to its output length, as the model sees it.
mca_table() {
    local arch="$1" objdump="$2" nm="$3" bin="$4" triple="$5" cpus
    read -ra cpus <<<"$6"
    shift 6
    local spec kernel sig per_shuffles own form row count shuffles blocks per_block cpu v name
    printf '%-12s %6s %6s %6s' kernel instrs shuffle blocks
    printf ' %14s' "${cpus[@]}"
    echo
    for spec in "$@"; do
        IFS=: read -r kernel sig per_shuffles own <<<"$spec"
        for form in no_chain output_chain; do
            row="$kernel" name=mca_cycles_per_block
            [[ "$form" == output_chain ]] && row="$kernel.chain" name=mca_latency_per_block
            count="$(region "$arch" "$objdump" "$nm" "$bin" "$kernel" "$form" "$sig" "$work/$row.s")"
            shuffles="$(cut -f2- "$work/$kernel.$form.region" | grep -cE "^${sig}([[:space:]]|$)")"
            blocks=$((shuffles / per_shuffles))
            ((blocks >= 1 && blocks * per_shuffles == shuffles)) ||
                { echo "FAIL: the $row region holds $shuffles $sig, not whole blocks of $per_shuffles" >&2; exit 1; }
            per_block="$(awk -v c="$count" -v b="$blocks" 'BEGIN {printf "%g", c / b}')"
            printf '%-12s %6s %6s %6s' "$row" "$per_block" "$shuffles" "$blocks"
            [[ "$form" == no_chain ]] && figure "mca_instructions.$kernel" "$per_block"
            for cpu in "${cpus[@]}"; do
                if [[ -n "$own" && " ${own//,/ } " != *" $cpu "* ]]; then
                    printf ' %14s' -
                    continue
                fi
                v="$(cycles "$triple" "$cpu" "$work/$row.s" "$count" "$blocks")"
                printf ' %14s' "$v"
                figure "$name.$kernel.$cpu" "$v"
            done
            echo
        done
    done
}

echo
echo "llvm-mca cycles per 64-byte block, the common path of each kernel's block loop: its throughput bound, and (.chain) its latency form"
mca_table x86 objdump nm "$build/bench/kernel_count" x86_64-linux-gnu \
    "znver3 znver5 skylake icelake-server znver4" \
    ssse3:pshufb:8:znver3,znver5,skylake,icelake-server avx2:vpshufb:8:znver3,znver5,skylake,icelake-server \
    avx512:vpcompressb:2:icelake-server,znver4,znver5
if ((arm)); then
    echo
    mca_table arm aarch64-linux-gnu-objdump aarch64-linux-gnu-nm "$arm_build/bench/kernel_count" \
        aarch64-linux-gnu "neoverse-n1 neoverse-n2 neoverse-v1 neoverse-v2 cortex-a72 cortex-a55 apple-m1" neon:tbx:8
else
    echo
    echo "NEON: skipped (needs g++-aarch64-linux-gnu, binutils-aarch64-linux-gnu and qemu-user)"
fi

# --- the shuffle table's lines ---------------------------------------------

echo
table_options=()
((corpus_mib < 16)) && table_options+=(--quick)
[[ "$tool" != "$build/task2b" ]] && table_options+=(--tool "$tool")
while read -r line; do
    if [[ "$line" == figure\ * ]]; then
        figures+=("$line")
    else
        echo "$line"
    fi
done < <(BENCH_BUILD="$build" "$root/bench/table_lines.sh" "${table_options[@]}")

echo
printf '%s\n' "${figures[@]}"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The CPUIDs a run executes, counted under qemu-user with every feature it
# emulates (-cpu max), on the release build and the static build on musl:
# none of the tool's own for an empty or a 4 KiB input, which take the
# kernel that needs no detection; for 1 MiB, detection once: leaves 1, 7.0
# and 0x80000001 at most once each, and one XGETBV. libgcc's feature
# detection (__cpu_indicator_init) is not in either binary. The release
# build's other CPUIDs are glibc's, which has no symbols there; they are
# shown, not judged.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
need_packages g++ cmake make musl-dev qemu-user binutils

[[ $(uname -m) == x86_64 ]] || {
    echo "-- cpuid: not an x86-64 machine, nothing to count"
    exit 0
}

# build NAME OPTIONS...: the tool alone, optimised, in $scratch/NAME.
build() {
    local dir="$scratch/$1"
    shift
    if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >"$dir.log" 2>&1 ||
        ! cmake --build "$dir" --target task2b -j4 >>"$dir.log" 2>&1; then
        cat "$dir.log"
        fail "$dir: the tool does not build"
    fi
}

# cpuids TOOL: one line for each CPUID and XGETBV that a run of TOOL in
# the current directory executes: the function it is in (empty where the
# binary has no symbol), the instruction, EAX and ECX as it starts. A first
# run finds where they lie (-d in_asm); a second, one instruction a block,
# logs the registers at each (-d cpu, filtered to their addresses).
cpuids() {
    local tool=$1 asm="$scratch/in_asm.log" regs="$scratch/cpu.log" ranges
    qemu-x86_64 -cpu max -d in_asm -D "$asm" "$tool" || fail "$tool failed under qemu"
    ranges=$(awk '$NF == "cpuid" || $NF == "xgetbv" {sub(":", "", $1); printf "%s%s+1", sep, $1; sep = ","}' "$asm")
    [[ -n $ranges ]] || return 0
    qemu-x86_64 -cpu max -singlestep -d cpu,nochain -dfilter "$ranges" -D "$regs" "$tool" ||
        fail "$tool failed under qemu"
    # Addresses are compared as hex digits without leading zeros.
    awk 'function address(hex) { sub(/^(0x)?0*/, "", hex); return hex }
         FNR == NR {
             if ($1 == "IN:") name = $2
             else if ($NF == "cpuid" || $NF == "xgetbv") { sub(":", "", $1); at[address($1)] = name; insn[address($1)] = $NF }
             next
         }
         /^RAX=/ { eax = substr($1, 13); ecx = substr($3, 13) }
         /^RIP=/ { pc = address(substr($1, 5)); print (at[pc] == "" ? "-" : at[pc]), insn[pc], eax, ecx }' \
        "$asm" "$regs"
}

echo "-- building the release tool and the static tool on musl"
build release
build static -DTASK2B_STATIC_MUSL=ON
head -c 1048576 /dev/zero | tr '\0' 'x' | fold -w 71 | sed 's/x\{5\}/& /g' >"$scratch/1m.txt"
head -c 4096 "$scratch/1m.txt" >"$scratch/4k.txt"
: >"$scratch/empty.txt"

for tool in "$scratch/release/task2b" "$scratch/static/task2b"; do
    if nm "$tool" | grep -E '__cpu_indicator_init|__cpu_model'; then
        fail "$tool holds libgcc's feature detection"
    fi
    for input in empty 4k 1m; do
        run="$scratch/run-$input"
        rm -rf "$run"
        mkdir "$run"
        cp "$scratch/$input.txt" "$run/input_2b.txt"
        executed=$(cd "$run" && cpuids "$tool")
        own=$(grep -v '^- ' <<<"$executed" || true)
        echo "$tool, $input input: $(grep -c . <<<"$executed" || true) executed," \
            "$(grep -c . <<<"$own" || true) the tool's own${own:+:}"
        [[ -z $own ]] || sed 's/^/   /' <<<"$own"
        # Each leaf in hex, leaf 7 with its subleaf, which only it takes.
        leaves=$(awk '$2 == "cpuid" {leaf = $3; sub(/^0*/, "", leaf);
                   print leaf (leaf == "7" ? "." ($4 + 0) : "")}' <<<"$own" | sort)
        xgetbvs=$(awk '$2 == "xgetbv" && $4 == "00000000"' <<<"$own" | grep -c . || true)
        others=$(awk '$2 == "xgetbv" && $4 != "00000000"' <<<"$own")
        if [[ $input != 1m ]]; then
            [[ -z $own ]] || fail "$tool asked the processor on a $input input"
            continue
        fi
        [[ -z $others ]] || fail "$tool read another XCR than XCR0: $others"
        ((xgetbvs <= 1)) || fail "$tool read XCR0 $xgetbvs times"
        [[ -n $(grep -x 1 <<<"$leaves") ]] || fail "$tool did not detect on a 1 MiB input"
        [[ -z $(grep -vxE '1|7\.0|80000001' <<<"$leaves") ]] ||
            fail "$tool asked leaves beyond 1, 7.0 and 0x80000001: $(tr '\n' ' ' <<<"$leaves")"
        [[ -z $(uniq -d <<<"$leaves") ]] || fail "$tool asked a leaf twice: $(tr '\n' ' ' <<<"$leaves")"
    done
done
echo "-- cpuid passed"

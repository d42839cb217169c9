#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the tool and the benchmark programs (release), writes the corpora to
# tmpfs and times, interleaved, the tool against `cat input > output`,
# `tr -s ' '`, the stdio baseline and the I/O floor (the tool's reads and
# writes with no transform); prints the median of each, the ratios, a batch
# of runs at once, the tool's peak memory, then the instruction counts of
# bench/instructions.sh.
#
#   bench/run.sh [--runs N] [--batch N] [--quick]
#
# The batch runs N copies of the tool at once, each on a processor of its
# own and its own copy of the mixed corpus, against N floors at once, as
# when a script tidies many directories in parallel, beside one tool and
# one floor alone in the same rounds; N is the number of processors this
# may use, at most 7, unless given (0 skips it).
# --quick uses corpora of a few MiB, only to show that everything runs.
# BENCH_BUILD (build directory) and BENCH_TMP (a tmpfs directory) may be set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build/bench}"
tmp_base="${BENCH_TMP:-/dev/shm}"
[[ -d "$tmp_base" && -w "$tmp_base" ]] || tmp_base="${TMPDIR:-/tmp}"
runs=7
mixed_mib=256 spaces_mib=128 small_mib=4 line_mib=64
quick=0
mapfile -t cpus < <(taskset -pc $$ 2>/dev/null | sed 's/.*: *//' | tr ',' '\n' |
    awk -F- '{for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c}')
((${#cpus[@]})) || mapfile -t cpus < <(seq 0 $(($(nproc) - 1)))
batch=$((${#cpus[@]} < 7 ? ${#cpus[@]} : 7))
while (($#)); do
    case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --batch) batch="$2"; shift 2 ;;
    --quick) quick=1; runs=3; mixed_mib=4 spaces_mib=2 small_mib=1 line_mib=2; shift ;;
    *) echo "usage: bench/run.sh [--runs N] [--batch N] [--quick]" >&2; exit 2 ;;
    esac
done
((runs >= 1)) || { echo "--runs must be at least 1" >&2; exit 2; }
((batch >= 0 && batch <= ${#cpus[@]})) ||
    { echo "--batch must be from 0 to ${#cpus[@]}, the processors this may use" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time is needed: apt-get install time" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTASK2B_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target task2b make_corpus stdio_baseline io_floor -j >/dev/null
tool="$build/task2b"
baseline="$build/bench/stdio_baseline"
floor="$build/bench/io_floor"
make_corpus="$build/bench/make_corpus"

work="$(mktemp -d "$tmp_base/task2b-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# One directory per command, each with the corpus linked in as input_2b.txt.
commands=(tool cat tr baseline floor)
run_tool() { "$tool"; }
run_cat() { cat input_2b.txt >output_2b.txt; }
run_tr() { tr -s ' ' <input_2b.txt >output_2b.txt; }
run_baseline() { "$baseline"; }
run_floor() { "$floor" "$floor_bytes"; }

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
now_us() { local t="${EPOCHREALTIME/[.,]/}"; echo "$t"; }

# time_corpus NAME: fills med_NAME_COMMAND with the median wall time in ms.
declare -A med
time_corpus() {
    local name="$1" corpus="$work/$1.txt" c round k
    for c in "${commands[@]}"; do
        mkdir -p "$work/$name-$c"
        ln -f "$corpus" "$work/$name-$c/input_2b.txt"
        : >"$work/$name-$c.times"
    done
    # The floor writes as many bytes as the tool does; this first run of
    # the tool, untimed, finds how many.
    floor_bytes="$(cd "$work/$name-tool" && "$tool" && stat -c %s output_2b.txt)"
    for ((round = 0; round < runs; round++)); do
        # A different command goes first each round, so that none always
        # follows the same one.
        for ((k = 0; k < ${#commands[@]}; k++)); do
            c="${commands[(k + round) % ${#commands[@]}]}"
            cd "$work/$name-$c"
            rm -f output_2b.txt
            local t0 t1
            t0="$(now_us)"
            "run_$c"
            t1="$(now_us)"
            echo "$(((t1 - t0) / 1000)).$(((t1 - t0) % 1000 / 100))" >>"$work/$name-$c.times"
        done
    done
    cd "$work"
    if ! cmp -s "$work/$name-tool/output_2b.txt" "$work/$name-baseline/output_2b.txt"; then
        echo "FAIL: the tool and the baseline disagree on $name" >&2
        exit 1
    fi
    if [[ "$(stat -c %s "$work/$name-floor/output_2b.txt")" != "$floor_bytes" ]]; then
        echo "FAIL: the I/O floor did not write as many bytes as the tool on $name" >&2
        exit 1
    fi
    for c in "${commands[@]}"; do
        med[$name-$c]="$(median <"$work/$name-$c.times")"
    done
}

# The most the tool may take against the floor on each corpus.
declare -A floor_limit=([mixed]=1.3 [spaces]=1.45)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() { # value op limit
    awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN {ok = (op == "<=") ? v <= l : v >= l; printf "%s", ok ? "met" : "NOT met"}'
}

echo "corpora in $work, $runs interleaved runs each, medians"
"$make_corpus" mixed "$mixed_mib" 1 "$work/mixed.txt"
"$make_corpus" spaces "$spaces_mib" 2 "$work/spaces.txt"
time_corpus mixed
time_corpus spaces

printf '\n%-22s %8s %8s %8s %9s %9s\n' corpus "tool ms" "cat ms" "tr ms" "stdio ms" "floor ms"
printf '%-22s %8s %8s %8s %9s %9s\n' "mixed $mixed_mib MiB" "${med[mixed-tool]}" "${med[mixed-cat]}" "${med[mixed-tr]}" "${med[mixed-baseline]}" "${med[mixed-floor]}"
printf '%-22s %8s %8s %8s %9s %9s\n' "space-heavy $spaces_mib MiB" "${med[spaces-tool]}" "${med[spaces-cat]}" "${med[spaces-tr]}" "${med[spaces-baseline]}" "${med[spaces-floor]}"

echo
printf '%-22s %-14s %-24s %-14s\n' corpus "tool / cat" "stdio baseline / tool" "tr -s / tool"
for n in mixed spaces; do
    label="mixed $mixed_mib MiB"
    [[ "$n" == spaces ]] && label="space-heavy $spaces_mib MiB"
    printf '%-22s %-14s %-24s %-14s\n' "$label" \
        "$(ratio "${med[$n-tool]}" "${med[$n-cat]}")x" \
        "$(ratio "${med[$n-baseline]}" "${med[$n-tool]}")x faster" \
        "$(ratio "${med[$n-tr]}" "${med[$n-tool]}")x faster"
done

# What no transform can beat: the same reads and writes with nothing done
# between them. tr -s / floor is the most that any tool doing its I/O with
# read() and write() could reach against tr on this machine.
echo
echo "I/O floor: the tool's reads and writes alone, no transform (bench/io_floor)"
printf '%-22s %9s %-14s %-16s %-14s\n' corpus "floor ms" "floor / cat" "tr -s / floor" "tool / floor"
for n in mixed spaces; do
    label="mixed $mixed_mib MiB"
    [[ "$n" == spaces ]] && label="space-heavy $spaces_mib MiB"
    vs_floor="$(ratio "${med[$n-tool]}" "${med[$n-floor]}")"
    printf '%-22s %9s %-14s %-16s %-14s%s\n' "$label" "${med[$n-floor]}" \
        "$(ratio "${med[$n-floor]}" "${med[$n-cat]}")x" \
        "$(ratio "${med[$n-tr]}" "${med[$n-floor]}")x" \
        "${vs_floor}x" "$( ((quick)) || echo " (<= ${floor_limit[$n]}: $(verdict "$vs_floor" "<=" "${floor_limit[$n]}"))")"
done

# The batch: N tools at once, each pinned to a processor of its own and
# reading its own copy of the mixed corpus, then N floors the same way;
# the wall time is until the last of them ends. Each round also runs one
# tool and one floor alone, pinned to the first processor, so that the
# batch is set against one run alone measured in the same minutes: a
# shared host moves both by more than the difference sought. A round's
# four runs go in an order that turns from one round to the next. The
# verdict is on the median, over the rounds, of the batch's ratio less the
# ratio alone in the same round: a slow spell of the host weighs on both
# sides of that round alike.
if ((batch > 0)); then
    mixed_out="$(stat -c %s "$work/mixed-tool/output_2b.txt")"
    for ((i = 0; i < batch; i++)); do
        for c in tool floor; do
            mkdir -p "$work/batch-$c-$i"
            cp "$work/mixed.txt" "$work/batch-$c-$i/input_2b.txt"
        done
    done
    run_pinned() { # tool|floor COUNT -> wall ms of COUNT at once
        local c="$1" count="$2" i t0 t1 pids=()
        for ((i = 0; i < count; i++)); do rm -f "$work/batch-$c-$i/output_2b.txt"; done
        t0="$(now_us)"
        for ((i = 0; i < count; i++)); do
            if [[ $c == tool ]]; then
                (cd "$work/batch-$c-$i" && exec taskset -c "${cpus[i]}" "$tool") &
            else
                (cd "$work/batch-$c-$i" && exec taskset -c "${cpus[i]}" "$floor" "$mixed_out") &
            fi
            pids+=($!)
        done
        wait "${pids[@]}"
        t1="$(now_us)"
        echo "$(((t1 - t0) / 1000)).$(((t1 - t0) % 1000 / 100))"
    }
    kinds=(batch-tool batch-floor alone-tool alone-floor)
    for k in "${kinds[@]}" batch-ratio alone-ratio batch-excess; do : >"$work/$k.times"; done
    # A batch shares the machine with whatever else runs on its host, far
    # more than one run does: its rounds vary by two to four times on a
    # shared virtual machine, so it takes four times as many as the runs
    # alone.
    rounds=$((4 * runs + 1))
    for ((round = 0; round < rounds; round++)); do
        declare -A took=()
        for ((k = 0; k < ${#kinds[@]}; k++)); do
            kind="${kinds[(k + round) % ${#kinds[@]}]}"
            count=1
            [[ $kind == batch-* ]] && count=$batch
            took[$kind]="$(run_pinned "${kind#*-}" "$count")"
            echo "${took[$kind]}" >>"$work/$kind.times"
        done
        awk -v bt="${took[batch-tool]}" -v bf="${took[batch-floor]}" \
            -v at="${took[alone-tool]}" -v af="${took[alone-floor]}" -v w="$work" 'BEGIN {
                printf "%.4f\n", bt / bf >>(w "/batch-ratio.times")
                printf "%.4f\n", at / af >>(w "/alone-ratio.times")
                printf "%.4f\n", bt / bf - at / af >>(w "/batch-excess.times")
            }'
    done
    for ((i = 0; i < batch; i++)); do
        cmp -s "$work/batch-tool-$i/output_2b.txt" "$work/mixed-tool/output_2b.txt" ||
            { echo "FAIL: batch run $i gave another output" >&2; exit 1; }
    done
    declare -A mid=()
    for k in "${kinds[@]}" batch-ratio alone-ratio batch-excess; do mid[$k]="$(median <"$work/$k.times")"; done
    worse_rounds="$(awk '$1 > 0 {n++} END {print n + 0}' "$work/batch-excess.times")"
    echo
    echo "batch: $batch tools at once on processors ${cpus[*]:0:batch}, each on its own copy of mixed $mixed_mib MiB, against $batch floors at once, and one of each alone on processor ${cpus[0]}; medians of $rounds rounds"
    printf '  batch: tool %s ms, floor %s ms; alone: tool %s ms, floor %s ms\n' \
        "${mid[batch-tool]}" "${mid[batch-floor]}" "${mid[alone-tool]}" "${mid[alone-floor]}"
    printf '  tool / floor, medians of the rounds: batch %sx, alone %sx; batch less alone %s, higher in %s of %s rounds%s\n' \
        "${mid[batch-ratio]}" "${mid[alone-ratio]}" "${mid[batch-excess]}" "$worse_rounds" "$rounds" \
        "$( ((quick)) || echo " (batch no worse than alone: $(verdict "${mid[batch-excess]}" "<=" 0))")"
    rm -rf "$work"/batch-*
fi

# Peak resident memory of the tool: a small file, the large one, and one
# line without a newline.
"$make_corpus" mixed "$small_mib" 3 "$work/small.txt"
"$make_corpus" line "$line_mib" 4 "$work/line.txt"
echo
# Address-space randomisation alone moves the figure by up to about 100 KiB
# from run to run (how the kernel maps the libraries' pages around each
# fault depends on where they land), and so does a move of the tool from
# one processor to another: Linux counts resident pages on each processor
# and adds them to the figure GNU time reads in batches (32 pages on a
# machine of up to 16 processors), so pages still counted on another
# processor are missed, or not, by chance. Each input is run five times,
# and once more with randomisation off (setarch -R) on one processor
# (taskset), where the figure depends only on the input.
fixed_layout=()
if setarch -R true 2>/dev/null; then fixed_layout=(setarch -R); fi
one_cpu="$(taskset -pc $$ 2>/dev/null | sed -n 's/.*: *\([0-9]*\).*/\1/p')"
if ((${#fixed_layout[@]})) && [[ -n "$one_cpu" ]]; then
    fixed_layout+=(taskset -c "$one_cpu")
fi
echo "peak resident memory of the tool (GNU time, KiB): median and range of 5 runs${fixed_layout:+; with a fixed layout}"
peaks=()
every=()
for input in "small.txt:mixed $small_mib MiB" "mixed.txt:mixed $mixed_mib MiB" "line.txt:one $line_mib MiB line, no newline"; do
    mkdir -p "$work/mem"
    ln -f "$work/${input%%:*}" "$work/mem/input_2b.txt"
    samples=()
    for ((k = 0; k < 5; k++)); do
        rm -f "$work/mem/output_2b.txt"
        samples+=("$(cd "$work/mem" && /usr/bin/time -f '%M' "$tool" 2>&1 >/dev/null | tail -n 1)")
    done
    every+=("${samples[@]}")
    sorted="$(printf '%s\n' "${samples[@]}" | sort -n)"
    mid="$(sed -n 3p <<<"$sorted")"
    fixed=""
    if ((${#fixed_layout[@]})); then
        rm -f "$work/mem/output_2b.txt"
        fixed="$(cd "$work/mem" && "${fixed_layout[@]}" /usr/bin/time -f '%M' "$tool" 2>&1 >/dev/null | tail -n 1)"
        peaks+=("$fixed")
    else
        peaks+=("$mid")
    fi
    printf '  %-32s %6s KiB (%s..%s)%s\n' "${input#*:}" "$mid" "$(head -n 1 <<<"$sorted")" \
        "$(tail -n 1 <<<"$sorted")" "${fixed:+; fixed layout $fixed KiB}"
done
spread="$(printf '%s\n' "${peaks[@]}" | sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {print hi - lo}')"
largest="$(printf '%s\n' "${every[@]}" "${peaks[@]}" | sort -n | tail -n 1)"
basis="${fixed_layout:+with a fixed layout}"
basis="${basis:-of the medians}"
if ((quick)); then
    echo "  spread $basis ${spread} KiB, largest of all runs ${largest} KiB"
else
    echo "  spread $basis ${spread} KiB (<= 64: $( ((spread <= 64)) && echo met || echo NOT met)), largest of all runs ${largest} KiB (<= 3584: $( ((largest <= 3584)) && echo met || echo NOT met))"
fi

echo
if ((quick)); then
    BENCH_BUILD="$build" "$root/bench/instructions.sh" --quick
else
    BENCH_BUILD="$build" "$root/bench/instructions.sh"
fi

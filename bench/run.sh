#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the tool and the benchmark programs (release), names the processor
# and the kernel the tool runs on it, writes the corpora to tmpfs and times,
# interleaved, the tool against `cat input > output`, `tr -s ' '`, the stdio
# baseline and the I/O floor (the tool's reads and writes with no
# transform); prints the median of each, the ratios, a batch of runs at
# once, the tool's peak memory, its start-up against cat's and tr's, then
# the instruction counts of bench/instructions.sh, the kernels' cycles a
# byte (bench/kernel_bench, when libbenchmark-dev is installed) and
# bench/models.sh, when it is there. Where musl-dev is installed, the
# static build on musl (TASK2B_STATIC_MUSL) is timed beside the dynamic
# one: on the large corpora, in the start-up figures, started directly
# without a shell beside `true`, and in a batch of small directories run
# the way scripts run the tool, `find -execdir`, on tmpfs and on the disk.
#
#   bench/run.sh [--runs N] [--batch N] [--quick] [--record]
#
# The batch runs N copies of the tool at once, each on a processor of its
# own and its own copy of the mixed corpus, against N floors at once, as
# when a script tidies many directories in parallel, beside one tool and
# one floor alone in the same rounds; N is the number of processors this
# may use, at most 7, unless given (0 skips it).
# --quick uses corpora of a few MiB, only to show that everything runs.
# Every figure measured is also printed as a line `figure NAME VALUE`, and,
# but for --quick, at the end set against those recorded for this processor in
# bench/results/VENDOR-FAMILY-MODEL.txt and, for the counts no processor
# moves, bench/results/models.txt (bench/figures.sh). --record writes this
# run's figures into those files, to be committed.
# BENCH_BUILD (build directory), BENCH_TMP (a tmpfs directory) and
# BENCH_DISK (a directory on a disk's file system; by default the build's)
# may be set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build/bench}"
tmp_base="${BENCH_TMP:-/dev/shm}"
[[ -d "$tmp_base" && -w "$tmp_base" ]] || tmp_base="${TMPDIR:-/tmp}"
runs=7
mixed_mib=256 spaces_mib=128 small_mib=4 line_mib=64
quick=0 record=0
# The start-up section: runs of each command after warm-up runs, and the
# size of the corpora kernel_bench times.
startup_runs=300 startup_warmup=20 kernel_mib=16
mapfile -t cpus < <(taskset -pc $$ 2>/dev/null | sed 's/.*: *//' | tr ',' '\n' |
    awk -F- '{for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c}')
((${#cpus[@]})) || mapfile -t cpus < <(seq 0 $(($(nproc) - 1)))
batch=$((${#cpus[@]} < 7 ? ${#cpus[@]} : 7))
while (($#)); do
    case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --batch) batch="$2"; shift 2 ;;
    --quick) quick=1; runs=3; mixed_mib=4 spaces_mib=2 small_mib=1 line_mib=2;
        startup_runs=20 startup_warmup=3 kernel_mib=1; shift ;;
    --record) record=1; shift ;;
    *) echo "usage: bench/run.sh [--runs N] [--batch N] [--quick] [--record]" >&2; exit 2 ;;
    esac
done
((runs >= 1)) || { echo "--runs must be at least 1" >&2; exit 2; }
((batch >= 0 && batch <= ${#cpus[@]})) ||
    { echo "--batch must be from 0 to ${#cpus[@]}, the processors this may use" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time is needed: apt-get install time" >&2; exit 1; }
((!(quick && record))) || { echo "--record keeps full runs only, not --quick ones" >&2; exit 2; }
command -v hyperfine >/dev/null ||
    { echo "hyperfine is needed for the start-up times: apt-get install hyperfine" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is needed: apt-get install valgrind" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTASK2B_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
targets=(task2b make_corpus stdio_baseline io_floor kernel_count)
# kernel_bench is defined only when libbenchmark-dev is found.
[[ -d "$build/bench/CMakeFiles/kernel_bench.dir" ]] && targets+=(kernel_bench)
cmake --build "$build" --target "${targets[@]}" -j >/dev/null
tool="$build/task2b"
# The static build, when musl is there to link it.
static_build="$build-static" static_tool=""
if cmake -S "$root" -B "$static_build" -DCMAKE_BUILD_TYPE=Release -DTASK2B_STATIC_MUSL=ON \
    -DBUILD_TESTING=OFF >"$build/static-configure.log" 2>&1; then
    cmake --build "$static_build" --target task2b -j >/dev/null
    static_tool="$static_build/task2b"
fi
baseline="$build/bench/stdio_baseline"
floor="$build/bench/io_floor"
make_corpus="$build/bench/make_corpus"

work="$(mktemp -d "$tmp_base/task2b-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The processor, named as bench/results/ names its file: the vendor, then
# the family and model on x86-64, the implementer and part on AArch64.
cpuinfo() { awk -F': *' -v key="$1" '$1 ~ "^" key "[ \t]*$" {print $2; exit}' /proc/cpuinfo 2>/dev/null; }
case "$(uname -m)" in
x86_64)
    case "$(cpuinfo vendor_id)" in
    AuthenticAMD) cpu_vendor=amd ;;
    GenuineIntel) cpu_vendor=intel ;;
    HygonGenuine) cpu_vendor=hygon ;;
    CentaurHauls | *Shanghai*) cpu_vendor=zhaoxin ;;
    *) cpu_vendor="$(cpuinfo vendor_id | tr -cd '[:alnum:]' | tr '[:upper:]' '[:lower:]')" ;;
    esac
    cpu_family="$(cpuinfo 'cpu family')" cpu_model="$(cpuinfo model)"
    cpu_name="$(cpuinfo 'model name')"
    ;;
aarch64)
    cpu_family="$(cpuinfo 'CPU implementer')" cpu_model="$(cpuinfo 'CPU part')"
    case "$cpu_family" in
    0x41) cpu_vendor=arm ;;
    0x46) cpu_vendor=fujitsu ;;
    0x48) cpu_vendor=hisilicon ;;
    0x4e) cpu_vendor=nvidia ;;
    0x51) cpu_vendor=qualcomm ;;
    0x61) cpu_vendor=apple ;;
    0xc0) cpu_vendor=ampere ;;
    *) cpu_vendor=aarch64 ;;
    esac
    cpu_name="$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)"
    ;;
*) cpu_vendor="$(uname -m)" cpu_family="" cpu_model="" cpu_name="" ;;
esac
cpu_id="${cpu_vendor:-unknown}-${cpu_family:-unknown}-${cpu_model:-unknown}"
results="$root/bench/results"
cpu_file="$results/$cpu_id.txt"
# The tool runs the last of the kernels it finds (tidy_kernels_available),
# and kernel_count, run natively, finds the same ones: valgrind would hide
# AVX-512, so this is not left to bench/instructions.sh.
: >"$work/empty.txt"
kernels_here=()
for k in portable word ssse3 avx2 avx512 neon; do
    "$build/bench/kernel_count" "$k" "$work/empty.txt" >/dev/null 2>&1 && kernels_here+=("$k")
done
tool_kernel="${kernels_here[${#kernels_here[@]} - 1]}"
echo "processor: ${cpu_name:-unnamed} ($cpu_vendor, family ${cpu_family:-?}, model ${cpu_model:-?}; Linux $(uname -r))"
echo "the tool runs its $tool_kernel kernel (kernels here: ${kernels_here[*]}); recorded figures: bench/results/$cpu_id.txt"

# figure NAME VALUE: prints the figure and keeps it for the comparison at
# the end; the counts that no processor moves are set against models.txt.
figure() {
    # A ratio of two figures too close to tell apart has no value.
    [[ "$2" =~ ^-?[0-9]+(\.[0-9]+)?$ ]] || { echo "no figure $1: $2"; return 0; }
    local class=cpu
    case "$1" in instr_per_byte.* | startup_instr.* | startup_faults.*) class=model ;; esac
    echo "figure $1 $2"
    echo "$class $1 $2" >>"$work/figures"
}
: >"$work/figures"

# One directory per command, each with the corpus linked in as input_2b.txt.
commands=(tool cat tr baseline floor)
[[ -n $static_tool ]] && commands+=(static)
run_static() { "$static_tool"; }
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
    if [[ -n $static_tool ]] && ! cmp -s "$work/$name-tool/output_2b.txt" "$work/$name-static/output_2b.txt"; then
        echo "FAIL: the static and the dynamic builds disagree on $name" >&2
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
declare -A tool_floor=()

# a / b, or n/a when b is not above 0 (a difference of two medians can be).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else printf "n/a"}'; }
verdict() { # value op limit, op one of <=, < and >=
    awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN {ok = (op == "<=") ? v <= l : (op == "<") ? v < l : v >= l; printf "%s", ok ? "met" : "NOT met"}'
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
    tool_floor[$n]="$vs_floor"
done
if [[ -n $static_tool ]]; then
    echo
    echo "the static build on musl, in the same rounds"
    printf '%-22s %9s %-16s %-16s\n' corpus "static ms" "static / floor" "static / tool"
    for n in mixed spaces; do
        label="mixed $mixed_mib MiB"
        [[ "$n" == spaces ]] && label="space-heavy $spaces_mib MiB"
        printf '%-22s %9s %-16s %-16s\n' "$label" "${med[$n-static]}" \
            "$(ratio "${med[$n-static]}" "${med[$n-floor]}")x" "$(ratio "${med[$n-static]}" "${med[$n-tool]}")x"
        figure "static_floor.$n" "$(ratio "${med[$n-static]}" "${med[$n-floor]}")"
        figure "static_tool.$n" "$(awk -v a="${med[$n-static]}" -v b="${med[$n-tool]}" 'BEGIN {if (b > 0) printf "%.3f", a / b; else printf "n/a"}')"
    done
else
    echo
    echo "static build: skipped (it needs musl-dev; $build/static-configure.log says why)"
fi
# The ratios above as figures, each the tool's time over another's, so
# that lower is better for every one of them.
for n in mixed spaces; do
    figure "tool_floor.$n" "${tool_floor[$n]}"
    figure "tool_cat.$n" "$(ratio "${med[$n-tool]}" "${med[$n-cat]}")"
    figure "tool_stdio.$n" "$(awk -v a="${med[$n-tool]}" -v b="${med[$n-baseline]}" 'BEGIN {if (b > 0) printf "%.3f", a / b; else printf "n/a"}')"
    figure "tool_tr.$n" "$(awk -v a="${med[$n-tool]}" -v b="${med[$n-tr]}" 'BEGIN {if (b > 0) printf "%.3f", a / b; else printf "n/a"}')"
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
    figure batch_floor.mixed "${mid[batch-ratio]}"
    figure alone_floor.mixed "${mid[alone-ratio]}"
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
# The spread is no verdict: the tables lie in read-only data, and a run
# makes resident only the pages of them its input's keys select, so a
# larger or more varied input touches more of them. What is bounded is
# the largest: the buffers and every page of the tables.
if ((quick)); then
    echo "  spread $basis ${spread} KiB, largest of all runs ${largest} KiB"
else
    echo "  spread $basis ${spread} KiB, largest of all runs ${largest} KiB (<= 3584: $( ((largest <= 3584)) && echo met || echo NOT met))"
fi

names=(small large line)
for i in 0 1 2; do figure "peak_kib.${names[i]}" "${peaks[i]}"; done

# Start-up: what a run costs beside its transform, which is most of the
# time when a script tidies many small files. The tool, cat and tr on an
# empty input and on the first 4 KiB, 64 KiB and 1 MiB of a mixed corpus,
# each in the same way: hyperfine -N starts `sh -c 'exec COMMAND'`, the
# shell only to open the files for cat and tr, and `sh -c 'exec true'`
# beside them is the cost of that launch and of starting any dynamically
# linked program, which the columns "less launcher" take away. Each run
# starts with no output file, as a fresh directory would.
"$make_corpus" mixed 1 6 "$work/start.txt"
declare -A start_bytes=([empty]=0 [4k]=4096 [64k]=65536 [1m]=1048576)
declare -A start_label=([empty]=empty [4k]="4 KiB" [64k]="64 KiB" [1m]="1 MiB")
start_sizes=(empty 4k 64k 1m)
start_cmds=(tool cat tr launcher)
# hyperfine's JSON, one key a line: COMMAND_NAME MEDIAN_MS for each command.
hyperfine_medians() {
    awk '/"command":/ {name = $0; sub(/^[^:]*: *"/, "", name); sub(/",?[ \t\r]*$/, "", name)}
         /"median":/ {v = $2; sub(/,$/, "", v); printf "%s %.3f\n", name, v * 1000}' "$1"
}
declare -A start_ms=()
for size in "${start_sizes[@]}"; do
    dir="$work/start-$size"
    mkdir -p "$dir"
    head -c "${start_bytes[$size]}" "$work/start.txt" >"$dir/input_2b.txt"
    # What is timed must be the tool doing its job.
    (cd "$dir" && "$tool" && mv output_2b.txt tool.out && "$baseline" && cmp -s output_2b.txt tool.out) ||
        { echo "FAIL: the tool and the baseline disagree on the start-up input of $size" >&2; exit 1; }
    rm -f "$dir/output_2b.txt" "$dir/tool.out"
    (cd "$dir" && hyperfine -N --runs "$startup_runs" --warmup "$startup_warmup" \
        --prepare 'rm -f output_2b.txt' --export-json "$work/start-$size.json" \
        -n tool "sh -c 'exec \"$tool\"'" \
        -n cat "sh -c 'exec cat input_2b.txt >output_2b.txt'" \
        -n tr "sh -c \"exec tr -s ' ' <input_2b.txt >output_2b.txt\"" \
        -n launcher "sh -c 'exec true'") >"$work/start-$size.log" 2>&1 ||
        { cat "$work/start-$size.log" >&2; echo "FAIL: hyperfine on the start-up input of $size" >&2; exit 1; }
    while read -r name ms; do start_ms[$size-$name]="$ms"; done < <(hyperfine_medians "$work/start-$size.json")
    for c in "${start_cmds[@]}"; do
        [[ -n "${start_ms[$size-$c]:-}" ]] ||
            { echo "FAIL: no median for $c in hyperfine's output on $size" >&2; exit 1; }
    done
done
# past_launcher COMMAND SIZE -> the command's median less the launcher's, in ms.
past_launcher() { awk -v a="${start_ms[$2-$1]}" -v b="${start_ms[$2-launcher]}" 'BEGIN {printf "%.2f", a - b}'; }
echo
echo "start-up: hyperfine -N, each command as sh -c 'exec ...', medians of $startup_runs runs after $startup_warmup warm-ups, ms"
printf '%-8s %7s %7s %7s %9s   %-19s %-19s %-19s %s\n' input tool cat tr launcher \
    "tool less launcher" "cat less launcher" "tr less launcher" "tool / cat, less launcher"
for size in "${start_sizes[@]}"; do
    printf '%-8s %7.2f %7.2f %7.2f %9.2f   %-19s %-19s %-19s %s\n' "${start_label[$size]}" \
        "${start_ms[$size-tool]}" "${start_ms[$size-cat]}" "${start_ms[$size-tr]}" "${start_ms[$size-launcher]}" \
        "$(past_launcher tool "$size")" "$(past_launcher cat "$size")" "$(past_launcher tr "$size")" \
        "$(ratio "$(past_launcher tool "$size")" "$(past_launcher cat "$size")")"
done

# A whole run of each on an empty input: its instructions (cachegrind),
# and its minor page faults, which are most of what a start costs in the
# kernel (GNU time, median of 5); and the peak resident memory of the tool
# and cat on 4 KiB. Each is started directly, with the same redirections.
start_run() { # tool|static|cat|tr PREFIX...: runs it in the current directory after PREFIX
    local c="$1"
    shift
    case "$c" in
    tool) "$@" "$tool" ;;
    static) "$@" "$static_tool" ;;
    cat) "$@" cat input_2b.txt >output_2b.txt ;;
    tr) "$@" tr -s ' ' <input_2b.txt >output_2b.txt ;;
    esac
}
declare -A start_instr=() start_faults=() start_peak=()
whole_cmds=(tool cat tr)
[[ -n $static_tool ]] && whole_cmds=(tool static cat tr)
for c in "${whole_cmds[@]}"; do
    cd "$work/start-empty"
    rm -f output_2b.txt
    start_run "$c" valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null \
        --log-file="$work/start.vg"
    start_instr[$c]="$(sed -n 's/.*I *refs: *//p' "$work/start.vg" | tr -d ,)"
    [[ -n "${start_instr[$c]}" ]] || { cat "$work/start.vg" >&2; echo "FAIL: no count from cachegrind for $c" >&2; exit 1; }
    for size in empty 4k; do
        cd "$work/start-$size"
        : >"$work/start.samples"
        for ((k = 0; k < 5; k++)); do
            rm -f output_2b.txt
            start_run "$c" /usr/bin/time -o "$work/start.time" -f '%R %M'
            cat "$work/start.time" >>"$work/start.samples"
        done
        if [[ $size == empty ]]; then
            start_faults[$c]="$(cut -d ' ' -f 1 "$work/start.samples" | median)"
        else
            start_peak[$c]="$(cut -d ' ' -f 2 "$work/start.samples" | median)"
        fi
    done
done
cd "$work"
echo
echo "whole runs on an empty input: instructions (cachegrind) and minor page faults (GNU time, median of 5); peak resident memory on 4 KiB (median of 5)"
printf '%-6s %14s %13s %11s\n' "" instructions "minor faults" "peak KiB"
for c in "${whole_cmds[@]}"; do
    printf '%-6s %14s %13s %11s\n' "$c" "${start_instr[$c]}" "${start_faults[$c]}" "${start_peak[$c]}"
done
if ((!quick)); then
    # What a start may cost: about what cat's does, which reads and writes
    # as the tool does, and a tenth of the instructions of version 1.3.0's.
    echo "  tool's instructions on an empty input <= 200000: $(verdict "${start_instr[tool]}" "<=" 200000)"
    echo "  tool's minor faults <= cat's (${start_faults[cat]}): $(verdict "${start_faults[tool]}" "<=" "${start_faults[cat]}")"
    echo "  tool less launcher on 4 KiB <= cat's ($(past_launcher cat 4k) ms): $(verdict "$(past_launcher tool 4k)" "<=" "$(past_launcher cat 4k)")"
    echo "  tool less launcher on 64 KiB < tr's ($(past_launcher tr 64k) ms): $(verdict "$(past_launcher tool 64k)" "<" "$(past_launcher tr 64k)")"
    echo "  tool's peak on 4 KiB <= cat's + 1024 KiB ($((start_peak[cat] + 1024)) KiB): $(verdict "${start_peak[tool]}" "<=" $((start_peak[cat] + 1024)))"
fi
for size in "${start_sizes[@]}"; do
    for c in tool cat tr; do figure "startup_ms.$c.$size" "$(printf '%.2f' "${start_ms[$size-$c]}")"; done
done
figure startup_ms.launcher "$(for size in "${start_sizes[@]}"; do echo "${start_ms[$size-launcher]}"; done | median | xargs printf '%.2f')"
figure startup_vs_cat.4k "$(ratio "$(past_launcher tool 4k)" "$(past_launcher cat 4k)")"
figure startup_vs_tr.64k "$(ratio "$(past_launcher tool 64k)" "$(past_launcher tr 64k)")"
figure startup_instr.empty "${start_instr[tool]}"
figure startup_faults.empty "${start_faults[tool]}"
figure peak_kib.4k "${start_peak[tool]}"

# The static build's start, against the dynamic build's and true's (the
# system's, dynamically linked: the least any such program costs). Each
# is started directly, with no shell, on one processor, as a script's
# `find -execdir` starts it; cat, which has no file to write, copies its
# input to hyperfine's /dev/null. hyperfine runs one command's runs before
# the next one's, and a shared host drifts by more than the difference
# sought over a few hundred of them, so the runs are split into rounds,
# the commands in another order each round: a figure is the median of its
# rounds' medians, the ratio the median of the rounds' ratios.
if [[ -n $static_tool ]]; then
    pin=()
    [[ -n "$one_cpu" ]] && pin=(taskset -c "$one_cpu")
    direct_cmds=(dynamic static true cat)
    declare -A direct_cmd=([dynamic]="$tool" [static]="$static_tool" [true]=true [cat]="cat input_2b.txt")
    direct_rounds=5
    ((quick)) && direct_rounds=2
    declare -A direct_ms=() direct_ratio=()
    for size in "${start_sizes[@]}"; do
        (cd "$work/start-$size" && "$static_tool" && mv output_2b.txt static.out && "$tool" &&
            mv output_2b.txt tool.out && cmp -s static.out tool.out) ||
            { echo "FAIL: the static and the dynamic builds disagree on the start-up input of $size" >&2; exit 1; }
        for c in "${direct_cmds[@]}" ratio; do : >"$work/direct-$size-$c.times"; done
        for ((round = 0; round < direct_rounds; round++)); do
            named=()
            for ((k = 0; k < ${#direct_cmds[@]}; k++)); do
                c="${direct_cmds[(k + round) % ${#direct_cmds[@]}]}"
                named+=(-n "$c" "${direct_cmd[$c]}")
            done
            (cd "$work/start-$size" && "${pin[@]}" hyperfine -N --runs $((startup_runs / direct_rounds)) \
                --warmup "$startup_warmup" --prepare 'rm -f output_2b.txt' \
                --export-json "$work/direct.json" "${named[@]}") >"$work/direct.log" 2>&1 ||
                { cat "$work/direct.log" >&2; echo "FAIL: hyperfine on the static build, $size" >&2; exit 1; }
            declare -A round_ms=()
            while read -r name ms; do round_ms[$name]="$ms"; done < <(hyperfine_medians "$work/direct.json")
            for c in "${direct_cmds[@]}"; do echo "${round_ms[$c]}" >>"$work/direct-$size-$c.times"; done
            awk -v a="${round_ms[static]}" -v b="${round_ms[dynamic]}" 'BEGIN {printf "%.4f\n", a / b}' \
                >>"$work/direct-$size-ratio.times"
        done
        for c in "${direct_cmds[@]}"; do direct_ms[$size-$c]="$(median <"$work/direct-$size-$c.times")"; done
        direct_ratio[$size]="$(median <"$work/direct-$size-ratio.times" | xargs printf '%.2f')"
    done
    echo
    echo "the static build's start: hyperfine -N, each started directly${pin:+ on processor $one_cpu}; $direct_rounds rounds of $((startup_runs / direct_rounds)) runs after $startup_warmup warm-ups, medians of the rounds' medians, ms"
    printf '%-8s %8s %8s %8s %8s   %s\n' input dynamic static true cat "static / dynamic"
    for size in "${start_sizes[@]}"; do
        printf '%-8s %8.3f %8.3f %8.3f %8.3f   %s\n' "${start_label[$size]}" "${direct_ms[$size-dynamic]}" \
            "${direct_ms[$size-static]}" "${direct_ms[$size-true]}" "${direct_ms[$size-cat]}" "${direct_ratio[$size]}"
        for c in dynamic static true; do figure "direct_ms.$c.$size" "$(printf '%.3f' "${direct_ms[$size-$c]}")"; done
        figure "direct_static_dynamic.$size" "${direct_ratio[$size]}"
    done
    figure startup_instr.static.empty "${start_instr[static]}"
    figure startup_faults.static.empty "${start_faults[static]}"
    figure peak_kib.static.4k "${start_peak[static]}"

    # The static AArch64 build's empty run, by the count of bench/instructions.sh.
    if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null &&
        cmake -S "$root" -B "$static_build-aarch64" -DCMAKE_BUILD_TYPE=Release -DTASK2B_STATIC_MUSL=ON \
            -DBUILD_TESTING=OFF -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-cross.cmake" \
            >"$build/static-aarch64-configure.log" 2>&1; then
        cmake --build "$static_build-aarch64" --target task2b -j >/dev/null
        arm_static="$(cd "$work/start-empty" && rm -f output_2b.txt &&
            qemu-aarch64 -singlestep -d nochain,exec -D /dev/stdout "$static_build-aarch64/task2b" | grep -c '^Trace')"
        echo "  the static AArch64 build's empty run: $arm_static instructions (qemu-user)"
        figure startup_instr.static_aarch64.empty "$arm_static"
    else
        echo "  the static AArch64 build: skipped (it needs g++-aarch64-linux-gnu, qemu-user and musl-dev:arm64)"
    fi

    # The batch of small directories: find -execdir starts the tool once
    # in each, every one holding a 4 KiB input and the output of an
    # earlier run, on tmpfs and on the disk; per directory, medians of the
    # rounds, the two builds taking turns to go first.
    tree_dirs=2000
    ((quick)) && tree_dirs=100
    disk_base="${BENCH_DISK:-$build}"
    for fs in tmpfs disk; do
        if [[ $fs == tmpfs ]]; then tree="$work/tree"; else tree="$(mktemp -d "$disk_base/task2b-tree.XXXXXX")"; fi
        for ((i = 0; i < tree_dirs; i++)); do
            mkdir -p "$tree/d$i"
            cp "$work/start-4k/input_2b.txt" "$tree/d$i/"
        done
        : >"$work/tree-dynamic.times"
        : >"$work/tree-static.times"
        for ((round = 0; round < runs; round++)); do
            order=(dynamic static)
            ((round % 2)) && order=(static dynamic)
            for b in "${order[@]}"; do
                bin="$tool"
                [[ $b == static ]] && bin="$static_tool"
                t0="$(now_us)"
                find "$tree" -name input_2b.txt -execdir "$bin" \;
                t1="$(now_us)"
                awk -v t="$((t1 - t0))" -v n="$tree_dirs" 'BEGIN {printf "%.1f\n", t / n}' >>"$work/tree-$b.times"
            done
        done
        cmp -s "$tree/d0/output_2b.txt" "$work/start-4k/tool.out" ||
            { echo "FAIL: the batch of small directories gave another output" >&2; exit 1; }
        tree_fs="$(stat -f -c %T "$tree")"
        [[ $fs == disk ]] && rm -rf "$tree"
        declare -A tree_us=()
        for b in dynamic static; do tree_us[$b]="$(median <"$work/tree-$b.times")"; done
        printf '  find -execdir over %s directories of 4 KiB on %s (%s): dynamic %s us, static %s us a directory; static / dynamic %s\n' \
            "$tree_dirs" "$fs" "$tree_fs" "${tree_us[dynamic]}" "${tree_us[static]}" "$(ratio "${tree_us[static]}" "${tree_us[dynamic]}")"
        figure "batch_us.dynamic.$fs" "${tree_us[dynamic]}"
        figure "batch_us.static.$fs" "${tree_us[static]}"
        figure "batch_static_dynamic.$fs" "$(ratio "${tree_us[static]}" "${tree_us[dynamic]}")"
    done
    rm -rf "$work/tree"
fi

echo
# The figure lines of the scripts run from here count as this script's own.
keep_figures() { tee "$work/$1.out"; }
if ((quick)); then
    BENCH_BUILD="$build" "$root/bench/instructions.sh" --quick | keep_figures instructions
else
    BENCH_BUILD="$build" "$root/bench/instructions.sh" | keep_figures instructions
fi
sed -n 's/^figure \([^ ]*\) \([^ ]*\)$/model \1 \2/p' "$work/instructions.out" >>"$work/figures"

# Each kernel in memory, cycles a byte: the median of 3 repetitions of
# kernel_bench on each corpus (--quick: 1 MiB, each timed briefly).
if [[ -x "$build/bench/kernel_bench" ]]; then
    mkdir -p "$work/kernels"
    for kind in mixed spaces line; do
        "$make_corpus" "$kind" "$kernel_mib" 1 "$work/kernels/$kind"
    done
    brief=()
    ((quick)) && brief=(--benchmark_min_time=0.01)
    "$build/bench/kernel_bench" "$work/kernels/mixed" "$work/kernels/spaces" "$work/kernels/line" \
        --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_format=csv \
        "${brief[@]}" >"$work/kernels.csv" 2>"$work/kernels.log" ||
        { cat "$work/kernels.log" >&2; echo "FAIL: kernel_bench" >&2; exit 1; }
    # Rows "CORPUS/KERNEL/manual_time_median", and "CORPUS/KERNEL.chain/..."
    # for the latency forms, read in cycles a block; the columns are found
    # by name.
    awk -F, 'NR == 1 {for (i = 1; i <= NF; i++) {if ($i ~ /cycles_per_byte/) cpb = i; if ($i ~ /cycles_per_block/) cpk = i}; next}
             $1 ~ /_median"$/ {gsub(/"/, "", $1); split($1, n, "/")
                 if (n[2] ~ /\.chain$/) {sub(/\.chain$/, "", n[2]); printf "chain %s %s %.1f\n", n[2], n[1], $cpk}
                 else printf "loop %s %s %.3f\n", n[2], n[1], $cpb}' \
        "$work/kernels.csv" >"$work/kernels.txt"
    grep -q '^loop ' "$work/kernels.txt" || { echo "FAIL: no cycles a byte in kernel_bench's output" >&2; exit 1; }
    grep -q '^chain ' "$work/kernels.txt" || { echo "FAIL: no latency form in kernel_bench's output" >&2; exit 1; }
    kernel_table() { # loop|chain
        awk -v form="$1" '$1 == form {if (!($2 in seen)) {seen[$2] = 1; order[++n] = $2} v[$2, $3] = $4}
             END {printf "%-9s %8s %8s %8s\n", "kernel", "mixed", "spaces", "line"
                  for (i = 1; i <= n; i++) printf "%-9s %8s %8s %8s\n", order[i], v[order[i], "mixed"], v[order[i], "spaces"], v[order[i], "line"]}' \
            "$work/kernels.txt"
    }
    echo
    echo "kernels in memory (kernel_bench), cycles a byte, medians of 3 repetitions, corpora of $kernel_mib MiB"
    kernel_table loop
    echo
    echo "their latency forms, each block waiting for the previous one's output end: cycles a block"
    kernel_table chain
    while read -r form k kind v; do
        if [[ $form == loop ]]; then figure "kernel_cpb.$k.$kind" "$v"; else figure "kernel_chain.$k.$kind" "$v"; fi
    done <"$work/kernels.txt"
else
    echo
    echo "kernels in memory: skipped (kernel_bench needs libbenchmark-dev)"
fi

# The models' figures (cache misses, scheduling), which no processor moves.
if [[ -f "$root/bench/models.sh" ]]; then
    echo
    if ((quick)); then
        BENCH_BUILD="$build" bash "$root/bench/models.sh" --quick | keep_figures models
    else
        BENCH_BUILD="$build" bash "$root/bench/models.sh" | keep_figures models
    fi
    sed -n 's/^figure \([^ ]*\) \([^ ]*\)$/model \1 \2/p' "$work/models.out" >>"$work/figures"
fi

# This run against the figures recorded, which a slow spell of a shared
# machine can move: it is reported, and does not fail the run. A --quick
# run's corpora of a few MiB and few runs measure other figures than the
# recorded ones (the counts too move with the corpus), so it compares
# nothing: "worse" or "better" would mean nothing there.
echo
if ((quick)); then
    echo "against the figures recorded: not compared, as a --quick run measures on corpora too small to match them"
else
    echo "against the figures recorded (worse: more than 10% above, 2% for the counts; every figure lower is better)"
    [[ -f "$cpu_file" ]] || echo "  no figures recorded for this processor (bench/results/$cpu_id.txt)"
    "$root/bench/figures.sh" compare "$work/figures" "$cpu_file" "$results/models.txt" || true
fi
if ((record)); then
    # The version, from project(), for whoever sets a document's figures
    # of a version against these; the commit too, for the exact tree.
    project_version="$(sed -n 's/^project(task2b VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
    note="bench/run.sh --record $(date +%F), version ${project_version:-unknown} ($(git -C "$root" describe --tags --always --dirty 2>/dev/null || echo "no git"))"
    header="# ${cpu_name:-unnamed processor} ($cpu_vendor, family ${cpu_family:-?}, model ${cpu_model:-?}); the tool
# runs its $tool_kernel kernel here; first recorded on Linux $(uname -r). Lines are
# \`NAME VALUE  # where it came from\`, every figure lower is better."
    mkdir -p "$results"
    "$root/bench/figures.sh" record "$work/figures" cpu "$cpu_file" "$note" "$header"
    "$root/bench/figures.sh" record "$work/figures" model "$results/models.txt" "$note"
    echo "recorded in bench/results/$cpu_id.txt and bench/results/models.txt"
fi

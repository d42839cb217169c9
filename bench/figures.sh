#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The figures bench/run.sh measures, set against those recorded, and the
# recording of them. FIGURES holds lines `CLASS NAME VALUE`: CLASS is cpu
# for a figure of this processor (bench/results/VENDOR-FAMILY-MODEL.txt),
# model for one no processor moves (bench/results/models.txt). A recorded
# file holds lines `NAME VALUE  # where it came from` and comments.
#
#   bench/figures.sh compare FIGURES CPU_FILE MODELS_FILE
#   bench/figures.sh record FIGURES CLASS FILE NOTE [HEADER]
#
# compare prints, for each figure, the recorded value, the one measured and
# "worse" when the measured one exceeds the recorded one by more than the
# tolerance (10% for timings, ratios and memory, which a shared machine
# moves by about that from one run to the next; 2% for the counts), else
# "better" or "same", and "new" when none is recorded. Every figure is lower
# is better. It always exits 0: it reports, it does not judge.
# record writes FIGURES of CLASS into FILE, each line replaced where the
# name was recorded, or added, NOTE as its comment; comment lines and the
# figures not measured stay. HEADER (lines of comment) starts a new FILE.
set -euo pipefail

case "${1:-}" in
compare)
    (($# == 4)) || { echo "usage: bench/figures.sh compare FIGURES CPU_FILE MODELS_FILE" >&2; exit 2; }
    awk -v cpu_file="$3" -v model_file="$4" '
        function load(file, class,   line, f) {
            while ((getline line <file) > 0) {
                sub(/#.*/, "", line)
                if (split(line, f) >= 2) {
                    recorded[class, f[1]] = f[2]
                    names[class, f[1]] = 1
                }
            }
            close(file)
        }
        BEGIN {
            load(cpu_file, "cpu")
            load(model_file, "model")
            printf "%-44s %12s %12s\n", "figure", "recorded", "now"
        }
        NF >= 3 {
            key = $1 SUBSEP $2
            seen[key] = 1
            if (!(key in recorded)) {
                printf "%-44s %12s %12s  new\n", $2, "-", $3
                next
            }
            r = recorded[key] + 0
            tol = ($1 == "model") ? 0.02 : 0.10
            state = ($3 > r * (1 + tol)) ? "worse" : ($3 < r * (1 - tol)) ? "better" : "same"
            printf "%-44s %12s %12s  %s\n", $2, recorded[key], $3, state
        }
        END {
            for (key in names) if (!(key in seen)) missed++
            if (missed) printf "%d recorded figures were not measured in this run\n", missed
        }' "$2"
    ;;
record)
    (($# == 5 || $# == 6)) || { echo "usage: bench/figures.sh record FIGURES CLASS FILE NOTE [HEADER]" >&2; exit 2; }
    figures="$2" class="$3" file="$4" note="$5"
    grep -q "^$class " "$figures" || exit 0
    [[ -f "$file" ]] || printf '%s\n' "${6:-}" >"$file"
    awk -v class="$class" -v note="$note" '
        FNR == NR {
            if ($1 == class && NF >= 3) {
                if (!($2 in value)) order[++n] = $2
                value[$2] = $3
            }
            next
        }
        {
            line = $0
            sub(/#.*/, "", line)
            split(line, f)
            # A name recorded twice keeps only its first line, now measured.
            if (f[1] in value) {
                if (!(f[1] in done)) printf "%s %s  # %s\n", f[1], value[f[1]], note
                done[f[1]] = 1
                next
            }
            print
        }
        END {
            for (i = 1; i <= n; i++)
                if (!(order[i] in done)) printf "%s %s  # %s\n", order[i], value[order[i]], note
        }' "$figures" "$file" >"$file.new"
    mv "$file.new" "$file"
    ;;
*)
    echo "usage: bench/figures.sh compare|record ..." >&2
    exit 2
    ;;
esac

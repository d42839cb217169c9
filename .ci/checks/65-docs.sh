#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The documentation runs as written:
# - every package, archive or build file that README.md and doc/*.md name
#   is one that this version's workflows write: a name that gives a version
#   must give the one in CMakeLists.txt, and a pattern (`<version>`, `*`)
#   must stand for exactly one file of the table below, which must exist
#   once the workflows have run; every line that installs the tool with
#   apt, dnf, zypper or yum, this system's or another's, names such a file;
# - the manual page's date and version are those of the changelog's latest
#   entry;
# - the README's Quick start, exactly as printed, runs in a fresh clone and
#   prints what the README's example shows, and the example's commands,
#   run there next, print what it shows;
# - each figure of the README's performance table in a row of this version
#   is the one bench/results/ records for this version on that processor.
# It runs after 60-package.sh and reuses what that check built; a file of
# the table that is missing, as when this runs alone, is built by the
# command beside it.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=../clone-tree.sh
source .ci/clone-tree.sh

type need_packages >/dev/null 2>&1 || need_packages() { :; }
need_packages git g++ cmake make

fail() {
    echo "docs: $*" >&2
    exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

version=$(sed -n 's/^project(task2b VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in CMakeLists.txt's project()"
echo "-- version $version"

# The files the documentation may tell a user to install or inspect, one a
# line: the path, with @VERSION@ for the version, and the command that
# writes it. A new artefact is one more line here.
# shellcheck disable=SC2016 # $scratch is expanded when the command runs
artefacts='
build/release/task2b_@VERSION@-1_amd64.deb              cmake --workflow --preset package
build/release-arm64/task2b_@VERSION@-1_arm64.deb        cmake --workflow --preset package-arm64
build/release/task2b-@VERSION@-1.x86_64.rpm             cmake --workflow --preset package-rpm
build/release-arm64/task2b-@VERSION@-1.aarch64.rpm      cmake --workflow --preset package-rpm-arm64
build/release/task2b                                    cmake --workflow --preset package
build/release-arm64/task2b                              cmake --workflow --preset package-arm64
build/release-arm64/CMakeFiles/task2b.dir/task2b.cpp.o  cmake --workflow --preset package-arm64
build/install/install_manifest.txt                      cmake --preset release -B build/install -DBUILD_TESTING=OFF && cmake --build build/install && cmake --install build/install --prefix "$scratch/prefix"
build/fuzz/fuzz/task2b_fuzz                             cmake --preset fuzz && cmake --build --preset fuzz
build/archives/task2b-@VERSION@-x86_64-linux-musl.tar.gz   cmake --workflow --preset archive
build/archives/task2b-@VERSION@-aarch64-linux-musl.tar.gz  cmake --workflow --preset archive-arm64
build/archives/SHA256SUMS                               cmake --workflow --preset archive
'
paths=() makers=()
while read -r path maker; do
    [[ -n $path ]] || continue
    paths+=("${path//@VERSION@/$version}")
    makers+=("$maker")
done <<<"$artefacts"

docs=(README.md doc/*.md)
# What counts as a name: a package or archive of the tool, wherever it is
# written (a path, a bare name, in prose or in a command), and a file
# under build/ (its last part has a dot, or starts with task2b; the others
# are directories).
# shellcheck disable=SC2016 # ${version} is a name's text, not expanded
name_chars='A-Za-z0-9_.<>*${}+'
package_re="[/$name_chars-]*task2b[-_][$name_chars-]*\\.(deb|rpm|tar\\.gz|tar\\.xz|zip)"
build_re="build/[/$name_chars-]+"

# matches NAME: the indices of the table's files that NAME stands for.
matches() {
    local name=${1#./} glob i candidate
    # The words the documentation writes for a version are patterns.
    glob=${name//<version>/*}
    glob=${glob//\$\{version\}/*}
    glob=${glob//\$version/*}
    glob=${glob//VERSION/*}
    for i in "${!paths[@]}"; do
        candidate=${paths[i]}
        [[ $name == */* ]] || candidate=${candidate##*/}
        # shellcheck disable=SC2053 # the right side is a pattern
        [[ $candidate == $glob ]] && echo "$i"
    done
    return 0
}

echo "-- the files the documentation names"
declare -A named=()
bad=0
while IFS=: read -r doc line name; do
    name=${name#./}
    name=${name%.}
    # A directory under build/, or a path that only ends in build/...
    if [[ $name == build/* && ! $name =~ \.[A-Za-z0-9]+$ && ${name##*/} != task2b* ]]; then
        continue
    fi
    [[ $name == */build/* ]] && name=build/${name#*/build/}
    mapfile -t hit < <(matches "$name")
    if ((${#hit[@]} == 1)); then
        named[${hit[0]}]=1
        echo "   $doc:$line $name: ${paths[hit[0]]}"
    elif ((${#hit[@]} == 0)); then
        echo "docs: $doc:$line names $name, which no workflow of version $version writes" \
            "(.ci/checks/65-docs.sh lists those it does)" >&2
        bad=1
    else
        echo "docs: $doc:$line names $name, which stands for ${#hit[@]} files: $(for i in "${hit[@]}"; do printf '%s ' "${paths[i]}"; done)" >&2
        bad=1
    fi
done < <(grep -onE "$package_re|$build_re" "${docs[@]}" | sort -u -t: -k1,1 -k2,2n -k3)
((bad == 0)) || fail "the documentation names files that this version does not make (above)"
((${#named[@]})) || fail "found no file named in ${docs[*]}: is the pattern above still right?"

# Every command that installs the tool with apt, dnf, zypper or yum names
# its package file: the lines of the fenced blocks, and the inline code of
# the text, which may run over a line end, so the text is read as one line.
install_re='(apt|dnf|zypper|yum) +install'
while IFS= read -r command; do
    [[ $command =~ $package_re ]] || fail "an install command names no package: $command"
    echo "   $command"
done < <(
    for doc in "${docs[@]}"; do
        awk '/^```/ {fence = !fence; next} fence' "$doc" | grep -E "(^|[ ;&|(])$install_re" || true
        awk '/^```/ {fence = !fence; next} !fence' "$doc" | tr '\n' ' ' |
            grep -oE "\`[^\`]*${install_re}[^\`]*\`" || true
    done
)

echo "-- the files exist once the workflows have run"
declare -A made=()
for i in "${!paths[@]}"; do
    if [[ ! -e ${paths[i]} && -z ${made[${makers[i]}]:-} ]]; then
        echo "   ${paths[i]} is missing: ${makers[i]}"
        made[${makers[i]}]=1
        eval "${makers[i]}" >"$scratch/make.log" 2>&1 || { cat "$scratch/make.log"; fail "${makers[i]} failed"; }
    fi
    [[ -e ${paths[i]} ]] || fail "${makers[i]} did not write ${paths[i]}"
    echo "   ${paths[i]}${named[$i]:+ (named)}"
done

# The Quick start and the example below it, from the README.
section() { # the lines of README.md's section "## $1"
    awk -v title="## $1" '$0 == title {on = 1; next} on && /^## / {exit} on' README.md
}
quick=$(section 'Quick start')
[[ -n $quick ]] || fail "README.md has no section 'Quick start'"
# The first ```sh block, and the first plain ``` block: the example.
block() { # sh|plain: the lines of the first such block of the section
    awk -v kind="$1" '
        /^```/ && !inside {inside = 1; here = ($0 == "```sh") ? "sh" : ($0 == "```") ? "plain" : ""; next}
        /^```/ && inside {inside = 0; if (here == kind) exit; next}
        inside && here == kind' <<<"$quick"
}
quick_start=$(block sh)
example=$(block plain)
[[ -n $quick_start ]] || fail "the Quick start has no sh block"
[[ -n $example ]] || fail "the Quick start has no example block"
example_commands=$(sed -n 's/^\$ //p' <<<"$example")
example_output=$(grep -v '^\$ ' <<<"$example")
# What the example shows the last command, `cat -A output_2b.txt`, print.
tidied=$(awk '/^\$ / {out = ""; next} {out = out $0 "\n"} END {printf "%s", out}' <<<"$example")
[[ $(tail -n 1 <<<"$example_commands") == 'cat -A output_2b.txt' ]] ||
    fail "the example does not end with cat -A output_2b.txt"

echo "-- a fresh clone; what is not committed yet is copied over it"
clone="$scratch/clone"
clone_tree "$clone"

echo "-- the Quick start, as printed:"
echo "$quick_start"
status=0
(cd "$clone" && bash -e -o pipefail -c "$quick_start") >"$scratch/quick.log" 2>&1 || status=$?
cat "$scratch/quick.log"
((status == 0)) || fail "the Quick start failed (status $status)"
lines=$(printf '%s\n' "$tidied" | wc -l)
diff <(printf '%s\n' "$tidied") <(tail -n "$lines" "$scratch/quick.log") ||
    fail "the Quick start did not end by printing what the README's example shows (diff above: README, then run)"

echo "-- the example's commands, run next in the clone:"
echo "$example_commands"
rm -f "$clone/examples/output_2b.txt"
(cd "$clone" && bash -e -o pipefail -c "$example_commands") >"$scratch/example.out" 2>&1 ||
    { cat "$scratch/example.out"; fail "the example's commands failed"; }
diff <(printf '%s\n' "$example_output") "$scratch/example.out" ||
    fail "the example's commands printed other than the README shows (diff above: README, then run)"

echo "-- the manual page against the changelog's latest entry"
latest=$(grep -m1 -E '^## \[[0-9]+\.[0-9]+\.[0-9]+\] - ' CHANGELOG.md) ||
    fail "CHANGELOG.md has no entry '## [X.Y.Z] - YYYY-MM-DD'"
[[ $latest =~ ^'## ['([0-9.]+)'] - '([0-9]{4}-[0-9]{2}-[0-9]{2})$ ]] ||
    fail "CHANGELOG.md's latest entry is not '## [X.Y.Z] - YYYY-MM-DD': $latest"
latest_version=${BASH_REMATCH[1]} latest_date=${BASH_REMATCH[2]}
[[ $latest_version == "$version" ]] ||
    fail "CHANGELOG.md's latest entry is $latest_version, CMakeLists.txt's version $version"
# The page as the Quick start's configure step wrote it in the clone.
page="$clone/build/release/doc/task2b.1"
[[ -f $page ]] || fail "configuring the release build wrote no doc/task2b.1"
th=$(grep -m1 '^\.TH ' "$page") || fail "the manual page has no .TH line"
echo "   $th"
[[ $th == ".TH TASK2B 1 $latest_date \"task2b $latest_version\" "* ]] ||
    fail "the manual page's .TH is not dated $latest_date for task2b $latest_version: $th"

echo "-- the README's performance table against bench/results/"
# A row of this version, for a processor that bench/results/ has a file
# for (named, as bench/run.sh names it, by the vendor, family and model the
# row gives), states each figure recorded there for this version, as
# rounded in the table: mixed / space-heavy for the ratios and the kernel's
# cycles a byte, the largest peak for the memory. A row of another version
# says so in its version column, and is not compared.
awk -F' *[|] *' '
    $0 == "## Performance at a glance" {on = 1; next}
    on && /^## / {exit}
    # The first table of the section: the one of large files.
    on && header && !/^[|]/ {exit}
    on && /^[|]/ && !/^[|] *---/ {
        if (!header) {for (i = 2; i < NF; i++) name[i] = $i; header = 1; next}
        for (i = 2; i < NF; i++) printf "%s\t%s\n", name[i], $i
        print "--"
    }' README.md >"$scratch/table"
compared=0
check_figure() { # SHOWN RECORDED WHAT
    awk -v shown="$1" -v recorded="$2" 'BEGIN {
        n = split(shown, part, ".")
        half = (n > 1) ? 0.5 / 10 ^ length(part[2]) : 0.5
        d = shown - recorded
        exit !(d <= half + 1e-9 && -d <= half + 1e-9)
    }' || fail "README's $3 is $1, bench/results records $2 for version $version"
    compared=$((compared + 1))
}
row=()
while IFS=$'\t' read -r column cell; do
    if [[ $column != -- ]]; then
        row+=("$column"$'\t'"$cell")
        continue
    fi
    processor=${row[0]#*$'\t'} release=${row[1]#*$'\t'}
    row_version=${release%%,*}
    kernel=$(tr -d ' -' <<<"${release#*,}" | tr '[:upper:]' '[:lower:]')
    vendor=$(awk '{print tolower($1)}' <<<"$processor")
    file=""
    [[ $processor =~ family\ ([0-9]+),\ model\ ([0-9]+) ]] &&
        file="bench/results/$vendor-${BASH_REMATCH[1]}-${BASH_REMATCH[2]}.txt"
    if [[ $row_version == "$version" && -f $file ]]; then
        # The figures recorded for this version: NAME VALUE.
        recorded=$(sed -n "s/^\([^ #]*\) \([0-9.]*\) *#.*version $version\b.*/\1 \2/p" "$file")
        for entry in "${row[@]:2}"; do
            column=${entry%%$'\t'*} cell=${entry#*$'\t'}
            case "$column" in
            *floor*) figure=tool_floor ;;
            *cat*) figure=tool_cat ;;
            *stdio*) figure=tool_stdio ;;
            *tr\ -s*) figure=tool_tr ;;
            *cycles\ a\ byte*) figure=kernel_cpb.$kernel ;;
            *peak\ memory*)
                peak=$(awk '$1 ~ /^peak_kib\./ {if ($2 > m) m = $2} END {if (m) printf "%.4f", m / 1024}' <<<"$recorded")
                [[ -n $peak ]] && check_figure "${cell%% MiB*}" "$peak" "$processor peak memory"
                continue ;;
            *) continue ;;
            esac
            IFS=/ read -r mixed spaces _ <<<"${cell%% (*}"
            for pair in "mixed:$mixed" "spaces:$spaces"; do
                shown=$(tr -d ' ' <<<"${pair#*:}")
                value=$(awk -v n="$figure.${pair%%:*}" '$1 == n {print $2}' <<<"$recorded")
                [[ -n $shown && -n $value ]] || continue
                check_figure "$shown" "$value" "$processor $column (${pair%%:*})"
            done
        done
        echo "   $processor, $release: against $file"
    else
        echo "   $processor, $release: not of version $version or without a file in bench/results/, not compared"
    fi
    row=()
done <"$scratch/table"
((compared > 0)) || fail "no figure of the README's performance table was compared"
echo "   $compared figures as recorded"
echo "-- docs passed"

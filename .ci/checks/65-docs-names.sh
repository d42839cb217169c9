#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The documentation names only what this version's workflows write: every
# package, archive or build file that README.md and doc/*.md name is in the
# table of .ci/docs-lib.sh; a name that gives a version must give the one
# in CMakeLists.txt, and a pattern (`<version>`, `*`) must stand for exactly
# one file of the table. Each file of the table must exist once the
# workflows have run: this runs after 60-package.sh and reuses what it
# built, and a file that is missing, as when this runs alone, is built by
# the command beside it.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=../docs-lib.sh
source .ci/docs-lib.sh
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
            "(.ci/docs-lib.sh lists those it does)" >&2
        bad=1
    else
        echo "docs: $doc:$line names $name, which stands for ${#hit[@]} files: $(for i in "${hit[@]}"; do printf '%s ' "${paths[i]}"; done)" >&2
        bad=1
    fi
done < <(grep -onE "$package_re|$build_re" "${docs[@]}" | sort -u -t: -k1,1 -k2,2n -k3)
((bad == 0)) || fail "the documentation names files that this version does not make (above)"
((${#named[@]})) || fail "found no file named in ${docs[*]}: is the pattern above still right?"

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

echo "-- the test names the documents give, as CTest lists them"
listed() { ctest --preset dev -N 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: //p'; }
if [[ -z $(listed) ]]; then
    echo "   no dev build to list: building it"
    cmake --preset dev >/dev/null && cmake --build --preset dev >/dev/null
fi
listed >"$scratch/ctest.txt"
[[ -s $scratch/ctest.txt ]] || fail "ctest --preset dev -N lists no test"
python3 .ci/docs.py tests "$scratch/ctest.txt" "${docs[@]}" ||
    fail "the documents name tests that ctest --preset dev -N does not list (above)"

echo "-- the paths the documents give are in the tree"
python3 .ci/docs.py paths "${docs[@]}" || fail "the documents name paths that do not exist (above)"

echo "-- docs: names passed"

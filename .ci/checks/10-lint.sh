#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lint: the sources follow .clang-format, clang builds them with warnings as
# errors and passes the tests, and clang-tidy (.clang-tidy) finds nothing in
# any source file that build compiles.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
need_packages git clang clang-format clang-tidy cmake make libgtest-dev python3

mapfile -t sources < <(git ls-files -- '*.cpp' '*.cc' '*.h' '*.hpp')
((${#sources[@]})) || fail "no C++ sources tracked by git"

echo "-- clang-format $(clang-format --version | grep -o '[0-9][0-9.]*' | head -1): ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

echo "-- clang build, warnings as errors"
cmake --workflow --preset clang

# Every tracked source that the clang build compiles, once each; the
# compile database gives clang-tidy the same flags the build used.
db=build/clang/compile_commands.json
mapfile -t units < <(python3 - "$db" "${sources[@]}" <<'EOF'
import json, os, sys
db, tracked = sys.argv[1], sys.argv[2:]
compiled = {os.path.realpath(entry["file"]) for entry in json.load(open(db))}
for path in tracked:
    if os.path.realpath(path) in compiled:
        print(path)
    elif path.endswith((".cpp", ".cc")) and not path.startswith("musl-glue/"):
        print(f"lint: {path} is not in the clang build, so not tidied",
              file=sys.stderr)
EOF
)
((${#units[@]})) || fail "the clang build compiled none of the tracked sources"

echo "-- clang-tidy $(clang-tidy --version | grep -o 'version [0-9][0-9.]*' | head -1): ${units[*]}"
# Any diagnostic fails: .clang-tidy makes every warning an error, and xargs
# exits non-zero when any run does. The counts of diagnostics suppressed in
# system headers are only noise.
printf '%s\0' "${units[@]}" |
    xargs -0 -n 1 -P "$(nproc)" clang-tidy -p build/clang --quiet 2>&1 |
    sed '/^[0-9]* warnings\? generated\.$/d'
# The static build's sources of its own are compiled by g++ alone, as the
# static build needs them; they include nothing of the project, so plain
# flags stand in for a compile database.
echo "-- clang-tidy: musl-glue/*.cpp"
for unit in musl-glue/*.cpp; do
    clang-tidy --quiet "$unit" -- -std=c++20 2>&1 | sed '/^[0-9]* warnings\? generated\.$/d'
done
echo "-- lint passed"

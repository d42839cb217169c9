#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page's date and version are those of the changelog's latest
# entry.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=../docs-lib.sh
source .ci/docs-lib.sh
echo "-- the manual page against the changelog's latest entry"
latest=$(grep -m1 -E '^## \[[0-9]+\.[0-9]+\.[0-9]+\] - ' CHANGELOG.md) ||
    fail "CHANGELOG.md has no entry '## [X.Y.Z] - YYYY-MM-DD'"
[[ $latest =~ ^'## ['([0-9.]+)'] - '([0-9]{4}-[0-9]{2}-[0-9]{2})$ ]] ||
    fail "CHANGELOG.md's latest entry is not '## [X.Y.Z] - YYYY-MM-DD': $latest"
latest_version=${BASH_REMATCH[1]} latest_date=${BASH_REMATCH[2]}
[[ $latest_version == "$version" ]] ||
    fail "CHANGELOG.md's latest entry is $latest_version, CMakeLists.txt's version $version"
# The page as configuring a release build writes it.
cmake -S . -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
page="$scratch/build/doc/task2b.1"
[[ -f $page ]] || fail "configuring the release build wrote no doc/task2b.1"
th=$(grep -m1 '^\.TH ' "$page") || fail "the manual page has no .TH line"
echo "   $th"
[[ $th == ".TH TASK2B 1 $latest_date \"task2b $latest_version\" "* ]] ||
    fail "the manual page's .TH is not dated $latest_date for task2b $latest_version: $th"
echo "-- docs: manual passed"

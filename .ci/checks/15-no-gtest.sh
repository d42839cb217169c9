#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# On a machine without GoogleTest the README's Quick start still builds and
# runs the tool, while the test command fails and says what to install. The
# GoogleTest files are hidden in a private mount namespace, or, where one
# cannot be made, from CMake's search.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
need_packages git g++ cmake make util-linux

# The tracked files as they are in the work tree, without any build.
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$scratch"
cd "$scratch"

quick_start=$(grep -m1 '^cmake --preset release && ' README.md) ||
    fail "README.md has no Quick start run command"

# Runs a command with no GoogleTest to be found.
without_gtest() {
    if unshare --mount true 2>/dev/null; then
        unshare --mount --propagation private bash -c '
            mkdir -p /tmp/no-gtest-empty
            for dir in /usr/include/gtest /usr/include/gmock /usr/src/googletest \
                /usr/src/gtest /usr/src/gmock /usr/lib/*/cmake/GTest; do
                [[ -d $dir ]] && mount --bind /tmp/no-gtest-empty "$dir"
            done
            [[ ! -e /usr/include/gtest/gtest.h ]] || exit 97
            exec bash -c "$0"' "$1"
    else
        echo "(no mount namespace here: hiding GoogleTest from CMake's search)"
        local hide='-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DTASK2B_GTEST_SOURCE_DIR=/nonexistent'
        cmake --preset release $hide >/dev/null
        cmake --preset dev $hide >/dev/null 2>&1 || true
        bash -c "$1"
    fi
}

echo "-- Quick start without GoogleTest: $quick_start"
status=0
without_gtest "$quick_start" >"$scratch/quick.log" 2>&1 || status=$?
cat "$scratch/quick.log"
((status == 0)) || fail "the Quick start command failed (status $status)"
grep -q 'GoogleTest not found: the test suite is skipped' "$scratch/quick.log" ||
    fail "configuring without GoogleTest did not say the tests are skipped"
grep -q 'The quick brown fox \$' "$scratch/quick.log" ||
    fail "the Quick start did not show the tidied example"

echo "-- the test command without GoogleTest must fail and name the package"
status=0
without_gtest 'cmake --workflow --preset dev' >"$scratch/dev.log" 2>&1 || status=$?
cat "$scratch/dev.log"
((status != 0)) || fail "cmake --workflow --preset dev passed without GoogleTest"
grep -q 'GoogleTest not found; install libgtest-dev' "$scratch/dev.log" ||
    fail "the failure does not say to install libgtest-dev"
echo "-- no-gtest passed"

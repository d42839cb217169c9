#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The hardening that the build gives the tool leaves a packager's own flags
# in charge: Debian's build flags, which define _FORTIFY_SOURCE themselves,
# and a packager's other value of it, build with warnings as errors; flags
# that turn a protection off keep it off in the binary.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
need_packages g++ cmake make dpkg-dev devscripts binutils

# build_tool NAME CXXFLAGS LDFLAGS: a release build of the tool alone in
# $scratch/NAME, configured with those flags in the environment, as a
# packaging script gives them.
build_tool() {
    local dir="$scratch/$1"
    echo "-- $1: CXXFLAGS=$2 LDFLAGS=$3"
    if ! CXXFLAGS=$2 LDFLAGS=$3 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF >"$dir.log" 2>&1 ||
        ! cmake --build "$dir" --target task2b -j4 >>"$dir.log" 2>&1; then
        cat "$dir.log"
        fail "$1: the tool does not build with these flags"
    fi
    grep 'Hardening the tool with:' "$dir.log" || true
}

# Debian's own flags, the preprocessor's folded into the compiler's as
# debhelper does for CMake. They define _FORTIFY_SOURCE=2 and leave out
# -fcf-protection, which the build still adds.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
build_tool debian "$CXXFLAGS $CPPFLAGS" "$LDFLAGS"
report=$(hardening-check --nofortify --nocfprotection "$scratch/debian/task2b") ||
    fail "with Debian's flags hardening-check fails the tool:"$'\n'"$report"
readelf --notes "$scratch/debian/CMakeFiles/task2b.dir/task2b.cpp.o" |
    grep -qF 'x86 feature: IBT, SHSTK' ||
    fail "with Debian's flags the tool is not compiled with -fcf-protection"

# A packager who turns protections off, and sets _FORTIFY_SOURCE to another
# value than the build's (a second definition would be an error here).
build_tool off '-fno-stack-protector -fcf-protection=none -fno-pie -D_FORTIFY_SOURCE=3' \
    '-no-pie -Wl,-z,norelro -Wl,-z,lazy'
report=$(hardening-check "$scratch/off/task2b" 2>&1) || true
echo "$report"
for line in 'Position Independent Executable: no' 'Stack protected: no' \
    'Read-only relocations: no' 'Immediate binding: no'; do
    grep -qF " $line" <<<"$report" || fail "the packager's flags lost: want '$line'"
done
if readelf --notes "$scratch/off/CMakeFiles/task2b.dir/task2b.cpp.o" | grep -q 'IBT'; then
    fail "the packager's -fcf-protection=none lost"
fi
echo "-- packager flags passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installation and packaging: `cmake --install` places the tool, its
# manual, copyright file and changelog, the manual renders without a
# warning, the .deb carries them with sound metadata and passes lintian, a
# second build of it elsewhere gives the same bytes, and the tool unpacked
# from it tidies the example.
set -euo pipefail
cd "$(dirname "$0")/../.."

# .ci/run provides need_packages; run alone, the script expects the packages
# to be installed already.
type need_packages >/dev/null 2>&1 || need_packages() { :; }
need_packages g++ cmake make libgtest-dev dpkg-dev file binutils man-db groff-base \
    git lintian

fail() {
    echo "package: $*" >&2
    exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "-- release build, tests and .deb"
cmake --workflow --preset package 2>&1 | tee "$scratch/package.log"
# A warning here means a packaging setting that CMake or CPack misread.
if grep -q 'CMake .*Warning' "$scratch/package.log"; then
    fail "configuring or packaging gave a warning (above)"
fi
build=build/release

echo "-- cmake --install into a staging directory"
DESTDIR="$scratch/stage" cmake --install "$build" --prefix /usr
installed=$(cd "$scratch/stage" && find . -type f | sort)
want=$'./usr/bin/task2b\n./usr/share/doc/task2b/changelog.gz\n./usr/share/doc/task2b/copyright\n./usr/share/man/man1/task2b.1.gz'
[[ $installed == "$want" ]] ||
    fail "cmake --install placed: $installed"

# The page must format without a single warning, both with man's default
# warnings and with every warning groff has, and show each section.
check_manual() {
    local page=$1 option warnings text section
    for option in --warnings --warnings=w; do
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man "$option" -l "$page" 2>&1 >/dev/null) ||
            fail "man $option -l $page failed: $warnings"
        [[ -z $warnings ]] || fail "man $option -l $page warns:"$'\n'"$warnings"
    done
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION FILES 'EXIT STATUS' EXAMPLES NOTES; do
        grep -qx "$section" <<<"$text" || fail "$page has no $section section"
    done
    grep -q '999' <<<"$text" || fail "$page does not describe the 999-byte cut"
    grep -q "task2b $version" <<<"$text" || fail "$page does not give version $version"
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"
check_manual "$scratch/stage/usr/share/man/man1/task2b.1.gz"
echo "-- manual renders without warnings"
deb="$build/task2b_${version}-1_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || fail "cpack made no $deb"

echo "-- $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == task2b ]] || fail "Package: $(field Package)"
[[ $(field Version) == "${version}-1" ]] || fail "Version: $(field Version)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ $(field Maintainer) == *' <'*@*'>' ]] || fail "Maintainer: $(field Maintainer)"
# Filled in by dpkg-shlibdeps from the binary's shared libraries.
[[ $(field Depends) == *'libc6 (>= '* ]] || fail "Depends: $(field Depends)"

# apt accepts the package on this system: its Depends can be met. The
# simulation installs nothing.
apt-get install --simulate "./$deb" >/dev/null || fail "apt would not install $deb"

listing=$(dpkg-deb --contents "$deb")
grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/task2b$' <<<"$listing" ||
    fail "no executable ./usr/bin/task2b owned by root"
for file in ./usr/share/man/man1/task2b.1.gz ./usr/share/doc/task2b/copyright \
    ./usr/share/doc/task2b/changelog.gz ./usr/share/doc/task2b/changelog.Debian.gz; do
    grep -Eq "^-rw-r--r-- root/root .* ${file//./\\.}\$" <<<"$listing" ||
        fail "no $file of mode 0644 owned by root"
done

dpkg -x "$deb" "$scratch/root"
tool="$scratch/root/usr/bin/task2b"
# A run path would tie the installed tool to this build tree.
if readelf --dynamic "$tool" | grep -Eq 'RPATH|RUNPATH'; then
    fail "the packaged binary carries a run path"
fi
check_manual "$scratch/root/usr/share/man/man1/task2b.1.gz"
# Both changelogs are for this version: the Debian one is made from it, and
# the build refuses a CHANGELOG.md without an entry for it.
debian_version=$(zcat "$scratch/root/usr/share/doc/task2b/changelog.Debian.gz" |
    dpkg-parsechangelog -l - -S Version)
[[ $debian_version == "${version}-1" ]] ||
    fail "changelog.Debian.gz is for $debian_version, the package for ${version}-1"
zgrep -q "^## \[$version\] - " "$scratch/root/usr/share/doc/task2b/changelog.gz" ||
    fail "changelog.gz has no entry for $version"

echo "-- lintian $(lintian --version | grep -o '[0-9][0-9.]*' | head -1)"
# Overrides, each explained in doc/lintian-overrides, are listed but do not
# fail; any error or warning does.
lintian --fail-on error,warning --show-overrides "$deb" 2>&1 |
    grep -v '^running with root privileges' || true
lintian --fail-on error,warning --quiet "$deb" >/dev/null 2>&1 ||
    fail "lintian reports an error or a warning (above)"

# No build path reaches a shipped file: the path of this checkout must not
# appear in any of them.
while IFS= read -r -d '' shipped; do
    if { zcat -f "$shipped" | strings -a; } | grep -qF "$PWD"; then
        fail "${shipped#"$scratch/root"} holds the build path $PWD"
    fi
done < <(find "$scratch/root" -type f -print0)

echo "-- the packaged tool on examples/input_2b.txt"
mkdir "$scratch/run"
cp examples/input_2b.txt "$scratch/run/"
printed=$(cd "$scratch/run" && "$tool" ignored arguments </dev/null) ||
    fail "the packaged tool failed: $printed"
[[ -z $printed ]] || fail "the packaged tool printed: $printed"
expected=$'The quick brown fox \njumps over\tthe lazy dog. \n\n\nname age city \nAda 36 London \n'
cmp <(printf '%s' "$expected") "$scratch/run/output_2b.txt" ||
    fail "unexpected output_2b.txt: $(cat -A "$scratch/run/output_2b.txt")"

mkdir "$scratch/empty"
status=0
printed=$(cd "$scratch/empty" && "$tool" </dev/null) || status=$?
[[ $status == 1 && $printed == Error ]] ||
    fail "without an input the packaged tool gave status $status and printed: $printed"
echo "-- the same package, built again in another directory"
# The same commit in another directory, with another umask, time zone and
# locale, built minutes later, must give the same bytes. What is not
# committed yet is copied over the clone, so a local run checks the tree as
# it is.
second="$scratch/second/task2b"
git clone --quiet --no-local . "$second"
git -C "$second" checkout --quiet --detach "$(git rev-parse HEAD)"
{ git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -; } |
    tar -xf - -C "$second"
(
    cd "$second"
    umask 0002
    export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8
    cmake --preset release -DBUILD_TESTING=OFF >/dev/null
    cmake --build --preset release >/dev/null
    cpack --preset deb >/dev/null
)
second_deb="$second/$deb"
[[ -f $second_deb ]] || fail "the second build made no $deb"
sha256sum "$deb" "$second_deb"
if ! cmp -s "$deb" "$second_deb"; then
    diff <(dpkg-deb --contents "$deb") <(dpkg-deb --contents "$second_deb") || true
    diff <(dpkg-deb --info "$deb") <(dpkg-deb --info "$second_deb") || true
    fail "two builds of the same sources gave different packages"
fi
echo "-- package passed"

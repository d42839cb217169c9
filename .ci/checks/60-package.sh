#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installation and packaging: `cmake --install` places the tool, its
# manual, copyright file and changelog, the manual renders without a
# warning, and the .deb for amd64 and the one cross-built for arm64 carry
# them with sound metadata, pass lintian, hold a hardened, dynamically
# linked tool that tidies the example (the arm64 one under qemu-user, with
# the same result); the .rpm for x86_64 and for aarch64 carry the same
# files, require glibc alone, pass rpmlint and install with rpm; and every
# package comes out the same, byte for byte, from a second build elsewhere.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=../clone-tree.sh
source .ci/clone-tree.sh

# .ci/run provides need_packages; run alone, the script expects the packages
# to be installed already. dpkg-shlibdeps takes the arm64 package's Depends
# from Debian's arm64 libraries, installed beside the native ones.
type need_packages >/dev/null 2>&1 || need_packages() { :; }
need_packages g++ cmake make libgtest-dev dpkg-dev file binutils man-db groff-base \
    git lintian devscripts g++-aarch64-linux-gnu qemu-user libc6:arm64 rpm rpmlint

fail() {
    echo "package: $*" >&2
    exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Each architecture: its Debian name, its RPM name, build directory, the
# workflows that make its .deb and its .rpm, and how to run its programs
# here (the arm64 tool on the cross compiler's libraries, the emulator as
# the build's tests run it; see the toolchain file).
arches=(amd64 arm64)
declare -A rpm_arch=([amd64]=x86_64 [arm64]=aarch64)
declare -A build=([amd64]=build/release [arm64]=build/release-arm64)
declare -A deb_workflow=([amd64]=package [arm64]=package-arm64)
declare -A rpm_workflow=([amd64]=package-rpm [arm64]=package-rpm-arm64)
declare -A runner=([amd64]=''
    [arm64]='qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib')

for arch in "${arches[@]}"; do
    for workflow in "${deb_workflow[$arch]}" "${rpm_workflow[$arch]}"; do
        echo "-- $arch: $workflow: release build, tests and package"
        cmake --workflow --preset "$workflow" 2>&1 | tee "$scratch/$workflow.log"
        # A warning here means a packaging setting that CMake or CPack misread.
        if grep -q 'CMake .*Warning' "$scratch/$workflow.log"; then
            fail "configuring or packaging with $workflow gave a warning (above)"
        fi
    done
done

echo "-- cmake --install into a staging directory"
DESTDIR="$scratch/stage" cmake --install build/release --prefix /usr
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
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
[[ -n $version ]] || fail "no project version in build/release/CMakeCache.txt"
check_manual "$scratch/stage/usr/share/man/man1/task2b.1.gz"
echo "-- manual renders without warnings"

# The flags each architecture's build must have found its compiler to take,
# as its configure step lists them.
declare -A hardening=(
    [amd64]='-fstack-protector-strong -fstack-clash-protection -fcf-protection -D_FORTIFY_SOURCE=2 PIE -Wl,-z,relro -Wl,-z,now'
    [arm64]='-fstack-protector-strong -fstack-clash-protection -mbranch-protection=standard -D_FORTIFY_SOURCE=2 PIE -Wl,-z,relro -Wl,-z,now')
# The GNU property note of code compiled with -fcf-protection, or with
# -mbranch-protection=standard.
declare -A cf_note=([amd64]='x86 feature: IBT, SHSTK' [arm64]='AArch64 feature: BTI, PAC')

# check_hardening ARCH TOOL: hardening-check passes the packaged tool on
# every line but two, which neither this tool nor Debian 12 can pass, and
# which are checked here another way:
# - "Fortify Source functions" looks for glibc's checked calls (__read_chk
#   and the like). The tool reads and writes only its two fixed buffers, in
#   sizes the compiler proves to fit them, so _FORTIFY_SOURCE has no check
#   left to make at run time and keeps the plain calls: the line says "no,
#   only unprotected functions found" with the flag as without it. The
#   configure step must list the flag.
# - "Control flow integrity" wants the x86 IBT and SHSTK note on the binary.
#   The linker gives the binary a note only when every object linked into it
#   has one, and Debian 12's start files have none: glibc's Scrt1.o, crti.o
#   and crtn.o, and on arm64 gcc's crtbeginS.o and crtendS.o too. On arm64
#   hardening-check knows no note at all. The tool's own object must carry
#   its architecture's note.
# "Stack clash protection: unknown" is no failure: the probe loop it looks
# for comes only with frames of several pages, which the tool does not
# have, and on arm64 it cannot disassemble at all (objdump says so).
check_hardening() {
    local arch=$1 tool=$2 report line flag
    report=$(hardening-check --nofortify --nocfprotection "$tool" 2>&1) ||
        fail "hardening-check fails the packaged $arch tool:"$'\n'"$report"
    echo "$report"
    line=$(grep -m1 'Hardening the tool with:' "$scratch/${deb_workflow[$arch]}.log") ||
        fail "the $arch build did not say how it hardens the tool"
    for flag in ${hardening[$arch]}; do
        [[ " $line " == *" $flag "* ]] ||
            fail "the $arch build did not harden the tool with $flag: $line"
    done
    readelf --notes "${build[$arch]}/CMakeFiles/task2b.dir/task2b.cpp.o" |
        grep -qF "${cf_note[$arch]}" ||
        fail "the $arch tool's code has no '${cf_note[$arch]}' note"
}

# check_deb ARCH: the .deb of one architecture, through and through. The
# tool's output on the example is left in $scratch/run-ARCH.
check_deb() {
    local arch=$1
    local deb="${build[$arch]}/task2b_${version}-1_$arch.deb"
    [[ -f $deb ]] || fail "cpack made no $deb"

    echo "-- $deb"
    dpkg-deb --info "$deb"
    dpkg-deb --contents "$deb"

    field() { dpkg-deb --field "$deb" "$1"; }
    [[ $(field Package) == task2b ]] || fail "Package: $(field Package)"
    [[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
    [[ $(field Version) == "${version}-1" ]] || fail "Version: $(field Version)"
    [[ $(field Section) == utils ]] || fail "Section: $(field Section)"
    [[ $(field Maintainer) == *' <'*@*'>' ]] || fail "Maintainer: $(field Maintainer)"
    # Filled in by dpkg-shlibdeps from the binary's shared libraries: the
    # tool needs glibc alone, so the C library's package alone, as a system
    # of that architecture has it, not the cross toolchain's copy nor a name
    # qualified by an architecture.
    [[ $(field Depends) =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] ||
        fail "$arch Depends: $(field Depends)"

    # apt accepts the package on this system, of which arm64 is a foreign
    # architecture: its Depends can be met. The simulation installs nothing.
    apt-get install --simulate "./$deb" >/dev/null || fail "apt would not install $deb"

    local listing file
    listing=$(dpkg-deb --contents "$deb")
    grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/task2b$' <<<"$listing" ||
        fail "no executable ./usr/bin/task2b owned by root"
    for file in ./usr/share/man/man1/task2b.1.gz ./usr/share/doc/task2b/copyright \
        ./usr/share/doc/task2b/changelog.gz ./usr/share/doc/task2b/changelog.Debian.gz \
        ./usr/share/lintian/overrides/task2b; do
        grep -Eq "^-rw-r--r-- root/root .* ${file//./\\.}\$" <<<"$listing" ||
            fail "no $file of mode 0644 owned by root"
    done

    local root="$scratch/root-$arch"
    dpkg -x "$deb" "$root"
    local tool="$root/usr/bin/task2b"
    # A run path would tie the installed tool to this build tree.
    if readelf --dynamic "$tool" | grep -Eq 'RPATH|RUNPATH'; then
        fail "the packaged binary carries a run path"
    fi
    # Linked against the system's shared libraries, through its loader, and
    # against glibc alone: no C++ runtime to map and relocate at start.
    readelf --program-headers "$tool" | grep -q 'Requesting program interpreter' ||
        fail "the packaged $arch binary is not dynamically linked"
    local needed
    needed=$(readelf --dynamic "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    [[ $needed == 'libc.so.6 ' || $needed == 'libc.so.6 ld-linux-aarch64.so.1 ' ]] ||
        fail "the packaged $arch binary needs more than glibc: $needed"
    check_hardening "$arch" "$tool"
    check_manual "$root/usr/share/man/man1/task2b.1.gz"
    # Both changelogs are for this version: the Debian one is made from it,
    # and the build refuses a CHANGELOG.md without an entry for it.
    local debian_version
    debian_version=$(zcat "$root/usr/share/doc/task2b/changelog.Debian.gz" |
        dpkg-parsechangelog -l - -S Version)
    [[ $debian_version == "${version}-1" ]] ||
        fail "changelog.Debian.gz is for $debian_version, the package for ${version}-1"
    zgrep -q "^## \[$version\] - " "$root/usr/share/doc/task2b/changelog.gz" ||
        fail "changelog.gz has no entry for $version"

    echo "-- lintian $(lintian --version | grep -o '[0-9][0-9.]*' | head -1), $arch"
    # Overrides, each explained in packaging/lintian-overrides, are listed but do
    # not fail; any error or warning does.
    lintian --fail-on error,warning --show-overrides "$deb" 2>&1 |
        grep -v '^running with root privileges' || true
    lintian --fail-on error,warning --quiet "$deb" >/dev/null 2>&1 ||
        fail "lintian reports an error or a warning on $deb (above)"

    check_no_build_path "$root"
    check_example "$arch" "$tool" "deb-$arch"
}

# check_no_build_path DIR: no build path reaches a shipped file: the path of
# this checkout must not appear in any file below DIR, compressed or not.
check_no_build_path() {
    local dir=$1 shipped
    while IFS= read -r -d '' shipped; do
        if { zcat -f "$shipped" | strings -a; } | grep -qF "$PWD"; then
            fail "${shipped#"$dir"} holds the build path $PWD"
        fi
    done < <(find "$dir" -type f -print0)
}

# check_example ARCH TOOL NAME: the packaged tool tidies the example, quietly,
# leaving its output in $scratch/run-NAME, and fails as it should without
# an input.
check_example() {
    local arch=$1 tool=$2 name=$3
    echo "-- the $name package's tool on examples/input_2b.txt"
    local run="$scratch/run-$name" printed status
    mkdir "$run"
    cp examples/input_2b.txt "$run/"
    # The runner is words, or none.
    printed=$(cd "$run" && ${runner[$arch]} "$tool" ignored arguments </dev/null) ||
        fail "the $name package's tool failed: $printed"
    [[ -z $printed ]] || fail "the $name package's tool printed: $printed"
    local expected=$'The quick brown fox \njumps over\tthe lazy dog. \n\n\nname age city \nAda 36 London \n'
    cmp <(printf '%s' "$expected") "$run/output_2b.txt" ||
        fail "unexpected $name output_2b.txt: $(cat -A "$run/output_2b.txt")"

    mkdir "$scratch/empty-$name"
    status=0
    printed=$(cd "$scratch/empty-$name" && ${runner[$arch]} "$tool" </dev/null) || status=$?
    [[ $status == 1 && $printed == Error ]] ||
        fail "without an input the $name package's tool gave status $status and printed: $printed"
}

# The glibc symbol version of each architecture's oldest symbols, read()
# and write() among them, which the tool calls: an aarch64 package that
# asked for GLIBC_2.2.5 would have had its dependencies read as x86-64's.
declare -A glibc_base=([amd64]=GLIBC_2.2.5 [arm64]=GLIBC_2.17)

# check_rpm ARCH: the .rpm of one architecture: its header, its files, its
# dependencies, rpmlint, and the tool installed by rpm into a scratch root,
# whose files must be those of the .deb.
check_rpm() {
    local arch=$1 machine=${rpm_arch[$1]}
    local package="${build[$arch]}/task2b-${version}-1.$machine.rpm"
    [[ -f $package ]] || fail "cpack made no $package"

    echo "-- $package"
    rpm -qpi "$package"
    rpm -qplv "$package"

    query() { rpm -qp --queryformat "$1" "$package"; }
    local header
    header=$(query '%{NAME} %{VERSION}-%{RELEASE} %{ARCH} %{LICENSE}')
    [[ $header == "task2b ${version}-1 $machine MIT" ]] || fail "$machine header: $header"
    [[ $(query '%{PACKAGER}') == *' <'*@*'>' ]] || fail "Packager: $(query '%{PACKAGER}')"
    # Dated by the commit, built on no host that can be told.
    [[ $(query '%{BUILDTIME}') == "$source_date_epoch" ]] ||
        fail "$machine build time $(query '%{BUILDTIME}'), not SOURCE_DATE_EPOCH $source_date_epoch"
    [[ $(query '%{BUILDHOST}') != "$(hostname)" ]] || fail "the $machine package names this host"

    # Exactly the files of a plain install, with their modes and owners;
    # the directories of the system (/usr/share/man and the rest) are not
    # the package's to own.
    local listing
    listing=$(query '[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILENAMES}\n]')
    local want='-rwxr-xr-x root:root /usr/bin/task2b
drwxr-xr-x root:root /usr/share/doc/task2b
-rw-r--r-- root:root /usr/share/doc/task2b/changelog.gz
-rw-r--r-- root:root /usr/share/doc/task2b/copyright
-rw-r--r-- root:root /usr/share/man/man1/task2b.1.gz'
    [[ $listing == "$want" ]] || fail "the $machine package holds:"$'\n'"$listing"
    [[ $(rpm -qpL "$package") == /usr/share/doc/task2b/copyright ]] ||
        fail "the $machine package marks as its licence: $(rpm -qpL "$package")"

    # Requires, as rpm's elfdeps read them from the tool: glibc's sonames
    # for this architecture (on aarch64 its loader's too, which the linker
    # names there), at the symbol versions the tool uses, and rtld(GNU_HASH),
    # which glibc provides for programs with only a GNU hash table; besides
    # them only rpm's own rpmlib() features.
    local requires name glibc='^(libc\.so\.6|ld-linux-aarch64\.so\.1)\((GLIBC_[0-9.]+)?\)\(64bit\)$'
    requires=$(rpm -qp --requires "$package")
    echo "$requires"
    while IFS= read -r name; do
        [[ $name =~ $glibc || $name == 'rtld(GNU_HASH)' || $name == 'rpmlib('* ]] ||
            fail "the $machine package requires $name"
        if [[ $name == ld-linux-* && $arch != arm64 ]]; then
            fail "the $machine package requires AArch64's loader: $name"
        fi
    done <<<"$requires"
    grep -qxF "libc.so.6(${glibc_base[$arch]})(64bit)" <<<"$requires" ||
        fail "the $machine package does not require libc.so.6(${glibc_base[$arch]})(64bit)"

    echo "-- rpmlint $(rpmlint --version), $machine"
    # What packaging/rpmlint.toml settles, each setting and filter with its reason,
    # is listed but does not fail; any error or warning left does.
    echo "without packaging/rpmlint.toml:"
    rpmlint "$package" 2>&1 | grep -E '^task2b\.' || true
    local report
    report=$(rpmlint --config packaging/rpmlint.toml "$package" 2>&1) ||
        fail "rpmlint reports an error on $package:"$'\n'"$report"
    grep -q ' 0 errors, 0 warnings' <<<"$report" ||
        fail "rpmlint reports a warning on $package:"$'\n'"$report"
    echo "with it: $(grep -o '[0-9]* errors, [0-9]* warnings' <<<"$report")"

    # Installed by rpm itself into a scratch root, as on an RPM system but
    # for the C library, which the root does not have; an aarch64 package is
    # not meant for this machine. rpm -V then checks the installed files
    # against the digests, sizes and modes the header records.
    local root="$scratch/rpm-root-$arch" options=(--nodeps) said
    [[ $arch == amd64 ]] || options+=(--ignorearch)
    # Debian's rpm says on every install that alien is the way to install
    # an RPM package on Debian; only the rest is news.
    said=$(rpm --root "$root" --dbpath /var/lib/rpm -i "${options[@]}" "$package" 2>&1) ||
        fail "rpm would not install $package: $said"
    grep -v -e 'should not be used directly' -e 'you know what you are doing' <<<"$said" || true
    rpm --root "$root" --dbpath /var/lib/rpm -V --nodeps task2b ||
        fail "the files rpm installed from $package do not verify"
    # The same files as the .deb's, byte for byte: so the tool checked there
    # for its hardening and its libraries is the one shipped here.
    local file
    while IFS= read -r file; do
        [[ -d $root$file ]] && continue
        cmp "$root$file" "$scratch/root-$arch$file" ||
            fail "$file differs between the $machine .rpm and the $arch .deb"
    done < <(rpm -qpl "$package")
    check_no_build_path "$root/usr"
    if strings -a "$package" | grep -qF "$PWD"; then
        fail "the header of $package holds the build path $PWD"
    fi
    check_example "$arch" "$root/usr/bin/task2b" "rpm-$arch"
}

# The time every package is dated by: the last commit's, unless given.
source_date_epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
for arch in "${arches[@]}"; do
    check_deb "$arch"
    check_rpm "$arch"
done

echo "-- the packaged tools' output against the amd64 .deb's"
# The same bytes from every one, and again from the arm64 tool on the
# libraries of Debian's arm64 packages, those its Depends name, instead of
# the cross compiler's.
for name in rpm-amd64 deb-arm64 rpm-arm64; do
    cmp "$scratch/run-deb-amd64/output_2b.txt" "$scratch/run-$name/output_2b.txt" ||
        fail "the $name package's tool gives other output than the amd64 .deb's"
done
rm "$scratch/run-deb-arm64/output_2b.txt"
(cd "$scratch/run-deb-arm64" && qemu-aarch64 -L / "$scratch/root-arm64/usr/bin/task2b" </dev/null) ||
    fail "the arm64 tool failed on Debian's arm64 libraries"
cmp "$scratch/run-deb-amd64/output_2b.txt" "$scratch/run-deb-arm64/output_2b.txt" ||
    fail "on Debian's arm64 libraries the arm64 tool's output differs from the amd64 tool's"
echo "-- the same packages, built again in another directory"
# The same commit in another directory, with another umask, time zone and
# locale, built minutes later, must give the same bytes.
second="$scratch/second/task2b"
clone_tree "$second"
(
    cd "$second"
    umask 0002
    export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8
    for preset in release:deb:rpm release-arm64:deb-arm64:rpm-arm64; do
        IFS=: read -r configure deb rpm <<<"$preset"
        cmake --preset "$configure" -DBUILD_TESTING=OFF >/dev/null
        cmake --build --preset "$configure" >/dev/null
        cpack --preset "$deb" >/dev/null
        cpack --preset "$rpm" >/dev/null
    done
)
for arch in "${arches[@]}"; do
    for package in "${build[$arch]}/task2b_${version}-1_$arch.deb" \
        "${build[$arch]}/task2b-${version}-1.${rpm_arch[$arch]}.rpm"; do
        second_package="$second/$package"
        [[ -f $second_package ]] || fail "the second build made no $package"
        sha256sum "$package" "$second_package"
        cmp -s "$package" "$second_package" && continue
        if [[ $package == *.deb ]]; then
            diff <(dpkg-deb --contents "$package") <(dpkg-deb --contents "$second_package") || true
            diff <(dpkg-deb --info "$package") <(dpkg-deb --info "$second_package") || true
        else
            diff <(rpm -qplv "$package") <(rpm -qplv "$second_package") || true
            diff <(rpm -qpi "$package") <(rpm -qpi "$second_package") || true
        fi
        fail "two builds of the same sources gave different packages: $package"
    done
done
echo "-- package passed"

# SPDX-License-Identifier: MIT
# Sourced by checks/60-package.sh: the checks of the manual, the hardening,
# one architecture's .deb, the build path and the example. They read that
# script's settings (scratch, version, build, runner and the rest).

# check_manual PAGE: the page formats without a single warning, both with
# man's default warnings and with every warning groff has, and shows each
# section.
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

# check_packaged_hardening ARCH TOOL: hardening-check passes the packaged
# tool on every line but two, which neither this tool nor Debian 12 can
# pass, and which check_hardening (.ci/lib.sh) checks another way:
# - "Fortify Source functions" looks for glibc's checked calls (__read_chk
#   and the like). The tool reads and writes only its two fixed buffers, in
#   sizes the compiler proves to fit them, so _FORTIFY_SOURCE has no check
#   left to make at run time and keeps the plain calls: the line says "no,
#   only unprotected functions found" with the flag as without it. The
#   configure step must list the flag.
# - "Control flow integrity" wants the x86 IBT and SHSTK note on the binary,
#   which the start files keep off it; on arm64 hardening-check knows no
#   note at all. The tool's own object must carry its architecture's note.
# "Stack clash protection: unknown" is no failure: the probe loop it looks
# for comes only with frames of several pages, which the tool does not
# have, and on arm64 it cannot disassemble at all (objdump says so).
check_packaged_hardening() {
    local arch=$1 tool=$2 report
    report=$(hardening-check --nofortify --nocfprotection "$tool" 2>&1) ||
        fail "hardening-check fails the packaged $arch tool:"$'\n'"$report"
    echo "$report"
    check_hardening "$arch" "$scratch/${deb_workflow[$arch]}.log" "${build[$arch]}"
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
    check_packaged_hardening "$arch" "$tool"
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


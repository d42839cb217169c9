# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced first by .ci/run and by every script in .ci/checks, so that each
# check runs alone (bash .ci/checks/NN-name.sh) as it runs from .ci/run:
# strict mode, the top of the tree as working directory, need_packages,
# fail, a scratch directory removed on exit, and check_hardening.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# need_packages PKG...: installs the Debian packages named that are not
# installed yet (as root; a check run by another user stops here, naming
# them). A name ending in :arm64 first adds that architecture to dpkg, so
# that the update that follows lists its packages.
need_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' ||
            missing+=("$pkg")
    done
    ((${#missing[@]})) || return 0
    ((EUID == 0)) || fail "install first: ${missing[*]}"
    if [[ " ${missing[*]}" == *:arm64* ]] &&
        ! dpkg --print-foreign-architectures | grep -qx arm64; then
        dpkg --add-architecture arm64
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# fail MESSAGE: says which check failed and why, and stops it.
check_name=$(basename "$0" .sh)
fail() {
    echo "${check_name#[0-9][0-9]-}: $*" >&2
    exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The flags each architecture's build must have found its compiler to take,
# as its configure step lists them, and the GNU property note of code
# compiled with -fcf-protection, or with -mbranch-protection=standard.
declare -A hardening_flags=(
    [amd64]='-fstack-protector-strong -fstack-clash-protection -fcf-protection -D_FORTIFY_SOURCE=2 PIE -Wl,-z,relro -Wl,-z,now'
    [arm64]='-fstack-protector-strong -fstack-clash-protection -mbranch-protection=standard -D_FORTIFY_SOURCE=2 PIE -Wl,-z,relro -Wl,-z,now')
declare -A cf_note=([amd64]='x86 feature: IBT, SHSTK' [arm64]='AArch64 feature: BTI, PAC')

# check_hardening ARCH LOG BUILD [musl]: what no reading of the linked tool
# can show. The configure output in LOG lists every hardening flag, and the
# tool's own object in BUILD carries its architecture's control-flow note:
# the linker gives the binary a note only when every object linked into it
# has one, and Debian 12's start files (glibc's Scrt1.o, crti.o, crtn.o; on
# arm64 gcc's crtbeginS.o and crtendS.o too) and musl's libc.a have none.
# musl has no fortified calls, so a build on it is not asked for
# _FORTIFY_SOURCE.
check_hardening() {
    local arch=$1 log=$2 build=$3 line flag
    line=$(grep -m1 'Hardening the tool with:' "$log") ||
        fail "the $arch build in $build did not say how it hardens the tool"
    for flag in ${hardening_flags[$arch]}; do
        [[ $flag == -D_FORTIFY_SOURCE=* && ${4:-} == musl ]] && continue
        [[ " $line " == *" $flag "* ]] ||
            fail "the $arch build in $build did not harden the tool with $flag: $line"
    done
    readelf --notes "$build/CMakeFiles/task2b.dir/task2b.cpp.o" |
        grep -qF "${cf_note[$arch]}" ||
        fail "the $arch tool's code in $build has no '${cf_note[$arch]}' note"
}

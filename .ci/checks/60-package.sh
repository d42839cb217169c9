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
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=../clone-tree.sh
source .ci/clone-tree.sh
# shellcheck source=../package-deb.sh
source .ci/package-deb.sh
# shellcheck source=../package-rpm.sh
source .ci/package-rpm.sh

# dpkg-shlibdeps takes the arm64 package's Depends
# from Debian's arm64 libraries, installed beside the native ones.
need_packages g++ cmake make libgtest-dev dpkg-dev file binutils man-db groff-base \
    git lintian devscripts g++-aarch64-linux-gnu qemu-user libc6:arm64 rpm rpmlint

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

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
[[ -n $version ]] || fail "no project version in build/release/CMakeCache.txt"
check_manual "$scratch/stage/usr/share/man/man1/task2b.1.gz"
echo "-- manual renders without warnings"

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
build_packages() {
    local preset configure deb rpm
    for preset in release:deb:rpm release-arm64:deb-arm64:rpm-arm64; do
        IFS=: read -r configure deb rpm <<<"$preset"
        cmake --preset "$configure" -DBUILD_TESTING=OFF >/dev/null
        cmake --build --preset "$configure" >/dev/null
        cpack --preset "$deb" >/dev/null
        cpack --preset "$rpm" >/dev/null
    done
}
build_elsewhere "$second" 0002 build_packages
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

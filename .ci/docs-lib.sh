# SPDX-License-Identifier: MIT
# Sourced by the checks of the documentation (checks/6[4-8]-docs-*.sh),
# after lib.sh: the version, the files the workflows write, and what counts
# as the name of one in README.md and doc/*.md.

need_packages git g++ cmake make

version=$(sed -n 's/^project(task2b VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in CMakeLists.txt's project()"
echo "-- version $version"

# The files the documentation may tell a user to install or inspect, one a
# line: the path, with @VERSION@ for the version, and the command that
# writes it. A new artefact is one more line here.
# shellcheck disable=SC2016 # $scratch is expanded when the command runs
artefacts='
build/release/task2b_@VERSION@-1_amd64.deb              cmake --workflow --preset package
build/release-arm64/task2b_@VERSION@-1_arm64.deb        cmake --workflow --preset package-arm64
build/release/task2b-@VERSION@-1.x86_64.rpm             cmake --workflow --preset package-rpm
build/release-arm64/task2b-@VERSION@-1.aarch64.rpm      cmake --workflow --preset package-rpm-arm64
build/release/task2b                                    cmake --workflow --preset package
build/release-arm64/task2b                              cmake --workflow --preset package-arm64
build/release-arm64/CMakeFiles/task2b.dir/task2b.cpp.o  cmake --workflow --preset package-arm64
build/install/install_manifest.txt                      cmake --preset release -B build/install -DBUILD_TESTING=OFF && cmake --build build/install && cmake --install build/install --prefix "$scratch/prefix"
build/install/uninstall.cmake                           cmake --preset release -B build/install -DBUILD_TESTING=OFF
build/install-user/uninstall.cmake                      cmake --preset release -B build/install-user -DBUILD_TESTING=OFF
build/hardened/task2b                                   CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" cmake --preset release -B build/hardened -DBUILD_TESTING=OFF && cmake --build build/hardened --target task2b
build/hardened/CMakeFiles/task2b.dir/task2b.cpp.o       CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" cmake --preset release -B build/hardened -DBUILD_TESTING=OFF && cmake --build build/hardened --target task2b
build/fuzz/fuzz/task2b_fuzz                             cmake --preset fuzz && cmake --build --preset fuzz
build/archives/task2b-@VERSION@-x86_64-linux-musl.tar.gz   cmake --workflow --preset archive
build/archives/task2b-@VERSION@-aarch64-linux-musl.tar.gz  cmake --workflow --preset archive-arm64
build/archives/SHA256SUMS                               cmake --workflow --preset archive
build/static/tests/task2b_tests                         cmake --workflow --preset archive
'
paths=() makers=()
while read -r path maker; do
    [[ -n $path ]] || continue
    paths+=("${path//@VERSION@/$version}")
    makers+=("$maker")
done <<<"$artefacts"

docs=(README.md doc/*.md)
# What counts as a name: a package or archive of the tool, wherever it is
# written (a path, a bare name, in prose or in a command), and a file
# under build/ (its last part has a dot, or starts with task2b; the others
# are directories).
# shellcheck disable=SC2016 # ${version} is a name's text, not expanded
name_chars='A-Za-z0-9_.<>*${}+'
package_re="[/$name_chars-]*task2b[-_][$name_chars-]*\\.(deb|rpm|tar\\.gz|tar\\.xz|zip)"
build_re="build/[/$name_chars-]+"

# matches NAME: the indices of the table's files that NAME stands for.
matches() {
    local name=${1#./} glob i candidate
    # The words the documentation writes for a version are patterns.
    glob=${name//<version>/*}
    glob=${glob//\$\{version\}/*}
    glob=${glob//\$version/*}
    glob=${glob//VERSION/*}
    for i in "${!paths[@]}"; do
        candidate=${paths[i]}
        [[ $name == */* ]] || candidate=${candidate##*/}
        # shellcheck disable=SC2053 # the right side is a pattern
        [[ $candidate == $glob ]] && echo "$i"
    done
    return 0
}


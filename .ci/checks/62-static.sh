#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The static build on musl and its release archives. The archive and
# archive-arm64 workflows build the tool, run the test suite against it
# (AArch64 under qemu-user) and write the archives. Then each archive must
# hold its six files, with their modes, owned by root; its tool must be a
# static PIE (no interpreter, no library needed), hardened as the dynamic
# build is, with its relocated read-only data read-only at run time; it
# must pass the suite, its fault table included, and tidy the example as
# the dynamic build does, on x86-64 in a chroot that holds only the tool
# and its input (and, run again there, only touch the output that holds
# its result), on AArch64 under qemu-user with no libraries to find. SHA256SUMS must check out, and a second build
# elsewhere, with another umask, time zone and locale, must give the same
# bytes.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=../clone-tree.sh
source .ci/clone-tree.sh

need_packages g++ cmake make libgtest-dev musl-dev musl-dev:arm64 g++-aarch64-linux-gnu \
    binutils-aarch64-linux-gnu qemu-user binutils file git strace

declare -A triplet=([amd64]=x86_64-linux-musl [arm64]=aarch64-linux-musl)
declare -A workflow=([amd64]=archive [arm64]=archive-arm64)
declare -A build=([amd64]=build/static [arm64]=build/static-arm64)
declare -A readelf=([amd64]=readelf [arm64]=aarch64-linux-gnu-readelf)

rm -rf build/archives
for arch in amd64 arm64; do
    echo "-- $arch: ${workflow[$arch]}: static build, tests and archive"
    cmake --workflow --preset "${workflow[$arch]}" 2>&1 | tee "$scratch/${workflow[$arch]}.log"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/static/CMakeCache.txt)
[[ -n $version ]] || fail "no project version in build/static/CMakeCache.txt"

# The example's output as the dynamic build gives it, to set each static
# tool against.
cmake --preset release -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset release --target task2b >/dev/null
mkdir "$scratch/dynamic"
cp examples/input_2b.txt "$scratch/dynamic/"
(cd "$scratch/dynamic" && "$OLDPWD/build/release/task2b") || fail "the dynamic tool failed on the example"

# check_static_hardening ARCH TOOL: what hardening-check would say, asked
# of the ELF headers directly: it reads a static PIE as a shared library and
# looks for the stack protector among dynamic symbols, which it has none.
check_static_hardening() {
    local arch=$1 tool=$2 re=${readelf[$1]}
    "$re" --file-header "$tool" | grep -Eq 'Type: +DYN' || fail "the $arch tool is not position-independent"
    "$re" --program-headers "$tool" | grep -q 'GNU_RELRO' || fail "the $arch tool has no RELRO segment"
    "$re" --dynamic "$tool" | grep -q 'Flags: NOW PIE' || fail "the $arch tool is not bound now"
    check_hardening "$arch" "$scratch/${workflow[$arch]}.log" "${build[$arch]}" musl
    # The canary's check is linked in (from musl), so the code calls it.
    grep -q ' T __stack_chk_fail$' <("${re/readelf/nm}" "${build[$arch]}/task2b") ||
        fail "the $arch tool has no stack protector"
}

for arch in amd64 arm64; do
    name="task2b-$version-${triplet[$arch]}"
    archive="build/archives/$name.tar.gz"
    [[ -f $archive ]] || fail "the ${workflow[$arch]} workflow made no $archive"
    echo "-- $archive"
    listing=$(tar --list --verbose --numeric-owner --gzip --file "$archive" |
        awk '{print $1, $2, $NF}')
    want="drwxr-xr-x 0/0 $name/"
    for file in CHANGELOG.md COPYRIGHT.musl LICENSE README.md task2b task2b.1.gz; do
        mode=-rw-r--r--
        [[ $file == task2b ]] && mode=-rwxr-xr-x
        want+=$'\n'"$mode 0/0 $name/$file"
    done
    [[ $listing == "$want" ]] || fail "$archive holds:"$'\n'"$listing"$'\n'"not:"$'\n'"$want"

    unpacked="$scratch/unpacked-$arch"
    mkdir "$unpacked"
    tar --extract --gzip --file "$archive" --directory "$unpacked"
    tool="$unpacked/$name/task2b"
    file "$tool" | grep -q 'static-pie linked, .*stripped' || fail "not a stripped static PIE: $(file "$tool")"
    if "${readelf[$arch]}" --program-headers "$tool" | grep -q 'INTERP'; then
        fail "the $arch tool asks for a program interpreter"
    fi
    if "${readelf[$arch]}" --dynamic "$tool" | grep -q 'NEEDED'; then
        fail "the $arch tool needs a shared library"
    fi
    check_static_hardening "$arch" "${build[$arch]}/task2b"
    grep -q 'Permission is hereby granted' "$unpacked/$name/COPYRIGHT.musl" ||
        fail "COPYRIGHT.musl does not hold musl's licence"
    zgrep -q "task2b $version" "$unpacked/$name/task2b.1.gz" ||
        fail "the archive's manual is not for $version"
    cmp -s "$unpacked/$name/README.md" README.md || fail "the archive's README.md is not this one"
done
(cd build/archives && sha256sum --check --strict SHA256SUMS) || fail "SHA256SUMS does not check out"
[[ $(wc -l <build/archives/SHA256SUMS) == 2 ]] || fail "SHA256SUMS does not list both archives"

echo "-- the x86-64 tool in a root that holds only itself and its input"
root="$scratch/root"
mkdir "$root"
cp "$scratch/unpacked-amd64/task2b-$version-x86_64-linux-musl/task2b" examples/input_2b.txt "$root/"
chroot "$root" /task2b </dev/null || fail "the static tool failed in an empty root"
cmp "$root/output_2b.txt" "$scratch/dynamic/output_2b.txt" ||
    fail "in an empty root the static tool's output differs from the dynamic build's"
[[ -z $(find "$root" -mindepth 1 ! -name task2b ! -name input_2b.txt ! -name output_2b.txt) ]] ||
    fail "the tool left more than its output in the empty root"
# A run over an output that holds the result writes nothing, so no
# file-size limit stops it, in an empty root too.
(ulimit -f 0 && chroot "$root" /task2b </dev/null) ||
    fail "in an empty root the static tool rewrote an output that held its result"
cmp "$root/output_2b.txt" "$scratch/dynamic/output_2b.txt" ||
    fail "in an empty root a re-run changed the output"

echo "-- the x86-64 archive's tool against the suite, the fault table included"
# The static preset's tests ran on build/static/task2b; the archive holds
# its stripped copy, which users run, so the same suite runs on that too.
TASK2B_TOOL="$scratch/unpacked-amd64/task2b-$version-x86_64-linux-musl/task2b" \
    build/static/tests/task2b_tests --gtest_brief=1 ||
    fail "the archive's x86-64 tool fails the suite"

echo "-- the AArch64 tool under qemu-user, with no libraries to find"
run="$scratch/run-arm64"
mkdir "$run"
cp examples/input_2b.txt "$run/"
(cd "$run" && qemu-aarch64 -L "$run" "$scratch/unpacked-arm64/task2b-$version-aarch64-linux-musl/task2b" </dev/null) ||
    fail "the static AArch64 tool failed"
cmp "$run/output_2b.txt" "$scratch/dynamic/output_2b.txt" ||
    fail "the static AArch64 tool's output differs from the dynamic build's"

echo "-- the relocated read-only data is read-only at run time"
# The tool waits on a FIFO for its input, so its mappings can be read; the
# page that holds the start of PT_GNU_RELRO must not be writable.
relro=$(readelf --program-headers --wide build/static/task2b | awk '$1 == "GNU_RELRO" {print $3}')
[[ -n $relro ]] || fail "no GNU_RELRO segment in build/static/task2b"
fifo_dir="$scratch/fifo"
mkdir "$fifo_dir"
mkfifo "$fifo_dir/input_2b.txt"
(cd "$fifo_dir" && exec "$OLDPWD/build/static/task2b") &
pid=$!
for _ in $(seq 100); do
    grep -q 'output_2b.txt' <(ls -l "/proc/$pid/fd" 2>/dev/null) && break
    sleep 0.05
done
maps=$(cat "/proc/$pid/maps")
echo "x" >"$fifo_dir/input_2b.txt"
wait "$pid" || fail "the static tool failed on a FIFO"
# The tool's first mapping, of its file from offset 0, is where it lies.
base=$(awk -v tool="$(realpath build/static/task2b)" '$6 == tool && $3 == "00000000" {sub(/-.*/, "", $1); print $1; exit}' <<<"$maps")
[[ -n $base ]] || fail "no mapping of the tool's file:"$'\n'"$maps"
page=$(getconf PAGESIZE)
at=$(((0x$base + relro) / page * page))
perms=""
while read -r range perm _; do
    if (((16#${range%-*}) <= at && at < (16#${range#*-}))); then perms=$perm; fi
done <<<"$maps"
[[ $perms == r--p ]] || fail "the RELRO page is mapped '$perms', not read-only:"$'\n'"$maps"

echo "-- the same archives, built again in another directory"
second="$scratch/second/task2b"
build_archives() {
    local preset
    for preset in static static-arm64; do
        cmake --preset "$preset" -DBUILD_TESTING=OFF >/dev/null
        cmake --build --preset "$preset" --target archive >/dev/null
    done
}
build_elsewhere "$second" 0077 build_archives
cmp build/archives/SHA256SUMS "$second/build/archives/SHA256SUMS" || {
    diff <(tar -tvzf "build/archives/task2b-$version-x86_64-linux-musl.tar.gz") \
        <(tar -tvzf "$second/build/archives/task2b-$version-x86_64-linux-musl.tar.gz") || true
    fail "two builds of the same sources gave different archives"
}
echo "-- static passed"

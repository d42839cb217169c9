#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The install and removal blocks of README.md and doc/building.md run as
# printed, in a fresh clone, in every order the README allows, by a user
# without root whose HOME is a scratch directory, with `sudo` as root; each
# removal takes what its install put there and nothing of another's
# (.ci/install_orders.py says how it is judged). Then the commands of
# doc/many-directories.md run over a small tree.
#
# The system-wide installs go into /usr, /usr/local and /var overlaid in a
# private mount namespace, and the user exists there alone, so the machine
# is left as it was. Where no namespace can be made, CI (CI=true) runs it
# all on the machine itself.
#
# The .deb and the archive made by 60-package.sh and 62-static.sh are
# copied into the clone when they are there, and their workflows are not
# run again. TASK2B_DOCS_REV=REV runs the blocks of that commit instead, as
# the commit of this check showed on 1.7.1.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=../docs-lib.sh
source .ci/docs-lib.sh
# shellcheck source=../clone-tree.sh
source .ci/clone-tree.sh
need_packages python3 sudo parallel util-linux libgtest-dev dpkg-dev file musl-dev

python3 -m unittest discover -s .ci/tests

clone="$scratch/clone"
made=()
if [[ -n ${TASK2B_DOCS_REV:-} ]]; then
    echo "-- the blocks of $TASK2B_DOCS_REV"
    git clone --quiet --no-local . "$clone"
    git -C "$clone" checkout --quiet --detach "$TASK2B_DOCS_REV"
    # The archive, which a README before this check's told only in words
    # how to make.
    (cd "$clone" && cmake --preset static -DBUILD_TESTING=OFF >/dev/null &&
        cmake --build --preset static --target archive >/dev/null)
else
    echo "-- a fresh clone; what is not committed yet is copied over it"
    clone_tree "$clone"
    deb="build/release/task2b_${version}-1_amd64.deb"
    if [[ -f $deb ]]; then
        mkdir -p "$clone/build/release" && cp "$deb" "$clone/build/release/" && made+=(package)
    fi
    archive="build/archives/task2b-$version-x86_64-linux-musl.tar.gz"
    if [[ -f $archive && -f build/archives/SHA256SUMS ]]; then
        mkdir -p "$clone/build/archives" && cp "$archive" build/archives/SHA256SUMS "$clone/build/archives/" &&
            made+=(archive)
    fi
fi

user=task2b-reader
home="$scratch/home"
# A user's HOME as a desktop has it: ~/.local/share is there, ~/.local/bin not.
mkdir -p "$home/.local/share"
chmod 0755 "$scratch"
made_list=$(IFS=,; echo "${made[*]:-}")
run_orders() {
    grep -q "^$user:" /etc/passwd || useradd --no-create-home --home-dir "$home" --shell /bin/bash "$user"
    echo "$user ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/task2b-reader
    chown -R "$user:$user" "$clone" "$home"
    python3 .ci/install_orders.py "$clone" "$user" "$home" "--made=$made_list" "$@"
}

# In the namespace: /usr and /var overlaid, and the user in copies of
# /etc's files bound over them.
# shellcheck disable=SC2016 # expanded by the shell in the namespace
namespace='
set -euo pipefail
for dir in usr var; do
    mkdir -p "$scratch/overlay/$dir/upper" "$scratch/overlay/$dir/work"
    mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$scratch/overlay/$dir/upper,workdir=$scratch/overlay/$dir/work" "/$dir"
done
mkdir -p "$scratch/etc/sudoers.d"
for file in passwd group shadow; do
    cp -p "/etc/$file" "$scratch/etc/$file"
done
# useradd would rename a new file over the bound one, which a mount forbids.
id=64321
while getent passwd "$id" >/dev/null || getent group "$id" >/dev/null; do id=$((id + 1)); done
echo "$user:x:$id:$id::$home:/bin/bash" >>"$scratch/etc/passwd"
echo "$user:x:$id:" >>"$scratch/etc/group"
echo "$user:!:19000::::::" >>"$scratch/etc/shadow"
for file in passwd group shadow; do
    mount --bind "$scratch/etc/$file" "/etc/$file"
done
cp -p /etc/sudoers.d/* "$scratch/etc/sudoers.d/" 2>/dev/null || true
mount --bind "$scratch/etc/sudoers.d" /etc/sudoers.d
run_orders "$@"
'
export scratch clone home user made_list check_name
export -f run_orders fail
if unshare --mount --propagation private true 2>/dev/null; then
    status=0
    unshare --mount --propagation private bash -c "$namespace" namespace "$@" || status=$?
elif [[ ${CI:-} == true ]]; then
    echo "(no mount namespace here: as CI, installing on this machine itself)"
    status=0
    run_orders "$@" || status=$?
else
    fail "no mount namespace can be made here, so the installs would change this machine: run it as CI (CI=true)"
fi
((status == 0)) || fail "a block failed, or a removal took what it should not have (above)"
echo "-- docs: install and removal blocks passed"

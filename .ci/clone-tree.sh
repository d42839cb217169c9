# SPDX-License-Identifier: MIT
# Sourced by the checks that build or run from a clone of their own.
# clone_tree DEST: this commit cloned into DEST, with what is not committed
# yet copied over it, so that a local run checks the tree as it is.
clone_tree() {
    git clone --quiet --no-local . "$1"
    git -C "$1" checkout --quiet --detach "$(git rev-parse HEAD)"
    { git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -; } |
        tar -xf - -C "$1"
}

# build_elsewhere DEST UMASK COMMAND...: this tree cloned into DEST, and
# COMMAND run there with umask UMASK, another time zone and another locale,
# as a second build, minutes later, whose outputs must be the same bytes.
build_elsewhere() {
    local dest=$1 mask=$2
    shift 2
    clone_tree "$dest"
    (
        cd "$dest"
        umask "$mask"
        export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8
        "$@"
    )
}

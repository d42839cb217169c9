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

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every line of README.md and doc/*.md that installs the tool with apt,
# apt-get, dnf, zypper or yum, this system's or another's, names a package
# file.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=../docs-lib.sh
source .ci/docs-lib.sh
# Every command that installs the tool with apt, dnf, zypper or yum names
# its package file: the lines of the fenced blocks, and the inline code of
# the text, which may run over a line end, so the text is read as one line.
# A command installs the tool when its first package is a file or task2b;
# the others install what a build needs.
install_re='(apt|apt-get|dnf|zypper|yum) +install( +-[-a-z]+)* +[^ `]*(/|task2b)'
while IFS= read -r command; do
    [[ $command =~ $package_re ]] || fail "an install command names no package: $command"
    echo "   $command"
done < <(
    for doc in "${docs[@]}"; do
        python3 .ci/docs.py fenced "$doc" | grep -E "(^|[ ;&|(])$install_re" || true
        python3 .ci/docs.py prose "$doc" | tr '\n' ' ' |
            grep -oE "\`[^\`]*${install_re}[^\`]*\`" || true
    done
)
echo "-- docs: install lines passed"

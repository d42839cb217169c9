#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's Quick start, exactly as printed, runs in a fresh clone and
# prints what the README's example shows, and the example's commands, run
# there next, print what it shows.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=../docs-lib.sh
source .ci/docs-lib.sh
# shellcheck source=../clone-tree.sh
source .ci/clone-tree.sh

# The section's first ```sh block, and its first plain ``` block: the example.
quick_start=$(python3 .ci/docs.py section README.md 'Quick start' sh) || fail "README.md's Quick start has no sh block"
example=$(python3 .ci/docs.py section README.md 'Quick start' plain) || fail "README.md's Quick start has no example"
example_commands=$(sed -n 's/^\$ //p' <<<"$example")
example_output=$(grep -v '^\$ ' <<<"$example")
# What the example shows the last command, `cat -A output_2b.txt`, print.
tidied=$(awk '/^\$ / {out = ""; next} {out = out $0 "\n"} END {printf "%s", out}' <<<"$example")
[[ $(tail -n 1 <<<"$example_commands") == 'cat -A output_2b.txt' ]] ||
    fail "the example does not end with cat -A output_2b.txt"

echo "-- a fresh clone; what is not committed yet is copied over it"
clone="$scratch/clone"
clone_tree "$clone"

echo "-- the Quick start, as printed:"
echo "$quick_start"
status=0
(cd "$clone" && bash -e -o pipefail -c "$quick_start") >"$scratch/quick.log" 2>&1 || status=$?
cat "$scratch/quick.log"
((status == 0)) || fail "the Quick start failed (status $status)"
lines=$(printf '%s\n' "$tidied" | wc -l)
diff <(printf '%s\n' "$tidied") <(tail -n "$lines" "$scratch/quick.log") ||
    fail "the Quick start did not end by printing what the README's example shows (diff above: README, then run)"

echo "-- the example's commands, run next in the clone:"
echo "$example_commands"
rm -f "$clone/examples/output_2b.txt"
(cd "$clone" && bash -e -o pipefail -c "$example_commands") >"$scratch/example.out" 2>&1 ||
    { cat "$scratch/example.out"; fail "the example's commands failed"; }
diff <(printf '%s\n' "$example_output") "$scratch/example.out" ||
    fail "the example's commands printed other than the README shows (diff above: README, then run)"
echo "-- docs: Quick start passed"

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

section() { # the lines of README.md's section "## $1"
    awk -v title="## $1" '$0 == title {on = 1; next} on && /^## / {exit} on' README.md
}
quick=$(section 'Quick start')
[[ -n $quick ]] || fail "README.md has no section 'Quick start'"
# The first ```sh block, and the first plain ``` block: the example.
block() { # sh|plain: the lines of the first such block of the section
    awk -v kind="$1" '
        /^```/ && !inside {inside = 1; here = ($0 == "```sh") ? "sh" : ($0 == "```") ? "plain" : ""; next}
        /^```/ && inside {inside = 0; if (here == kind) exit; next}
        inside && here == kind' <<<"$quick"
}
quick_start=$(block sh)
example=$(block plain)
[[ -n $quick_start ]] || fail "the Quick start has no sh block"
[[ -n $example ]] || fail "the Quick start has no example block"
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

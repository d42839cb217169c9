#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the coverage-guided fuzzer from the seed corpus for a bounded time.
# A finding (a crash, a difference from the model, a sanitizer report, a
# leak, a timeout) makes libFuzzer exit non-zero and fails the check.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
need_packages clang-14 libclang-rt-14-dev

# Every target is built with clang, so its warnings are checked too.
cmake --preset fuzz
cmake --build --preset fuzz

out=build/fuzz/fuzz-run
rm -rf "$out"
mkdir -p "$out/corpus" "$out/artifacts"
status=0
build/fuzz/fuzz/task2b_fuzz -max_total_time="${FUZZ_SECONDS:-60}" \
    -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -dict=fuzz/tidy.dict \
    -artifact_prefix="$out/artifacts/" "$out/corpus" fuzz/corpus || status=$?
if ((status != 0)) || [[ -n "$(ls -A "$out/artifacts")" ]]; then
    echo "fuzzer finding (status $status):"
    for artifact in "$out"/artifacts/*; do
        echo "== $artifact"
        od -c "$artifact" | head -40
    done
    exit 1
fi
echo "fuzzer: no finding; $(ls "$out/corpus" | wc -l) new corpus inputs"

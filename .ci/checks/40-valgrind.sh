#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test suite, but for the large streams, with every run of the tool
# under valgrind memcheck: an error makes the tool exit 99, which no test
# expects. Then the fuzz corpus through every kernel under memcheck too,
# for the kernels' own reads and writes.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
need_packages g++ cmake make libgtest-dev valgrind
cmake --workflow --preset valgrind
valgrind --quiet --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite \
    build/dev/fuzz/task2b_fuzz_replay fuzz/corpus

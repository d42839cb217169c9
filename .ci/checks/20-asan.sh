#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite, but for the large streams, built with
# AddressSanitizer and UndefinedBehaviorSanitizer: the tests and the tool
# they run are both instrumented, and any report fails its test.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
need_packages g++ cmake make libgtest-dev
cmake --workflow --preset asan

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds for AArch64 and runs the test suite, but for the large
# streams, under qemu-user: the tests, and the tool they run, execute as
# ARM code, so each kernel meant for that processor is tested on it.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
need_packages cmake make libgtest-dev g++-aarch64-linux-gnu qemu-user
cmake --workflow --preset aarch64

#!/usr/bin/env bash
# The test suite, but for the large streams, with every run of the tool
# under valgrind memcheck: an error makes the tool exit 99, which no test
# expects.
set -euo pipefail
cd "$(dirname "$0")/../.."
need_packages g++ cmake make libgtest-dev valgrind
cmake --workflow --preset valgrind

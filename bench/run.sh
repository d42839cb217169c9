#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark: bench/benchlib/run.py says what it measures and how.
#   bench/run.sh [--runs N] [--batch N] [--quick] [--record] [--baseline BIN] [--only SECTION,...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}" exec python3 -m benchlib.run "$@"

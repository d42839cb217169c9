#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per input byte: bench/benchlib/counts.py says how.
#   bench/instructions.sh [--quick] [--check]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}" exec python3 -m benchlib.counts "$@"

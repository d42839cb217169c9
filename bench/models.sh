#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Figures from models of processors: bench/benchlib/models.py says which.
#   bench/models.sh [--quick] [--tool PATH] [--regions DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}" exec python3 -m benchlib.models "$@"

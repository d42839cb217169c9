#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# No figure of README.md or doc/*.md is stale: every generated
# block is as bench/figures.py renders it from bench/results, and every
# inline figure is the one recorded there (bench/benchlib/docs.py).
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
need_packages python3
python3 bench/figures.py --check
echo "-- figures: none stale"

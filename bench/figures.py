#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The documents' generated figures from bench/results: benchlib/docs.py."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import docs  # noqa: E402

sys.exit(docs.main())

# SPDX-License-Identifier: MIT
"""The static build on musl, each measurement in a module of its own: its
start against the dynamic build's and true's (static_start.py), its
AArch64 build's empty run (static_aarch64.py), the batch of small
directories run the way scripts run the tool, `find -execdir`
(find_batch.py), and a re-run over an existing output, on tmpfs and on
the disk (rerun.py).

A baseline (--baseline BIN, another version's static build) joins the
batch and the re-runs, so that two builds are set side by side in one run.
"""
from . import find_batch, rerun, startup, static_aarch64, static_start


def measure(b):
    pin = ["taskset", "-c", str(b.one_cpu)] if b.one_cpu is not None else []
    if "startup" not in b.sections:
        startup.inputs(b)
    static_start.direct(b, pin)
    static_aarch64.aarch64_empty(b)
    find_batch.measure(b)
    rerun.measure(b)

# SPDX-License-Identifier: MIT
"""The batch of small directories run the way scripts run the tool:
`find -execdir` over directories of 4 KiB inputs whose outputs are there
already, on tmpfs and on the disk, for each build (Bench.builds), the
builds taking turns to go first; per directory, medians of the rounds.
Its figures are execdir_*, apart from the batch of tools at once
(large.batch, batch_*).
"""
import filecmp
import os
import shutil
import tempfile
import time

from . import machine, proc, stats

# The targets of each build against the same build of the baseline
# version, over unchanged outputs, (build, baseline, file system): limit.
EXECDIR_VS_BASELINE = {("static", "baseline", "disk"): 0.78, ("static", "baseline", "tmpfs"): 0.85,
                       ("release", "baseline_release", "tmpfs"): 0.95}


def tree(b, base, dirs):
    """A tree of DIRS directories of 4 KiB inputs under BASE, each with
    its output there already."""
    top = tempfile.mkdtemp(prefix="task2b-tree.", dir=base)
    for i in range(dirs):
        proc.run_dir(os.path.join(top, "d%d" % i), b.path("start-4k", "input_2b.txt"))
    proc.run(["find", top, "-name", "input_2b.txt", "-execdir", b.tool, ";"])
    return top


def measure(b):
    """find -execdir over directories whose outputs are there already, on
    tmpfs and on the disk; per directory, medians of the rounds, the
    builds taking turns to go first."""
    dirs = 100 if b.quick else 2000
    bins = b.builds()
    per_dir = {}
    for fs in ("tmpfs", "disk"):
        top = tree(b, b.work if fs == "tmpfs" else b.disk(), dirs)
        times = {n: [] for n in bins}
        for r in range(b.runs):
            for n in stats.interleaved(list(bins), r):
                t0 = time.perf_counter()
                proc.run(["find", top, "-name", "input_2b.txt", "-execdir", bins[n], ";"])
                times[n].append((time.perf_counter() - t0) * 1e6 / dirs)
        if not filecmp.cmp(os.path.join(top, "d0", "output_2b.txt"), b.path("start-4k", "tool.out"), shallow=False):
            proc.fail("the batch of small directories gave another output")
        kind = machine.filesystem_of(top)
        shutil.rmtree(top)
        us = {n: stats.median(t) for n, t in times.items()}
        per_dir[fs] = us
        print("  find -execdir over %d directories of 4 KiB, their outputs there already, on %s (%s): %s; "
              "static / dynamic %s" % (dirs, fs, kind, ", ".join("%s %.1f us" % (n, us[n]) for n in bins),
                                      stats.fmt(stats.ratio(us["static"], us["release"]), 2)))
        b.figure("execdir_us.dynamic." + fs, "%.1f" % us["release"])
        b.figure("execdir_us.static." + fs, "%.1f" % us["static"])
        b.figure("execdir_static_dynamic." + fs, stats.fmt(stats.ratio(us["static"], us["release"]), 2))
        for build, base in (("static", "baseline"), ("release", "baseline_release")):
            if base not in bins:
                continue
            b.figure("execdir_us.%s.%s" % (base, fs), "%.1f" % us[base])
            # Paired by round: the host's drift moves both alike.
            paired = [s / o for s, o in zip(times[build], times[base])]
            b.figure("execdir_%s_baseline.unchanged.%s" % (build, fs), "%.3f" % stats.median(paired))
            limit = EXECDIR_VS_BASELINE.get((build, base, fs))
            if limit and not b.quick:
                print("  %s / %s over unchanged outputs on %s <= %s: %s"
                      % (build, base, fs, limit, stats.say(stats.between_samples(paired, "<=", limit))))
    return per_dir

# SPDX-License-Identifier: MIT
"""A re-run: one 4 KiB run whose output is there already, holding its
result (unchanged) or something else (changed), on tmpfs and on the disk,
for each build (Bench.builds), in rounds as static_start.py's."""
import filecmp
import os
import shutil
import subprocess
import tempfile

from . import proc, startup, stats

# The target of a build that leaves an unchanged output alone: its re-run
# over an unchanged output on the disk against the same on tmpfs.
RERUN_DISK_TMPFS = 1.15


def measure(b):
    """One 4 KiB run whose output already holds its result (unchanged)
    or holds something else (changed), on tmpfs and on the disk, for each
    build: hyperfine -N, rounds as in direct()."""
    rounds = 2 if b.quick else 5
    runs, warmup = (20, 3) if b.quick else (200, 10)
    bins = b.builds()
    ms = {}
    for fs in ("tmpfs", "disk"):
        d = tempfile.mkdtemp(prefix="task2b-rerun.", dir=b.work if fs == "tmpfs" else b.disk())
        proc.run_dir(d, b.path("start-4k", "input_2b.txt"))
        shutil.copy(b.path("start-4k", "tool.out"), os.path.join(d, "good.out"))
        shutil.copy(b.path("start-4k", "tool.out"), os.path.join(d, "output_2b.txt"))
        with open(os.path.join(d, "stale.out"), "wb") as f:
            f.write(b"an output of another input \n")
        # An unchanged output is the one the last run left; a changed one is
        # put back before each run.
        for state, prepare in (("unchanged", "true"), ("changed", "cp stale.out output_2b.txt")):
            per = {n: [] for n in bins}
            for r in range(rounds):
                order = stats.interleaved(list(bins), r)
                args = ["hyperfine", "-N", "--runs", str(runs // rounds), "--warmup", str(warmup),
                        "--export-json", os.path.join(b.work, "rerun.json")]
                for n in order:
                    args += ["--prepare", prepare, "-n", n, bins[n]]
                with open(b.path("rerun.log"), "wb") as log:
                    if subprocess.call(args, cwd=d, stdout=log, stderr=subprocess.STDOUT) != 0:
                        proc.fail("hyperfine on the re-run, %s, %s" % (state, fs))
                with open(os.path.join(b.work, "rerun.json"), encoding="utf-8") as f:
                    got = startup.parse_hyperfine(f.read())
                for n in bins:
                    per[n].append(stats.median(got[n]))
            if not filecmp.cmp(os.path.join(d, "output_2b.txt"), os.path.join(d, "good.out"), shallow=False):
                proc.fail("the re-run over a %s output gave another output on %s" % (state, fs))
            for n in bins:
                ms[n, state, fs] = stats.median(per[n])
        shutil.rmtree(d)
    print("  a re-run on 4 KiB over an existing output, hyperfine -N, %d rounds of %d runs, ms:" % (rounds, runs // rounds))
    for n in bins:
        print("    %-9s %s" % (n, ", ".join("%s %s %.3f" % (s, fs, ms[n, s, fs])
                                            for s in ("unchanged", "changed") for fs in ("tmpfs", "disk"))))
        for s in ("unchanged", "changed"):
            for fs in ("tmpfs", "disk"):
                b.figure("rerun_ms.%s.%s.%s" % (n, s, fs), "%.3f" % ms[n, s, fs])
            b.figure("rerun_disk_tmpfs.%s.%s" % (n, s), "%.2f" % (ms[n, s, "disk"] / ms[n, s, "tmpfs"]))
    if not b.quick:
        r = ms["static", "unchanged", "disk"] / ms["static", "unchanged", "tmpfs"]
        print("  the static build's unchanged re-run, disk / tmpfs, %.2f <= %s: %s"
              % (r, RERUN_DISK_TMPFS, stats.against_limit(round(r, 2), "<=", RERUN_DISK_TMPFS)))

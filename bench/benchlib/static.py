# SPDX-License-Identifier: MIT
"""The static build on musl: its start against the dynamic build's and
true's, its AArch64 build's empty run, the batch of small directories run
the way scripts run the tool (`find -execdir`), and a re-run over an
existing output, on tmpfs and on the disk.

Each program is started directly, with no shell, on one processor, as a
script's `find -execdir` starts it. hyperfine runs one command's runs
before the next one's, and a shared host drifts by more than the
difference sought over a few hundred of them, so the runs are split into
rounds, the commands in another order each round: a figure is the median
of its rounds' medians, a ratio the median of the rounds' ratios.

A baseline (--baseline BIN, another version's static build) joins the
batch and the re-runs, so that two builds are set side by side in one run.
"""
import filecmp
import os
import shutil
import subprocess
import tempfile
import time

from . import machine, proc, startup, stats

# The targets of a build that leaves an unchanged output alone: its batch
# over unchanged outputs on the disk against the baseline's, and its
# re-run over an unchanged output on the disk against the same on tmpfs.
BATCH_VS_BASELINE = 0.78
RERUN_DISK_TMPFS = 1.15


def direct(b, pin):
    rounds = 2 if b.quick else 5
    runs, warmup = (20, 3) if b.quick else (300, 20)
    cmds = {"dynamic": b.tool, "static": b.static_tool, "true": "true", "cat": "cat input_2b.txt"}
    names = list(cmds)
    ms, ratios = {}, {}
    for size, _, _ in startup.SIZES:
        d = b.path("start-" + size)
        proc.run([b.static_tool], cwd=d)
        if not filecmp.cmp(os.path.join(d, "output_2b.txt"), os.path.join(d, "tool.out"), shallow=False):
            proc.fail("the static and the dynamic builds disagree on the start-up input of " + size)
        per = {c: [] for c in names}
        ratios[size] = []
        for r in range(rounds):
            got = startup.hyperfine(b, d, runs // rounds, warmup,
                                    [(c, cmds[c]) for c in stats.interleaved(names, r)], b.path("direct.log"), pin)
            m = {c: stats.median(t) for c, t in got.items()}
            for c in names:
                per[c].append(m[c])
            ratios[size].append(m["static"] / m["dynamic"])
        ms[size] = {c: stats.median(v) for c, v in per.items()}
    print("\nthe static build's start: hyperfine -N, each started directly%s; %d rounds of %d runs after %d "
          "warm-ups, medians of the rounds' medians, ms" % (" on processor %s" % b.one_cpu if pin else "",
                                                           rounds, runs // rounds, warmup))
    print("%-8s %8s %8s %8s %8s   %s" % ("input", "dynamic", "static", "true", "cat", "static / dynamic"))
    for size, _, text in startup.SIZES:
        m = ms[size]
        ratio = "%.2f" % stats.median(ratios[size])
        print("%-8s %8.3f %8.3f %8.3f %8.3f   %s" % (text, m["dynamic"], m["static"], m["true"], m["cat"], ratio))
        for c in ("dynamic", "static", "true"):
            b.figure("direct_ms.%s.%s" % (c, size), "%.3f" % m[c])
        b.figure("direct_static_dynamic." + size, ratio)


def aarch64_empty(b):
    """The static AArch64 build's empty run, by qemu-user's count."""
    arm = b.build + "-static-aarch64"
    ok = (shutil.which("aarch64-linux-gnu-g++") and shutil.which("qemu-aarch64") and
          proc.cmake_build(b.root, arm, ["task2b"], [
              "-DTASK2B_STATIC_MUSL=ON",
              "-DCMAKE_TOOLCHAIN_FILE=%s/cmake/aarch64-cross.cmake" % b.root],
              log=b.path("static-aarch64-configure.log")))
    if not ok:
        print("  the static AArch64 build: skipped (it needs g++-aarch64-linux-gnu, qemu-user and musl-dev:arm64)")
        return
    d = b.path("start-empty")
    shutil.copy(os.path.join(arm, "task2b"), os.path.join(d, "task2b"))
    proc.remove(os.path.join(d, "output_2b.txt"))
    n = startup.counts.arm_count(["./task2b"], d)
    os.remove(os.path.join(d, "task2b"))
    print("  the static AArch64 build's empty run: %d instructions (qemu-user)" % n)
    b.figure("startup_instr.static_aarch64.empty", "%d" % n)


def disk_base(b):
    return os.environ.get("BENCH_DISK", b.build)


def builds(b):
    """{name: binary} of the builds set side by side."""
    out = {"release": b.tool, "static": b.static_tool}
    if b.baseline_tool:
        out["baseline"] = b.baseline_tool
    return out


def tree(b, base, dirs):
    """A tree of DIRS directories of 4 KiB inputs under BASE, each with
    its output there already."""
    top = tempfile.mkdtemp(prefix="task2b-tree.", dir=base)
    for i in range(dirs):
        os.makedirs(os.path.join(top, "d%d" % i))
        shutil.copy(b.path("start-4k", "input_2b.txt"), os.path.join(top, "d%d" % i))
    proc.run(["find", top, "-name", "input_2b.txt", "-execdir", b.tool, ";"])
    return top


def batch(b):
    """find -execdir over directories whose outputs are there already, on
    tmpfs and on the disk; per directory, medians of the rounds, the
    builds taking turns to go first."""
    dirs = 100 if b.quick else 2000
    bins = builds(b)
    per_dir = {}
    for fs in ("tmpfs", "disk"):
        top = tree(b, b.work if fs == "tmpfs" else disk_base(b), dirs)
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
        b.figure("batch_us.dynamic." + fs, "%.1f" % us["release"])
        b.figure("batch_us.static." + fs, "%.1f" % us["static"])
        b.figure("batch_static_dynamic." + fs, stats.fmt(stats.ratio(us["static"], us["release"]), 2))
        if b.baseline_tool:
            b.figure("batch_us.baseline." + fs, "%.1f" % us["baseline"])
            # Paired by round: the host's drift moves both alike.
            paired = [s / o for s, o in zip(times["static"], times["baseline"])]
            b.figure("batch_static_baseline.unchanged." + fs, "%.3f" % stats.median(paired))
            if fs == "disk" and not b.quick:
                print("  static / baseline over unchanged outputs on the disk <= %s: %s"
                      % (BATCH_VS_BASELINE, stats.say(stats.between_samples(paired, "<=", BATCH_VS_BASELINE))))
    return per_dir


def rerun(b):
    """One 4 KiB run whose output already holds its result (unchanged)
    or holds something else (changed), on tmpfs and on the disk, for each
    build: hyperfine -N, rounds as in direct()."""
    rounds = 2 if b.quick else 5
    runs, warmup = (20, 3) if b.quick else (200, 10)
    bins = builds(b)
    ms = {}
    for fs in ("tmpfs", "disk"):
        d = tempfile.mkdtemp(prefix="task2b-rerun.", dir=b.work if fs == "tmpfs" else disk_base(b))
        shutil.copy(b.path("start-4k", "input_2b.txt"), d)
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


def measure(b):
    pin = ["taskset", "-c", str(b.one_cpu)] if b.one_cpu is not None else []
    if "startup" not in b.sections:
        startup.inputs(b)
    direct(b, pin)
    aarch64_empty(b)
    batch(b)
    rerun(b)

# SPDX-License-Identifier: MIT
"""bench/run.sh: builds the tool and the benchmark programs (release),
names the processor and the kernel the tool runs on it, writes the corpora
to tmpfs and runs each measurement in turn (large.py, memory.py,
startup.py, static.py, floor.py, counts.py, kernels.py, models.py). Every
figure
measured is printed as a line `figure NAME VALUE` and, but for --quick,
set at the end against those recorded for this processor in
bench/results/VENDOR-FAMILY-MODEL.txt and, for the counts no processor
moves, bench/results/models.txt. --record writes this run's figures into
those files, to be committed.

    bench/run.sh [--runs N] [--batch N] [--quick] [--record]
                 [--baseline BIN] [--baseline-release BIN] [--only SECTION,...]

The batch runs N copies of the tool at once, each on a processor of its
own (at most 7 unless given; 0 skips it). --quick uses corpora of a few
MiB, only to show that everything runs. --baseline BIN sets another static
build (another version's) beside this one's in the batch of small
directories and the re-runs, and --baseline-release BIN that version's
release build beside this one's; with --record, their figures
(execdir_*baseline*, rerun_ms.baseline*) are recorded too, named for the
baseline. --only runs the sections named. BENCH_BUILD,
BENCH_TMP (a tmpfs directory) and BENCH_DISK (a directory on a disk's file
system; by default the build's) may be set.
"""
import argparse
import datetime
import os
import platform
import re
import subprocess
import sys
import tempfile

from . import catalog, context, counts, floor, large, kernels, machine, memory, proc, results, startup, static

SECTIONS = ("large", "batch", "memory", "startup", "static", "floor", "counts", "kernels", "models")
HEADER = """# %s; the tool
# runs its %s kernel here; first recorded on Linux %s. Lines are
# `NAME VALUE  # where it came from`, every figure lower is better."""


def options(argv, ncpus):
    p = argparse.ArgumentParser(prog="bench/run.sh")
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--batch", type=int, default=min(ncpus, 7))
    p.add_argument("--quick", action="store_true")
    p.add_argument("--record", action="store_true")
    p.add_argument("--baseline", default="")
    p.add_argument("--baseline-release", default="")
    p.add_argument("--only", default=",".join(SECTIONS))
    a = p.parse_args(argv)
    a.sections = a.only.split(",")
    unknown = set(a.sections) - set(SECTIONS)
    if unknown:
        p.error("no section %s; the sections are %s" % (", ".join(sorted(unknown)), ", ".join(SECTIONS)))
    if a.runs < 1:
        p.error("--runs must be at least 1")
    if not 0 <= a.batch <= ncpus:
        p.error("--batch must be from 0 to %d, the processors this may use" % ncpus)
    if a.quick and a.record:
        p.error("--record keeps full runs only, not --quick ones")
    if a.record and a.only != ",".join(SECTIONS):
        p.error("--record keeps whole runs only, not --only ones")
    for name, path in (("--baseline", a.baseline), ("--baseline-release", a.baseline_release)):
        if path and not os.access(path, os.X_OK):
            p.error("%s: %s is not a program" % (name, path))
    if a.quick:
        a.runs = 3
    return a


def build(b):
    proc.cmake_configure(b.root, b.build, ["-DTASK2B_BENCH=ON"])
    targets = ["task2b", "make_corpus", "stdio_baseline", "io_floor", "kernel_count", "floor_exit", "floor_start"]
    # kernel_bench is defined only when libbenchmark-dev is found.
    if os.path.isdir(os.path.join(b.build, "bench", "CMakeFiles", "kernel_bench.dir")):
        targets.append("kernel_bench")
    proc.run(["cmake", "--build", b.build, "--target", *targets, "-j"])
    # The static build, when musl is there to link it.
    static_build = b.build + "-static"
    if proc.cmake_build(b.root, static_build, ["task2b"], ["-DTASK2B_STATIC_MUSL=ON"],
                        log=os.path.join(b.build, "static-configure.log")):
        b.static_tool = os.path.join(static_build, "task2b")


def tool_kernel(b):
    """The kernel the tool runs here, the last it lists, and all it lists,
    as kernel_count run natively lists them: valgrind would hide AVX-512."""
    here = counts.listed_kernels([], os.path.join(b.build, "bench", "kernel_count"))
    return here[-1], here


def section_output(b, module, args):
    """Runs a measurement that is also a program of its own, its figures
    counted as this run's."""
    env = dict(os.environ, BENCH_BUILD=b.build, PYTHONPATH=os.path.dirname(os.path.dirname(__file__)))
    done = subprocess.run([sys.executable, "-m", "benchlib." + module, *args], env=env, stdout=subprocess.PIPE,
                          check=False)
    text = done.stdout.decode()
    sys.stdout.write(text)
    if done.returncode != 0:
        proc.fail("bench/%s failed" % module)
    b.take_figures(text)


def main(argv=None):
    cpus = machine.usable_cpus()
    a = options(argv, len(cpus))
    for program, package in (("/usr/bin/time", "time"), ("hyperfine", "hyperfine"), ("valgrind", "valgrind")):
        proc.need(program, package)
    root = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
    build_dir = os.environ.get("BENCH_BUILD", os.path.join(root, "build", "bench"))
    tmp = os.environ.get("BENCH_TMP", "/dev/shm")
    if not (os.path.isdir(tmp) and os.access(tmp, os.W_OK)):
        tmp = os.environ.get("TMPDIR", "/tmp")
    sys.stdout.reconfigure(line_buffering=True)
    with tempfile.TemporaryDirectory(prefix="task2b-bench.", dir=tmp) as work:
        b = context.Bench(root, build_dir, work, a.quick, a.runs)
        b.cpus, b.one_cpu, b.sections = cpus, cpus[0] if cpus else None, a.sections
        b.baseline_tool = os.path.realpath(a.baseline) if a.baseline else ""
        b.baseline_release_tool = os.path.realpath(a.baseline_release) if a.baseline_release else ""
        b.sizes = ({"mixed": 4, "spaces": 2, "small": 1, "line": 2} if a.quick else
                   {"mixed": 256, "spaces": 128, "small": 4, "line": 64})
        build(b)
        # The documents' and tests' list of kernels is the built tool's.
        catalog.sync(b.root, os.path.join(b.build, "bench", "kernel_count"), write=a.record)
        cpu = machine.this_processor()
        kernel, here = tool_kernel(b)
        print("processor: %s; Linux %s)" % (cpu.describe()[:-1], platform.release()))
        print("the tool runs its %s kernel (kernels here: %s); recorded figures: bench/results/%s.txt"
              % (kernel, " ".join(here), cpu.file_id))
        if "large" in a.sections or "batch" in a.sections or "memory" in a.sections:
            large.measure(b)
        if "batch" in a.sections and a.batch > 0:
            large.batch(b, a.batch)
        if "memory" in a.sections:
            memory.measure(b)
        if "startup" in a.sections:
            startup.measure(b)
        if "static" in a.sections and b.static_tool:
            static.measure(b)
        if "floor" in a.sections:
            if "startup" not in a.sections and "static" not in a.sections:
                startup.inputs(b)
            floor.measure(b)
        print()
        quick = ["--quick"] if a.quick else []
        if "counts" in a.sections:
            section_output(b, "counts", quick)
        if "kernels" in a.sections:
            kernels.measure(b)
        if "models" in a.sections:
            print()
            section_output(b, "models", quick)
        finish(b, a, cpu, kernel)
    return 0


def finish(b, a, cpu, kernel):
    """This run against the figures recorded, which a slow spell of a
    shared machine can move: reported, not failed. A --quick run's corpora
    measure other figures than the recorded ones, so it compares nothing."""
    results_dir = os.path.join(b.root, "bench", "results")
    cpu_file = os.path.join(results_dir, cpu.file_id + ".txt")
    models_file = os.path.join(results_dir, "models.txt")
    print()
    if a.quick:
        print("against the figures recorded: not compared, as a --quick run measures on corpora too small to match them")
    else:
        print("against the figures recorded (worse: more than 10% above, 2% for the counts; every figure lower is better)")
        if not os.path.exists(cpu_file):
            print("  no figures recorded for this processor (bench/results/%s.txt)" % cpu.file_id)
        print("\n".join(results.compare(b.figures, cpu_file, models_file)))
    if a.record:
        version = project_version(b.root)
        describe = subprocess.run(["git", "-C", b.root, "describe", "--tags", "--always", "--dirty"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False).stdout.decode().strip()
        against = "".join(" " + n for n, v in (("--baseline", a.baseline), ("--baseline-release", a.baseline_release))
                          if v)
        note = "bench/run.sh --record%s %s, version %s (%s)" % (against, datetime.date.today().isoformat(), version,
                                                              describe or "no git")
        header = HEADER % (cpu.describe(), kernel, platform.release())
        os.makedirs(results_dir, exist_ok=True)
        results.record(b.figures, results.CPU, cpu_file, note, header)
        results.record(b.figures, results.MODEL, models_file, note)
        print("recorded in bench/results/%s.txt and bench/results/models.txt" % cpu.file_id)


def project_version(root):
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"^project\(task2b VERSION ([0-9][0-9.]*)", f.read(), re.M)
    return m.group(1) if m else "unknown"


if __name__ == "__main__":
    proc.entry(main)

# SPDX-License-Identifier: MIT
"""The start's floor: the static tool set beside programs that do less,
so that what its start costs is read against what no program can avoid.

  exit     bench/floor_exit.cpp: only exit_group
  floor    bench/floor_start.cpp: the static tool's system calls on the
           same input, and nothing else (on 4 KiB, a 4 KiB read and the
           write of the tool's output size)
  static   the static build on musl
  release  the release build, linked dynamically
  true     coreutils' true, linked dynamically

The floor programs are built without a C library (static, -nostdlib,
raw system calls), for x86-64 and AArch64. For each input, empty and the
first 4 KiB of the mixed corpus (startup.py), one hyperfine -N run times
all five side by side, on one processor, with no output before each run;
figures are medians: start_ms.PROGRAM.INPUT, and the ratios
start_static_floor.INPUT (the static tool over its floor),
start_release_true.INPUT and start_floor_exit.INPUT.

Before any timing, strace -f checks that the floor makes the static
tool's calls, in its order, on both inputs: a floor that the tool has
moved away from measures nothing. Under qemu-user the AArch64 floor
programs run on the same inputs, their calls set against the static
AArch64 build's where it can be built (static_aarch64.py).
"""
import os
import re
import shutil
import subprocess

from . import proc, startup, static_aarch64, stats

PROGRAMS = ("exit", "floor", "static", "release", "true")
INPUTS = (("empty", "empty"), ("4k", "4 KiB"))
RATIOS = (("static_floor", "static", "floor"), ("release_true", "release", "true"), ("floor_exit", "floor", "exit"))
# What a start may cost, over its floor: the static build's on each input,
# and the release build's over true on an empty one.
TARGETS = {"static_floor.empty": 1.25, "static_floor.4k": 1.3, "release_true.empty": 1.08}
SYSCALL = re.compile(r"^(?:\[pid\s+\d+\]\s*|\d+\s+)?([a-z_][a-z0-9_]*)\(")


def syscalls(trace):
    """The names of the system calls of a trace, strace's or qemu-user's
    -strace, in order; the execve that starts the program is not its own."""
    names = [m.group(1) for m in map(SYSCALL.match, trace.splitlines()) if m]
    return names[1:] if names[:1] == ["execve"] else names


def figures(ms):
    """[(name, value)] of {input: {program: median ms}}: each program's
    time, then each ratio."""
    out = []
    for size, m in ms.items():
        out += [("start_ms.%s.%s" % (p, size), "%.4f" % m[p]) for p in PROGRAMS if p in m]
        for name, a, b in RATIOS:
            if a in m and b in m:
                out.append(("start_%s.%s" % (name, size), stats.fmt(stats.ratio(m[a], m[b]), 3)))
    return out


def traced(args, cwd, runner):
    """The system calls of one run of ARGS in CWD, with no output before
    it: strace -f, or qemu-aarch64 -strace for RUNNER qemu."""
    proc.remove(os.path.join(cwd, "output_2b.txt"))
    if runner:
        done = proc.run([*runner, "-strace", *args], cwd=cwd, stdout=subprocess.PIPE)
        text = done.stdout.decode() + done.stderr.decode()
    else:
        text = proc.run(["strace", "-f", *args], cwd=cwd).stderr.decode()
    proc.remove(os.path.join(cwd, "output_2b.txt"))
    return syscalls(text)


def same_calls(b, floor, tool, runner=()):
    """Fails unless FLOOR makes TOOL's system calls on each input."""
    counts = []
    for size, _ in INPUTS:
        d = b.path("start-" + size)
        want = traced([tool], d, runner)
        got = traced([floor, *floor_args(b, size)], d, runner)
        if got != want:
            proc.fail("the floor no longer makes the static tool's system calls on the %s input:\n  tool:  %s\n"
                      "  floor: %s\n(bench/floor_start.cpp follows the tool)" % (size, " ".join(want), " ".join(got)))
        counts.append("%d on the %s input" % (len(want), size))
    print("  the floor makes the static %stool's system calls, %s (%s)"
          % ("AArch64 " if runner else "", ", ".join(counts), "qemu-user" if runner else "strace -f"))


def only_exits(b, exit_only, runner=()):
    if traced([exit_only], b.path("start-empty"), runner) != ["exit_group"]:
        proc.fail("%s makes other calls than exit_group" % exit_only)


def floor_args(b, size):
    """The floor's output size: the tool's on that input."""
    out = os.path.getsize(b.path("start-" + size, "tool.out"))
    return [str(out)] if out else []


def aarch64(b, arm_build):
    """The AArch64 floor programs, built and run under qemu-user on each
    input; their calls set against the static AArch64 build's, when built."""
    if not (shutil.which("aarch64-linux-gnu-g++") and shutil.which("qemu-aarch64")):
        print("  AArch64 floor: skipped (needs g++-aarch64-linux-gnu and qemu-user)")
        return
    proc.cmake_build(b.root, arm_build, ["floor_exit", "floor_start"], [
        "-DTASK2B_BENCH=ON", "-DCMAKE_TOOLCHAIN_FILE=%s/cmake/aarch64-static-glibc.cmake" % b.root])
    exit_only, floor = (os.path.join(arm_build, "bench", p) for p in ("floor_exit", "floor_start"))
    qemu = ["qemu-aarch64"]
    only_exits(b, exit_only, qemu)
    static = static_aarch64.build(b)
    if static:
        same_calls(b, floor, static, qemu)
    else:
        for size, _ in INPUTS:
            calls = traced([floor, *floor_args(b, size)], b.path("start-" + size), qemu)
            print("  AArch64 floor on the %s input (qemu-user): %s" % (size, " ".join(calls)))


def measure(b):
    if not b.static_tool:
        print("\nthe start's floor: skipped (it needs the static build, and musl-dev)")
        return
    proc.need("strace", "strace")
    exit_only, floor = (os.path.join(b.build, "bench", p) for p in ("floor_exit", "floor_start"))
    print("\nthe start's floor: programs with no C library beside the static and the release builds")
    only_exits(b, exit_only)
    same_calls(b, floor, b.static_tool)
    aarch64(b, b.build + "-aarch64")
    runs, warmup = (30, 3) if b.quick else (3000, 100)
    pin = ["taskset", "-c", str(b.one_cpu)] if b.one_cpu is not None else []
    ms = {}
    for size, _ in INPUTS:
        d = b.path("start-" + size)
        named = [("exit", exit_only), ("floor", " ".join([floor, *floor_args(b, size)])),
                 ("static", b.static_tool), ("release", b.tool), ("true", "true")]
        got = startup.hyperfine(b, d, runs, warmup, named, b.path("floor-%s.log" % size), pin)
        ms[size] = {p: stats.median(t) for p, t in got.items()}
        proc.remove(os.path.join(d, "output_2b.txt"))
    print("  hyperfine -N, the five side by side in one run an input%s, medians of %d runs after %d warm-ups, ms"
          % (" on processor %s" % b.one_cpu if pin else "", runs, warmup))
    print("  %-8s" % "input" + "".join(" %9s" % p for p in PROGRAMS) + "   static / floor, release / true")
    found = dict(figures(ms))
    for size, text in INPUTS:
        print("  %-8s" % text + "".join(" %9.4f" % ms[size][p] for p in PROGRAMS) + "   %s, %s"
              % (found["start_static_floor." + size], found["start_release_true." + size]))
    if not b.quick:
        for name, limit in TARGETS.items():
            value = found.get("start_" + name)
            print("  %s <= %s: %s" % (name.replace("_", " / ", 1), limit,
                                      stats.say(stats.against_limit(None if value is None else float(value), "<=",
                                                                    limit))))
    for name, value in figures(ms):
        b.figure(name, value)

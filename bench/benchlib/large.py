# SPDX-License-Identifier: MIT
"""Large files against the floor: the tool, `cat input > output`,
`tr -s ' '`, the stdio baseline and the I/O floor (the tool's reads and
writes with no transform) timed interleaved on each corpus; and the batch,
N tools at once against N floors at once, beside one of each alone."""
import filecmp
import os
import subprocess
import time

from . import proc, stats
from .stats import fmt, ratio

# The most the tool may take against the floor on each corpus.
FLOOR_LIMIT = {"mixed": 1.3, "spaces": 1.45}


def label(b, kind):
    return {"mixed": "mixed %d MiB", "spaces": "space-heavy %d MiB"}[kind] % b.sizes[kind]


def commands(b):
    """{name: (args, stdin, stdout)} of each command timed on a corpus."""
    cmds = {
        "tool": ([b.tool], None, None),
        "cat": (["cat", "input_2b.txt"], None, "output_2b.txt"),
        "tr": (["tr", "-s", " "], "input_2b.txt", "output_2b.txt"),
        "baseline": ([b.baseline], None, None),
        "floor": None,
    }
    if b.static_tool:
        cmds["static"] = ([b.static_tool], None, None)
    return cmds


def time_corpus(b, kind):
    """{command: median ms} of the runs on one corpus, interleaved."""
    corpus = b.path(kind + ".txt")
    cmds = commands(b)
    dirs = {}
    for c in cmds:
        dirs[c] = b.path("%s-%s" % (kind, c))
        os.makedirs(dirs[c], exist_ok=True)
        proc.remove(os.path.join(dirs[c], "input_2b.txt"))
        os.link(corpus, os.path.join(dirs[c], "input_2b.txt"))
    # The floor writes as many bytes as the tool does; this first run of
    # the tool, untimed, finds how many.
    proc.run([b.tool], cwd=dirs["tool"])
    floor_bytes = os.path.getsize(os.path.join(dirs["tool"], "output_2b.txt"))
    cmds["floor"] = ([b.floor, str(floor_bytes)], None, None)
    times = {c: [] for c in cmds}
    names = list(cmds)
    for r in range(b.runs):
        for c in stats.interleaved(names, r):
            proc.remove(os.path.join(dirs[c], "output_2b.txt"))
            args, fin, fout = cmds[c]
            times[c].append(proc.timed_ms(args, dirs[c], fin and os.path.join(dirs[c], fin),
                                          fout and os.path.join(dirs[c], fout)))
    out = lambda c: os.path.join(dirs[c], "output_2b.txt")
    if not filecmp.cmp(out("tool"), out("baseline"), shallow=False):
        proc.fail("the tool and the baseline disagree on " + kind)
    if b.static_tool and not filecmp.cmp(out("tool"), out("static"), shallow=False):
        proc.fail("the static and the dynamic builds disagree on " + kind)
    if os.path.getsize(out("floor")) != floor_bytes:
        proc.fail("the I/O floor did not write as many bytes as the tool on " + kind)
    return {c: stats.median(t) for c, t in times.items()}


def measure(b):
    med = {}
    print("corpora in %s, %d interleaved runs each, medians" % (b.work, b.runs))
    for kind, seed in (("mixed", 1), ("spaces", 2)):
        proc.run([b.make_corpus, kind, str(b.sizes[kind]), str(seed), b.path(kind + ".txt")])
    for kind in ("mixed", "spaces"):
        med[kind] = time_corpus(b, kind)
    m = lambda kind, c: "%.1f" % med[kind][c]
    print("\n%-22s %8s %8s %8s %9s %9s" % ("corpus", "tool ms", "cat ms", "tr ms", "stdio ms", "floor ms"))
    for kind in ("mixed", "spaces"):
        print("%-22s %8s %8s %8s %9s %9s" % (label(b, kind), m(kind, "tool"), m(kind, "cat"), m(kind, "tr"),
                                             m(kind, "baseline"), m(kind, "floor")))
    print("\n%-22s %-14s %-24s %-14s" % ("corpus", "tool / cat", "stdio baseline / tool", "tr -s / tool"))
    for kind in ("mixed", "spaces"):
        t = med[kind]
        print("%-22s %-14s %-24s %-14s" % (label(b, kind), fmt(ratio(t["tool"], t["cat"]), 2) + "x",
                                           fmt(ratio(t["baseline"], t["tool"]), 2) + "x faster",
                                           fmt(ratio(t["tr"], t["tool"]), 2) + "x faster"))
    # What no transform can beat: the same reads and writes with nothing
    # done between them.
    print("\nI/O floor: the tool's reads and writes alone, no transform (bench/io_floor)")
    print("%-22s %9s %-14s %-16s %-14s" % ("corpus", "floor ms", "floor / cat", "tr -s / floor", "tool / floor"))
    tool_floor = {}
    for kind in ("mixed", "spaces"):
        t = med[kind]
        vs = ratio(t["tool"], t["floor"])
        tool_floor[kind] = fmt(vs, 2)
        verdict = "" if b.quick else " (<= %s: %s)" % (
            FLOOR_LIMIT[kind], stats.against_limit(vs and round(vs, 2), "<=", FLOOR_LIMIT[kind]))
        print("%-22s %9s %-14s %-16s %-14s%s" % (label(b, kind), m(kind, "floor"),
                                                 fmt(ratio(t["floor"], t["cat"]), 2) + "x",
                                                 fmt(ratio(t["tr"], t["floor"]), 2) + "x",
                                                 tool_floor[kind] + "x", verdict))
    if b.static_tool:
        print("\nthe static build on musl, in the same rounds")
        print("%-22s %9s %-16s %-16s" % ("corpus", "static ms", "static / floor", "static / tool"))
        for kind in ("mixed", "spaces"):
            t = med[kind]
            print("%-22s %9s %-16s %-16s" % (label(b, kind), m(kind, "static"),
                                             fmt(ratio(t["static"], t["floor"]), 2) + "x",
                                             fmt(ratio(t["static"], t["tool"]), 2) + "x"))
            b.figure("static_floor." + kind, fmt(ratio(t["static"], t["floor"]), 2))
            b.figure("static_tool." + kind, fmt(ratio(t["static"], t["tool"]), 3))
    else:
        print("\nstatic build: skipped (it needs musl-dev; %s/static-configure.log says why)" % b.build)
    # Each the tool's time over another's, so that lower is better for
    # every one of them.
    for kind in ("mixed", "spaces"):
        t = med[kind]
        b.figure("tool_floor." + kind, tool_floor[kind])
        b.figure("tool_cat." + kind, fmt(ratio(t["tool"], t["cat"]), 2))
        b.figure("tool_stdio." + kind, fmt(ratio(t["tool"], t["baseline"]), 3))
        b.figure("tool_tr." + kind, fmt(ratio(t["tool"], t["tr"]), 3))


def run_pinned(b, c, count, out_bytes):
    """Wall ms of COUNT tools or floors at once, each pinned to a
    processor of its own, until the last of them ends."""
    dirs = [b.path("batch-%s-%d" % (c, i)) for i in range(count)]
    for d in dirs:
        proc.remove(os.path.join(d, "output_2b.txt"))
    prog = [b.tool] if c == "tool" else [b.floor, str(out_bytes)]
    t0 = time.perf_counter()
    procs = [subprocess.Popen(["taskset", "-c", str(b.cpus[i]), *prog], cwd=d)
             for i, d in enumerate(dirs)]
    codes = [p.wait() for p in procs]
    t1 = time.perf_counter()
    if any(codes):
        proc.fail("a run of the batch failed")
    return (t1 - t0) * 1000


def batch(b, n):
    """The batch against one run alone, measured in the same rounds: a
    shared host moves both by more than the difference sought. A round's
    four runs go in an order that turns from one round to the next."""
    mixed_out = os.path.getsize(b.path("mixed-tool", "output_2b.txt"))
    with open(b.path("mixed.txt"), "rb") as f:
        corpus = f.read()
    for i in range(n):
        for c in ("tool", "floor"):
            os.makedirs(b.path("batch-%s-%d" % (c, i)), exist_ok=True)
            with open(b.path("batch-%s-%d" % (c, i), "input_2b.txt"), "wb") as g:
                g.write(corpus)
    kinds = ("batch-tool", "batch-floor", "alone-tool", "alone-floor")
    took = {k: [] for k in kinds}
    # A batch shares the machine with whatever else runs on its host, far
    # more than one run does: its rounds vary by two to four times on a
    # shared virtual machine, so it takes four times as many as the runs
    # alone.
    rounds = 4 * b.runs + 1
    for r in range(rounds):
        for k in stats.interleaved(kinds, r):
            took[k].append(run_pinned(b, k.split("-")[1], n if k.startswith("batch") else 1, mixed_out))
    for i in range(n):
        if not filecmp.cmp(b.path("batch-tool-%d" % i, "output_2b.txt"), b.path("mixed-tool", "output_2b.txt"),
                           shallow=False):
            proc.fail("batch run %d gave another output" % i)
    batch_ratio = [t / f for t, f in zip(took["batch-tool"], took["batch-floor"])]
    alone_ratio = [t / f for t, f in zip(took["alone-tool"], took["alone-floor"])]
    excess = [x - y for x, y in zip(batch_ratio, alone_ratio)]
    mid = {k: stats.median(v) for k, v in took.items()}
    higher = sum(1 for e in excess if e > 0)
    print("\nbatch: %d tools at once on processors %s, each on its own copy of mixed %d MiB, against %d "
          "floors at once, and one of each alone on processor %s; medians of %d rounds"
          % (n, " ".join(map(str, b.cpus[:n])), b.sizes["mixed"], n, b.cpus[0], rounds))
    print("  batch: tool %.1f ms, floor %.1f ms; alone: tool %.1f ms, floor %.1f ms"
          % (mid["batch-tool"], mid["batch-floor"], mid["alone-tool"], mid["alone-floor"]))
    verdict = "" if b.quick else " (batch no worse than alone: %s)" % stats.say(
        stats.batch_no_worse(batch_ratio, alone_ratio))
    print("  tool / floor, medians of the rounds: batch %.4fx, alone %.4fx; batch less alone %.4f, "
          "higher in %d of %d rounds%s" % (stats.median(batch_ratio), stats.median(alone_ratio),
                                          stats.median(excess), higher, rounds, verdict))
    b.figure("batch_floor.mixed", "%.4f" % stats.median(batch_ratio))
    b.figure("alone_floor.mixed", "%.4f" % stats.median(alone_ratio))
    for i in range(n):
        for c in ("tool", "floor"):
            d = b.path("batch-%s-%d" % (c, i))
            for f in os.listdir(d):
                os.remove(os.path.join(d, f))
            os.rmdir(d)

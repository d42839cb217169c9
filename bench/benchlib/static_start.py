# SPDX-License-Identifier: MIT
"""The static build's start against the dynamic build's, true's and cat's,
on the start-up inputs (startup.py): hyperfine -N, each program started
directly, with no shell, on one processor, as a script's `find -execdir`
starts it. hyperfine runs one command's runs before the next one's, and a
shared host drifts by more than the difference sought over a few hundred
of them, so the runs are split into rounds, the commands in another order
each round: a figure is the median of its rounds' medians, a ratio the
median of the rounds' ratios.
"""
import filecmp
import os

from . import proc, startup, stats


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

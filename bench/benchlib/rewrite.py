# SPDX-License-Identifier: MIT
"""A changed output of a large input, against another build: whether
comparing the old output block by block before writing costs a run whose
output differs anything beyond the noise.

    PYTHONPATH=bench python3 -m benchlib.rewrite TOOL BASELINE [--runs N]
        [--rounds N] [--sizes MIB,...] [--disk DIR] [--tmpfs DIR]
        [--record NOTE]

On tmpfs and on a disk's file system, for inputs of 1, 16 and 256 MiB
(a mixed text of one random MiB repeated), each tool runs over an old
output that is the result with its first byte changed (start) or its last
(end), put back before every run, and over one that already holds it
(unchanged). hyperfine -N, in rounds whose order alternates; a figure is
the median of the rounds' medians, and `rewrite_ratio.CHANGE.SIZE.FS` the
median of the rounds' TOOL / BASELINE, judged against 1 by the rounds'
notch. --record writes the figures into this processor's file of
bench/results, NOTE saying what the two builds are.
"""
import argparse
import datetime
import os
import random
import shutil
import subprocess
import tempfile

from . import machine, proc, results, startup, stats

CHANGES = ("start", "end", "unchanged")


def mixed_mib(seed=7):
    """One MiB of words, runs of spaces and lines of every length."""
    rng = random.Random(seed)
    words = [b"a", b"tidy", b"spacing", b"\t", b"x" * 40, b"end."]
    out = bytearray()
    while len(out) < 1 << 20:
        out += rng.choice(words) + b" " * rng.choice((0, 1, 1, 2, 5))
        if rng.random() < 0.08:
            out += b"\n"
    return bytes(out[: 1 << 20])


def stale_of(result, change):
    """The old output for CHANGE: the result, its first or last byte
    changed, or as it is."""
    if change == "unchanged":
        return result
    at = 0 if change == "start" else len(result) - 1
    return result[:at] + bytes([result[at] ^ 1]) + result[at + 1:]


def measure(tools, sizes, places, runs, rounds, work):
    """{(name, change, size, fs): [median ms of each round]}."""
    unit = mixed_mib()
    got = {}
    for fs, base in places:
        for size in sizes:
            d = tempfile.mkdtemp(prefix="task2b-rewrite.", dir=base)
            with open(os.path.join(d, "input_2b.txt"), "wb") as f:
                for _ in range(size):
                    f.write(unit)
            proc.run([tools[0][1]], cwd=d)
            with open(os.path.join(d, "output_2b.txt"), "rb") as f:
                result = f.read()
            for change in CHANGES:
                with open(os.path.join(d, "stale.out"), "wb") as f:
                    f.write(stale_of(result, change))
                for r in range(rounds):
                    order = stats.interleaved(tools, r)
                    out = os.path.join(work, "rewrite.json")
                    args = ["hyperfine", "-N", "--runs", str(runs), "--warmup", "1",
                            "--export-json", out]
                    for name, tool in order:
                        args += ["--prepare", "cp stale.out output_2b.txt", "-n", name, tool]
                    with open(os.path.join(work, "rewrite.log"), "wb") as log:
                        if subprocess.call(args, cwd=d, stdout=log, stderr=subprocess.STDOUT) != 0:
                            proc.fail("hyperfine on %s, %d MiB, %s" % (fs, size, change))
                    with open(out, encoding="utf-8") as f:
                        times = startup.parse_hyperfine(f.read())
                    for name, _ in tools:
                        got.setdefault((name, change, size, fs), []).append(stats.median(times[name]))
                with open(os.path.join(d, "output_2b.txt"), "rb") as f:
                    if f.read() != result:
                        proc.fail("the output over a %s change is not the result (%s, %d MiB)"
                                  % (change, fs, size))
            shutil.rmtree(d)
    return got


def figures(got, tool, baseline):
    """[(name, value, verdict)] of the ratios TOOL / BASELINE, a round a
    pair, and each tool's median ms."""
    out = []
    for name, change, size, fs in sorted(got):
        if name != tool:
            continue
        mine, theirs = got[name, change, size, fs], got[baseline, change, size, fs]
        paired = [m / t for m, t in zip(mine, theirs)]
        key = "%s.%dm.%s" % (change, size, fs)
        out.append(("rewrite_ratio." + key, "%.3f" % stats.median(paired),
                    stats.say(stats.between_samples(paired, "<=", 1.0))))
        out.append(("rewrite_ms.%s.%s" % (tool, key), "%.2f" % stats.median(mine), ""))
        out.append(("rewrite_ms.%s.%s" % (baseline, key), "%.2f" % stats.median(theirs), ""))
    return out


def main(argv=None):
    p = argparse.ArgumentParser(prog="benchlib.rewrite")
    p.add_argument("tool")
    p.add_argument("baseline")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--sizes", default="1,16,256")
    p.add_argument("--tmpfs", default="/dev/shm")
    p.add_argument("--disk", default=os.getcwd())
    p.add_argument("--record", metavar="NOTE", default="")
    a = p.parse_args(argv)
    proc.need("hyperfine", "hyperfine")
    tools = [("tool", os.path.abspath(a.tool)), ("baseline", os.path.abspath(a.baseline))]
    sizes = [int(s) for s in a.sizes.split(",")]
    with tempfile.TemporaryDirectory(prefix="task2b-rewrite-work.") as work:
        got = measure(tools, sizes, (("tmpfs", a.tmpfs), ("disk", a.disk)), a.runs, a.rounds, work)
    measured = figures(got, "tool", "baseline")
    for name, value, verdict in measured:
        print("figure %s %s%s" % (name, value, "  # <= 1: " + verdict if verdict else ""))
    if a.record:
        cpu = machine.this_processor()
        path = os.path.join(os.path.dirname(__file__), "..", "results", cpu.file_id + ".txt")
        note = "benchlib.rewrite %s: %s, medians of %d rounds of %d runs" % (
            datetime.date.today().isoformat(), a.record, a.rounds, a.runs)
        results.record([(results.CPU, name, value) for name, value, _ in measured], results.CPU, path, note)
        print("recorded in bench/results/%s.txt" % cpu.file_id)
    return 0


if __name__ == "__main__":
    proc.entry(main)

# SPDX-License-Identifier: MIT
"""Start-up: what a run costs beside its transform, which is most of the
time when a script tidies many small files.

The tool, cat and tr on an empty input and on the first 4 KiB, 64 KiB and
1 MiB of a mixed corpus, each in the same way: hyperfine -N starts
`sh -c 'exec COMMAND'`, the shell only to open the files for cat and tr,
and `sh -c 'exec true'` beside them is the cost of that launch and of
starting any dynamically linked program, which the columns "less
launcher" take away. Each run starts with no output file, as a fresh
directory would. Then a whole run of each on an empty input: its
instructions (cachegrind, under a fixed environment) and its minor page
faults (GNU time), and the peak resident memory on 4 KiB.
"""
import filecmp
import json
import os
import subprocess

from . import counts, proc, stats

SIZES = (("empty", 0, "empty"), ("4k", 4096, "4 KiB"), ("64k", 65536, "64 KiB"), ("1m", 1048576, "1 MiB"))
# What a start may cost: a tenth of the instructions of version 1.3.0's.
INSTR_LIMIT = 200000


def hyperfine(b, cwd, runs, warmup, named, log, pin=()):
    """{name: [ms of each run]} of hyperfine -N over NAMED [(name, command)]."""
    out = os.path.join(b.work, "hyperfine.json")
    args = [*pin, "hyperfine", "-N", "--runs", str(runs), "--warmup", str(warmup),
            "--prepare", "rm -f output_2b.txt", "--export-json", out]
    for name, command in named:
        args += ["-n", name, command]
    with open(log, "wb") as f:
        code = subprocess.call(args, cwd=cwd, stdout=f, stderr=subprocess.STDOUT)
    if code != 0:
        with open(log, encoding="utf-8", errors="replace") as f:
            print(f.read())
        proc.fail("hyperfine in " + cwd)
    with open(out, encoding="utf-8") as f:
        return parse_hyperfine(f.read())


def parse_hyperfine(text):
    """{command name: [ms of each run]} of hyperfine's JSON export."""
    return {r["command"]: [t * 1000 for t in r["times"]] for r in json.loads(text)["results"]}


def inputs(b):
    proc.run([b.make_corpus, "mixed", "1", "6", b.path("start.txt")])
    with open(b.path("start.txt"), "rb") as f:
        text = f.read()
    for size, n, _ in SIZES:
        d = b.path("start-" + size)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "input_2b.txt"), "wb") as g:
            g.write(text[:n])
        # What is timed must be the tool doing its job.
        proc.run([b.tool], cwd=d)
        os.replace(os.path.join(d, "output_2b.txt"), os.path.join(d, "tool.out"))
        proc.run([b.baseline], cwd=d)
        if not filecmp.cmp(os.path.join(d, "output_2b.txt"), os.path.join(d, "tool.out"), shallow=False):
            proc.fail("the tool and the baseline disagree on the start-up input of " + size)
        proc.remove(os.path.join(d, "output_2b.txt"))


# cat and tr as timed and counted beside the tool, reading input_2b.txt
# and writing output_2b.txt through the shell's redirections.
FILTERS = {"cat": ["cat"], "tr": ["tr", "-s", " "]}


def whole_run(b, c, cwd, runner, program=None):
    """What RUNNER(args, cwd, stdin, stdout) gives of one run of tool,
    static, cat or tr in CWD, the tool as PROGRAM when given."""
    proc.remove(os.path.join(cwd, "output_2b.txt"))
    if c in ("tool", "static"):
        return runner([program or b.binary(c)], cwd, None, subprocess.DEVNULL)
    with open(os.path.join(cwd, "input_2b.txt"), "rb") as fin, open(os.path.join(cwd, "output_2b.txt"), "wb") as fout:
        return runner(FILTERS[c], cwd, fin, fout)


def empty_run_instructions(b, c, cwd):
    """Instructions of a whole run of C on the input in CWD, the tool
    started as ./task2b in a run directory of its own, as every count
    is (counts.py), so that no caller moves the count."""
    if c in ("tool", "static"):
        cwd = proc.run_dir(b.path("count"), os.path.join(cwd, "input_2b.txt"), b.binary(c))
    return whole_run(b, c, cwd, counts.x86_count, "./task2b")


def gnu_time(b, c, cwd):
    """(minor faults, peak KiB) of one run of C in CWD."""
    def timed(args, cwd, stdin, stdout):
        return proc.run(["/usr/bin/time", "-f", "%R %M", *args], cwd=cwd, stdin=stdin, stdout=stdout).stderr.decode()
    faults, peak = whole_run(b, c, cwd, timed).split()[-2:]
    return int(faults), int(peak)


def measure(b):
    inputs(b)
    runs, warmup = (20, 3) if b.quick else (300, 20)
    ms = {}
    for size, _, _ in SIZES:
        d = b.path("start-" + size)
        ms[size] = hyperfine(b, d, runs, warmup, [
            ("tool", "sh -c 'exec \"%s\"'" % b.tool),
            ("cat", "sh -c 'exec cat input_2b.txt >output_2b.txt'"),
            ("tr", "sh -c \"exec tr -s ' ' <input_2b.txt >output_2b.txt\""),
            ("launcher", "sh -c 'exec true'")], b.path("start-%s.log" % size))
    med = {size: {c: stats.median(t) for c, t in m.items()} for size, m in ms.items()}
    past = lambda c, size: med[size][c] - med[size]["launcher"]
    print("\nstart-up: hyperfine -N, each command as sh -c 'exec ...', medians of %d runs after %d warm-ups, ms"
          % (runs, warmup))
    print("%-8s %7s %7s %7s %9s   %-19s %-19s %-19s %s" % ("input", "tool", "cat", "tr", "launcher",
          "tool less launcher", "cat less launcher", "tr less launcher", "tool / cat, less launcher"))
    for size, _, text in SIZES:
        m = med[size]
        print("%-8s %7.2f %7.2f %7.2f %9.2f   %-19s %-19s %-19s %s" % (
            text, m["tool"], m["cat"], m["tr"], m["launcher"], "%.2f" % past("tool", size),
            "%.2f" % past("cat", size), "%.2f" % past("tr", size),
            stats.fmt(stats.ratio(round(past("tool", size), 2), round(past("cat", size), 2)), 2)))

    cmds = ["tool", "static", "cat", "tr"] if b.static_tool else ["tool", "cat", "tr"]
    instr, faults, peak = {}, {}, {}
    for c in cmds:
        instr[c] = empty_run_instructions(b, c, b.path("start-empty"))
        faults[c] = [gnu_time(b, c, b.path("start-empty"))[0] for _ in range(5)]
        peak[c] = [gnu_time(b, c, b.path("start-4k"))[1] for _ in range(5)]
    print("\nwhole runs on an empty input: instructions (cachegrind, a fixed environment) and minor page faults "
          "(GNU time, median of 5); peak resident memory on 4 KiB (median of 5)")
    print("%-6s %14s %13s %11s" % ("", "instructions", "minor faults", "peak KiB"))
    for c in cmds:
        print("%-6s %14d %13g %11g" % (c, instr[c], stats.median(faults[c]), stats.median(peak[c])))
    if not b.quick:
        say = stats.say
        print("  tool's instructions on an empty input <= %d: %s"
              % (INSTR_LIMIT, say(stats.against_limit(instr["tool"], "<=", INSTR_LIMIT))))
        print("  tool's minor faults <= cat's (%g): %s"
              % (stats.median(faults["cat"]), say(stats.between_samples(faults["tool"], "<=", faults["cat"]))))
        print("  tool less launcher on 4 KiB <= cat's (%.2f ms): %s"
              % (past("cat", "4k"), say(stats.between_samples(ms["4k"]["tool"], "<=", ms["4k"]["cat"]))))
        print("  tool less launcher on 64 KiB < tr's (%.2f ms): %s"
              % (past("tr", "64k"), say(stats.between_samples(ms["64k"]["tool"], "<", ms["64k"]["tr"]))))
        print("  tool's peak on 4 KiB <= cat's + 1024 KiB (%g KiB): %s"
              % (stats.median(peak["cat"]) + 1024,
                 say(stats.between_samples(peak["tool"], "<=", [p + 1024 for p in peak["cat"]]))))
    for size, _, _ in SIZES:
        for c in ("tool", "cat", "tr"):
            b.figure("startup_ms.%s.%s" % (c, size), "%.2f" % med[size][c])
    b.figure("startup_ms.launcher", "%.2f" % stats.median([med[s]["launcher"] for s, _, _ in SIZES]))
    b.figure("startup_vs_cat.4k", stats.fmt(stats.ratio(round(past("tool", "4k"), 2), round(past("cat", "4k"), 2)), 2))
    b.figure("startup_vs_tr.64k", stats.fmt(stats.ratio(round(past("tool", "64k"), 2), round(past("tr", "64k"), 2)), 2))
    b.figure("startup_instr.empty", "%d" % instr["tool"])
    b.figure("startup_faults.empty", "%g" % stats.median(faults["tool"]))
    b.figure("peak_kib.4k", "%g" % stats.median(peak["tool"]))
    if b.static_tool:
        b.figure("startup_instr.static.empty", "%d" % instr["static"])
        b.figure("startup_faults.static.empty", "%g" % stats.median(faults["static"]))
        b.figure("peak_kib.static.4k", "%g" % stats.median(peak["static"]))

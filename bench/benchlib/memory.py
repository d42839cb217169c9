# SPDX-License-Identifier: MIT
"""Peak resident memory of the tool: a small file, the large one, and one
line without a newline.

Address-space randomisation alone moves the figure by up to about 100 KiB
from run to run (how the kernel maps the libraries' pages around each
fault depends on where they land), and so does a move of the tool from one
processor to another: Linux counts resident pages on each processor and
adds them to the figure GNU time reads in batches, so pages still counted
on another processor are missed, or not, by chance. Each input is run five
times, and once more with randomisation off (setarch -R) on one processor
(taskset), where the figure depends only on the input.
"""
import os
import subprocess

from . import proc, stats

# The tables lie in read-only data, and a run makes resident only the pages
# of them its input's keys select, so a larger or more varied input
# touches more of them: the spread is no verdict. What is bounded is the
# largest: the buffers and every page of the tables.
LARGEST_KIB = 3584


def peak_kib(prefix, args, cwd, stdin=None, stdout=None):
    """GNU time's maximum resident set of one run, KiB."""
    fin = open(os.path.join(cwd, stdin), "rb") if stdin else subprocess.DEVNULL
    fout = open(os.path.join(cwd, stdout), "wb") if stdout else subprocess.DEVNULL
    try:
        done = subprocess.run([*prefix, "/usr/bin/time", "-f", "%M", *args], cwd=cwd, stdin=fin,
                              stdout=fout, stderr=subprocess.PIPE, check=False)
    finally:
        for f in (fin, fout):
            if f is not subprocess.DEVNULL:
                f.close()
    if done.returncode != 0:
        proc.fail("%s failed under GNU time" % " ".join(args))
    return int(done.stderr.decode().split()[-1])


def fixed_layout(b):
    prefix = []
    if subprocess.run(["setarch", "-R", "true"], stderr=subprocess.DEVNULL, check=False).returncode == 0:
        prefix = ["setarch", "-R"]
        if b.one_cpu is not None:
            prefix += ["taskset", "-c", str(b.one_cpu)]
    return prefix


def measure(b):
    proc.run([b.make_corpus, "mixed", str(b.sizes["small"]), "3", b.path("small.txt")])
    proc.run([b.make_corpus, "line", str(b.sizes["line"]), "4", b.path("line.txt")])
    layout = fixed_layout(b)
    print("\npeak resident memory of the tool (GNU time, KiB): median and range of 5 runs%s"
          % ("; with a fixed layout" if layout else ""))
    mem = b.path("mem")
    os.makedirs(mem, exist_ok=True)
    inputs = (("small", "small.txt", "mixed %d MiB" % b.sizes["small"]),
              ("large", "mixed.txt", "mixed %d MiB" % b.sizes["mixed"]),
              ("line", "line.txt", "one %d MiB line, no newline" % b.sizes["line"]))
    peaks, every = {}, []
    for name, file, text in inputs:
        proc.remove(os.path.join(mem, "input_2b.txt"))
        os.link(b.path(file), os.path.join(mem, "input_2b.txt"))
        samples = []
        for _ in range(5):
            proc.remove(os.path.join(mem, "output_2b.txt"))
            samples.append(peak_kib([], [b.tool], mem))
        every += samples
        mid = stats.median(samples)
        fixed = ""
        if layout:
            proc.remove(os.path.join(mem, "output_2b.txt"))
            peaks[name] = peak_kib(layout, [b.tool], mem)
            fixed = "; fixed layout %d KiB" % peaks[name]
        else:
            peaks[name] = mid
        print("  %-32s %6d KiB (%d..%d)%s" % (text, mid, min(samples), max(samples), fixed))
    spread = max(peaks.values()) - min(peaks.values())
    largest = max(every + list(peaks.values()))
    basis = "with a fixed layout" if layout else "of the medians"
    verdict = "" if b.quick else " (<= %d: %s)" % (LARGEST_KIB, stats.against_limit(largest, "<=", LARGEST_KIB))
    print("  spread %s %d KiB, largest of all runs %d KiB%s" % (basis, spread, largest, verdict))
    for name in ("small", "large", "line"):
        b.figure("peak_kib." + name, "%d" % peaks[name])

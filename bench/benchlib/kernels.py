# SPDX-License-Identifier: MIT
"""Each kernel in memory, cycles a byte: the median of 3 repetitions of
kernel_bench on each corpus (--quick: 1 MiB, each timed briefly), and the
latency forms, each block waiting for the previous one's output end, in
cycles a block."""
import csv
import io
import os
import subprocess

from . import proc


def parse_csv(text):
    """[(form, kernel, corpus, value)] of kernel_bench's CSV: rows
    "CORPUS/KERNEL/manual_time_median", and "CORPUS/KERNEL.chain/..." for
    the latency forms (form "chain", cycles a block); the columns are found
    by name. Cycles a byte to 3 decimals, a block to 1."""
    # The CSV of Google Benchmark follows lines of its own context.
    lines = text.splitlines()
    start = next((i for i, line in enumerate(lines) if line.startswith("name,")), None)
    if start is None:
        raise proc.BenchError("no header in kernel_bench's output")
    rows = list(csv.reader(io.StringIO("\n".join(lines[start:]))))
    header = rows[0]
    cpb = next(i for i, h in enumerate(header) if "cycles_per_byte" in h)
    cpk = next(i for i, h in enumerate(header) if "cycles_per_block" in h)
    out = []
    for row in rows[1:]:
        if not row or not row[0].endswith("_median"):
            continue
        corpus, kernel = row[0].split("/")[:2]
        if kernel.endswith(".chain"):
            out.append(("chain", kernel[:-len(".chain")], corpus, "%.1f" % float(row[cpk])))
        else:
            out.append(("loop", kernel, corpus, "%.3f" % float(row[cpb])))
    return out


def table(rows, form):
    kernels = []
    for f, k, _, _ in rows:
        if f == form and k not in kernels:
            kernels.append(k)
    v = {(k, c): x for f, k, c, x in rows if f == form}
    lines = ["%-9s %8s %8s %8s" % ("kernel", "mixed", "spaces", "line")]
    lines += ["%-9s %8s %8s %8s" % (k, v.get((k, "mixed"), ""), v.get((k, "spaces"), ""), v.get((k, "line"), ""))
              for k in kernels]
    return lines


def measure(b):
    bench = os.path.join(b.build, "bench", "kernel_bench")
    if not os.access(bench, os.X_OK):
        print("\nkernels in memory: skipped (kernel_bench needs libbenchmark-dev)")
        return
    mib = 1 if b.quick else 16
    corpora = []
    os.makedirs(b.path("kernels"), exist_ok=True)
    for kind in ("mixed", "spaces", "line"):
        corpora.append(b.path("kernels", kind))
        proc.run([b.make_corpus, kind, str(mib), "1", corpora[-1]])
    brief = ["--benchmark_min_time=0.01"] if b.quick else []
    done = subprocess.run([bench, *corpora, "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true",
                           "--benchmark_format=csv", *brief], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=False)
    if done.returncode != 0:
        print(done.stderr.decode(errors="replace"))
        proc.fail("kernel_bench")
    rows = parse_csv(done.stdout.decode())
    for form in ("loop", "chain"):
        if not any(r[0] == form for r in rows):
            proc.fail("no %s figures in kernel_bench's output" % form)
    print("\nkernels in memory (kernel_bench), cycles a byte, medians of 3 repetitions, corpora of %d MiB" % mib)
    print("\n".join(table(rows, "loop")))
    print("\ntheir latency forms, each block waiting for the previous one's output end: cycles a block")
    print("\n".join(table(rows, "chain")))
    for form, k, corpus, v in rows:
        b.figure("%s.%s.%s" % ("kernel_cpb" if form == "loop" else "kernel_chain", k, corpus), v)

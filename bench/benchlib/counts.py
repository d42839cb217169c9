# SPDX-License-Identifier: MIT
"""Instructions per input byte, which no machine's noise moves, for each
bench corpus: a whole run of the tool with its default kernel, less a run
on an empty input, and each kernel alone (bench/kernel_count, less a run
that reads the corpus and transforms nothing). x86-64 through valgrind's
cachegrind; AArch64 through qemu-user, counting the instructions it
executes, when the cross compiler and qemu-aarch64 are installed. Every
counted program runs under a fixed environment (proc.fixed_env).

    python3 -m benchlib.counts [--quick] [--check]

Corpora: make_corpus KIND 16 1 for mixed, spaces and line; AArch64 counts
the first MiB of each, since the emulator runs them far slower. --quick
uses 1 MiB and 64 KiB, only to show that everything runs. --check counts
the whole tool alone, on the full corpora, and fails when a count exceeds
its limit. BENCH_BUILD and BENCH_AARCH64_BUILD (build directories) may be
set.
"""
import argparse
import os
import re
import shutil
import subprocess
import tempfile

from . import catalog, proc, stats

KINDS = ("mixed", "spaces", "line")
# The most a whole run may take on each corpus, a byte: 1% above 1.6.1's
# counts (bench/results/models.txt), so that any change that adds work to
# the block loop fails CI; a change that means to spend more raises its
# limit here, with the reason.
LIMITS = {
    # 1.6.1's AVX2 kernel under cachegrind: 1.191, 1.189, 1.249.
    "x86": {"mixed": 1.203, "spaces": 1.201, "line": 1.261},
    # 1.6.1's NEON kernel, taking blocks in pairs, under qemu-user: 1.351,
    # 1.349, 1.421 (1.6.0's single blocks took 1.47, 1.47, 1.53).
    "arm": {"mixed": 1.365, "spaces": 1.362, "line": 1.435},
}
# The kernel the tool takes under each counter: valgrind runs no AVX-512
# code and reports a processor without it.
COUNTED_KERNEL = {"x86": "avx2", "arm": "neon"}


def parse_cachegrind(log):
    """The instruction count of cachegrind's report."""
    m = re.search(r"I\s+refs:\s+([0-9,]+)", log)
    if not m:
        raise proc.BenchError("no instruction count in cachegrind's report:\n" + log)
    return int(m.group(1).replace(",", ""))


def cachegrind(args, cwd, options=("--cache-sim=no",), stdin=None, stdout=subprocess.DEVNULL):
    """cachegrind's report of one run of ARGS in CWD with OPTIONS, under
    the fixed environment of every count (proc.fixed_env)."""
    done = proc.run(proc.fixed_env([shutil.which("valgrind"), "--tool=cachegrind", *options,
                                    "--cachegrind-out-file=/dev/null", *args]),
                    cwd=cwd, stdin=stdin, stdout=stdout)
    return done.stderr.decode()


def x86_count(args, cwd, stdin=None, stdout=subprocess.DEVNULL):
    return parse_cachegrind(cachegrind(args, cwd, stdin=stdin, stdout=stdout))


def arm_count(args, cwd):
    """Each block qemu traces with -singlestep is one instruction."""
    cmd = proc.fixed_env([shutil.which("qemu-aarch64"), "-singlestep", "-d", "nochain,exec",
                          "-D", "/dev/stdout", *args])
    with subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE) as p:
        n = sum(1 for line in p.stdout if line.startswith(b"Trace"))
    if p.returncode != 0:
        proc.fail(f"{' '.join(args)} failed under qemu-aarch64")
    return n


COUNTERS = {"x86": x86_count, "arm": arm_count}


def per_byte(full, empty, size):
    return (full - empty) / size


class Counter:
    def __init__(self, arch, work):
        self.arch, self.work, self.count = arch, work, COUNTERS[arch]

    def tool(self, tool, corpus):
        """Instructions of a whole run of TOOL on CORPUS, in a directory
        of its own that holds a copy of the tool, so that its path too is
        the same for every caller."""
        return self.count(["./task2b"], proc.run_dir(os.path.join(self.work, "run"), corpus, tool))

    def kernel(self, driver, kernel, corpus):
        return self.count([driver, kernel, corpus], self.work)


def make_corpora(make_corpus, work, corpus_mib, arm_kib):
    """{(arch, kind): path} of the corpora each counter reads."""
    paths = {}
    for kind in KINDS:
        full = os.path.join(work, kind + ".txt")
        proc.run([make_corpus, kind, str(corpus_mib), "1", full])
        arm = os.path.join(work, kind + "-arm.txt")
        with open(full, "rb") as f, open(arm, "wb") as g:
            g.write(f.read(arm_kib * 1024))
        paths["x86", kind], paths["arm", kind] = full, arm
    empty = os.path.join(work, "empty.txt")
    open(empty, "wb").close()
    paths["empty"] = empty
    return paths


def whole_runs(counter, tool, corpora):
    """{kind: instructions a byte} of the whole tool on each corpus."""
    empty = counter.tool(tool, corpora["empty"])
    out = {}
    for kind in KINDS:
        corpus = corpora[counter.arch, kind]
        out[kind] = per_byte(counter.tool(tool, corpus), empty, os.path.getsize(corpus))
    return out


def verdicts(arch, figures):
    """(kind, figure, limit, verdict) of each corpus."""
    return [(kind, figures[kind], LIMITS[arch][kind],
             stats.against_limit(round(figures[kind], 3), "<=", LIMITS[arch][kind])) for kind in KINDS]


def report(counter, tool, driver, corpora, kernels, judge):
    """The table of one architecture, and its figures as
    [(name, value)]: the whole tool, then each kernel alone."""
    print("%-8s %-8s" % ("corpus", "tool") + "".join(" %-9s" % k for k in kernels))
    tool_figures = whole_runs(counter, tool, corpora)
    figures = []
    for kind, value, limit, verdict in verdicts(counter.arch, tool_figures):
        corpus = corpora[counter.arch, kind]
        size = os.path.getsize(corpus)
        base = counter.kernel(driver, "none", corpus)
        cells = [stats.fmt(per_byte(counter.kernel(driver, k, corpus), base, size), 3) for k in kernels]
        line = "%-8s %-8s" % (kind, "%.3f" % value) + "".join(" %-9s" % c for c in cells)
        if judge:
            line += "  tool <= %s: %s" % (limit, verdict)
        print(line)
        figures.append(("instr_per_byte.%s.%s" % (counter.arch, kind), "%.3f" % value))
    return figures


def same_output(runner, driver, corpus, kernels):
    """Every kernel's output of CORPUS is the same size."""
    sizes = {proc.output([*runner, driver, k, corpus]).strip() for k in kernels}
    if len(sizes) != 1:
        proc.fail(f"the kernels' outputs differ in size on {corpus}")


def listed_kernels(runner, driver):
    """The kernels the tool runs on this processor, fastest last, from its
    own list (kernel_count list), run through RUNNER (qemu for AArch64)."""
    return catalog.names(catalog.listed(driver, runner))


def native_kernels(driver):
    """The kernels this processor runs that valgrind runs too: it has no
    AVX-512."""
    return [k for k in listed_kernels([], driver) if k != "avx512"]


def arm_available():
    return all(shutil.which(p) for p in ("aarch64-linux-gnu-g++", "qemu-aarch64"))


def build_all(root, build, arm_build):
    proc.cmake_build(root, build, ["task2b", "make_corpus", "kernel_count"], ["-DTASK2B_BENCH=ON"])
    if arm_available():
        proc.cmake_build(root, arm_build, ["task2b", "kernel_count"],
                         ["-DTASK2B_BENCH=ON",
                          "-DCMAKE_TOOLCHAIN_FILE=%s/cmake/aarch64-static-glibc.cmake" % root])


def main(argv=None):
    parser = argparse.ArgumentParser(prog="bench/instructions.sh")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args(argv)
    root = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
    build = os.environ.get("BENCH_BUILD", os.path.join(root, "build", "bench"))
    arm_build = os.environ.get("BENCH_AARCH64_BUILD", os.path.join(root, "build", "bench-aarch64"))
    proc.need("valgrind", "valgrind")
    build_all(root, build, arm_build)
    mib, kib = (1, 64) if args.quick else (16, 1024)
    with tempfile.TemporaryDirectory() as work:
        corpora = make_corpora(os.path.join(build, "bench", "make_corpus"), work, mib, kib)
        if args.check:
            return check(build, arm_build, corpora)
        figures = []
        driver = os.path.join(build, "bench", "kernel_count")
        if os.uname().machine == "x86_64":
            kernels = native_kernels(driver)
            for kind in KINDS:
                same_output([], driver, corpora["x86", kind], kernels)
            print("x86-64 instructions per input byte (cachegrind), corpora of %d MiB" % mib)
            figures += report(Counter("x86", work), os.path.join(build, "task2b"), driver, corpora,
                              kernels, not args.quick)
        if arm_available():
            arm_driver = os.path.join(arm_build, "bench", "kernel_count")
            arm_kernels = listed_kernels(["qemu-aarch64"], arm_driver)
            for kind in KINDS:
                same_output(["qemu-aarch64"], arm_driver, corpora["arm", kind], arm_kernels)
            print("\nAArch64 instructions per input byte (qemu-user), the first %d KiB of each corpus" % kib)
            figures += report(Counter("arm", work), os.path.join(arm_build, "task2b"), arm_driver, corpora,
                              arm_kernels, not args.quick)
        else:
            print("\nAArch64: skipped (needs g++-aarch64-linux-gnu and qemu-user)")
        for name, value in figures:
            print("figure %s %s" % (name, value))
    return 0


def check(build, arm_build, corpora):
    """Fails when a whole run's count a byte exceeds its limit."""
    failed = 0
    work = os.path.dirname(corpora["empty"])
    tools = {"x86": os.path.join(build, "task2b"), "arm": os.path.join(arm_build, "task2b")}
    drivers = {"x86": os.path.join(build, "bench", "kernel_count"),
               "arm": os.path.join(arm_build, "bench", "kernel_count")}
    for arch in ("x86", "arm"):
        if arch == "x86" and os.uname().machine != "x86_64":
            print("x86-64: not counted on this machine")
            continue
        if arch == "arm" and not arm_available():
            print("AArch64: needs g++-aarch64-linux-gnu and qemu-user")
            return 1
        runner = [] if arch == "x86" else ["qemu-aarch64"]
        kernel = COUNTED_KERNEL[arch]
        if kernel not in listed_kernels(runner, drivers[arch]):
            print("%s: skipped, this machine has no %s kernel, whose counts the limits are of" % (arch, kernel))
            continue
        for kind, value, limit, verdict in verdicts(arch, whole_runs(Counter(arch, work), tools[arch], corpora)):
            print("instr_per_byte.%s.%s %.3f (limit %s): %s" % (arch, kind, value, limit, verdict))
            failed += verdict != stats.MET
    return 1 if failed else 0


if __name__ == "__main__":
    proc.entry(main)

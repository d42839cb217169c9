# SPDX-License-Identifier: MIT
"""Figures from models of processors, not from the one at hand, so that a
change can be judged for machines nobody here has; with the same compiler
and tools each is the same on every machine that runs this, and each is
lower-is-better.

L1 data misses per KiB of input: a whole run of the tool on each bench
corpus under valgrind's cachegrind, which simulates the caches it is
given: 32 KiB 8-way (Zen 3, Skylake), 48 KiB 12-way (Zen 5) and 64 KiB
4-way (Neoverse N1), each with 64-byte lines and a 512 KiB 8-way level 2.
Valgrind runs no AVX-512 code, so the tool takes its AVX2 kernel there.

llvm-mca cycles per 64-byte block: the common path of each wide kernel's
block loop (region.py), as the compiler laid it out, through LLVM's
scheduling model of a core: the bound that core's ports and dependency
chains set when every load hits L1. Each kernel's latency form (.chain)
gives the model's length of the chain from a block's loads to its output
length; NEON's pairs each wait for the pair before, and its figure is half
a pair's chain. Also the number of instructions on that path.

The shuffle table's size and the lines of it each corpus reads (valgrind's
lackey traces every load of the tool).

    bench/models.sh [--quick] [--tool PATH] [--regions DIR]

--quick: 1 MiB corpora, only to show that everything runs. --tool PATH:
the cachegrind runs use this build of the tool instead (the llvm-mca
figures are always of this tree). --regions DIR keeps the llvm-mca inputs
there, each instruction with its address, to check by eye. BENCH_BUILD
and BENCH_AARCH64_BUILD may be set. The tables come first, then one line
`figure NAME VALUE` for each figure.
"""
import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile

from . import catalog, counts, proc, region

MCA = "llvm-mca-19"
KINDS = counts.KINDS
CACHES = (("32k8w", "32768,8,64"), ("48k12w", "49152,12,64"), ("64k4w", "65536,4,64"))
NS = "(anonymous namespace)::"


def parse_d1_misses(log):
    m = re.search(r"D1  misses:\s*([0-9,]+)", log)
    if not m:
        raise proc.BenchError("no D1 misses in cachegrind's report:\n" + log)
    return int(m.group(1).replace(",", ""))


def l1_misses(tool, build, work, mib, figures):
    # The tool runs from a copy in the run directory with the counts' fixed
    # environment, so that its stack starts at the same place whatever the
    # caller's environment and paths: where the stack lies decides which
    # cache sets its spills share with the tables.
    run = proc.run_dir(os.path.join(work, "run"), tool=tool)
    print("L1 data misses per KiB of input (cachegrind), a whole run of %s on corpora of %d MiB"
          % (os.path.basename(tool), mib))
    print("%-8s" % "corpus" + "".join(" %8s" % name for name, _ in CACHES))
    for kind in KINDS:
        proc.run([os.path.join(build, "bench", "make_corpus"), kind, str(mib), "1", os.path.join(run, "input_2b.txt")])
        proc.run(["./task2b"], cwd=run)
        expected = os.path.join(work, "expected.txt")
        os.replace(os.path.join(run, "output_2b.txt"), expected)
        size = os.path.getsize(os.path.join(run, "input_2b.txt"))
        cells = []
        for name, d1 in CACHES:
            report = counts.cachegrind(["./task2b"], run, ("--cache-sim=yes", "--I1=32768,8,64", "--D1=" + d1,
                                                           "--LL=524288,8,64"))
            # A run that wrote something else would be counting other work.
            if not filecmp.cmp(os.path.join(run, "output_2b.txt"), expected, shallow=False):
                proc.fail("the tool's output under cachegrind differs from its own")
            v = "%.2f" % (parse_d1_misses(report) / (size / 1024))
            cells.append(v)
            figures.append(("l1_miss_per_kib.%s.%s" % (name, kind), v))
        print("%-8s" % kind + "".join(" %8s" % c for c in cells))


def function_range(nm_output, name):
    """(start, size) as 0x-hex strings of the first function whose
    demangled name holds NAME, but for the out-of-line part of a split
    function ([clone .cold]), which holds no common path."""
    for line in nm_output.splitlines():
        # ADDRESS SIZE TYPE NAME: a symbol without a size is no function.
        m = re.match(r"([0-9a-f]+) ([0-9a-f]+) [A-Za-z] ", line)
        if m and name in line and "[clone .cold]" not in line:
            return "0x" + m.group(1), "0x" + m.group(2)
    return None


def find_region(tools, binary, kernel, form, sig):
    """The kernel's loop, looked for in its own function, then in the
    template's instance for it, which the compiler may leave apart when the
    kernel's function is not flattened, then in tidy_block_using or
    tidy_block_chained, into which such a kernel may be inlined instead."""
    arch, objdump, nm = tools
    entry = "tidy_block_chained" if form == "output_chain" else "tidy_block_using"
    symbols = proc.output([nm, "-S", "-C", binary])
    tried = []
    for name in ("tidy_block_%s<%s%s>(" % (kernel, NS, form), "tidy_wide<%s%s_ops, %s%s>(" % (NS, kernel, NS, form),
                 entry + "("):
        found = function_range(symbols, name)
        if not found:
            continue
        start, size = found
        dis = proc.output([objdump, "-d", "--no-show-raw-insn", "--start-address=" + start,
                           "--stop-address=0x%x" % (int(start, 16) + int(size, 16)), binary])
        try:
            return region.extract_region(arch, sig, dis)
        except region.RegionError as e:
            tried.append("%s...: %s" % (name, e))
    print("\n".join(tried), file=sys.stderr)
    proc.fail("cannot find the %s block loop of the %s kernel in %s" % (form, kernel, binary))


def parse_mca(report, count, blocks):
    """Cycles per block of llvm-mca's REPORT on a region of COUNT
    instructions over BLOCKS blocks; None when llvm-mca did not model
    every line of the region as one instruction."""
    it = re.search(r"^Iterations:\s+(\d+)", report, re.M)
    ins = re.search(r"^Instructions:\s+(\d+)", report, re.M)
    cyc = re.search(r"^Total Cycles:\s+(\d+)", report, re.M)
    if not (it and ins and cyc) or int(ins.group(1)) != int(it.group(1)) * count:
        return None
    return "%.2f" % (int(cyc.group(1)) / int(it.group(1)) / blocks)


def mca_table(tools, binary, triple, kernels, work, regions_dir, figures):
    """The table of the modelled kernels of TOOLS' architecture, a column
    a model that runs one of them."""
    arch = tools[0]
    kernels = catalog.modelled(kernels, arch)
    cpus = catalog.models_of(kernels)
    print("%-12s %6s %6s %6s" % ("kernel", "instrs", "shuffle", "blocks") + "".join(" %14s" % c for c in cpus))
    for k in kernels:
        kernel, sig, per = k.name, k.shuffle, k.per_block
        for form in ("no_chain", "output_chain"):
            row = kernel if form == "no_chain" else kernel + ".chain"
            name = "mca_cycles_per_block" if form == "no_chain" else "mca_latency_per_block"
            found = find_region(tools, binary, kernel, form, sig)
            path = os.path.join(work, row + ".s")
            with open(path, "w", encoding="utf-8") as f:
                f.write(region.as_mca_input(found, "#" if arch == "x86" else "//"))
            if regions_dir:
                shutil.copy(path, os.path.join(regions_dir, "%s.%s.s" % (kernel, form)))
            shuffles = region.shuffles(found, sig)
            blocks = shuffles // per
            if blocks < 1 or blocks * per != shuffles:
                proc.fail("the %s region holds %d %s, not whole blocks of %d" % (row, shuffles, sig, per))
            per_block = "%g" % (len(found) / blocks)
            line = "%-12s %6s %6s %6s" % (row, per_block, shuffles, blocks)
            if form == "no_chain":
                figures.append(("mca_instructions." + kernel, per_block))
            for cpu in cpus:
                if cpu not in k.models:
                    line += " %14s" % "-"
                    continue
                done = subprocess.run([MCA, "-mtriple=" + triple, "-mcpu=" + cpu, "-iterations=1000", path],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
                report = done.stdout.decode()
                v = parse_mca(report, len(found), blocks) if done.returncode == 0 else None
                if v is None:
                    print(report, file=sys.stderr)
                    proc.fail("%s -mcpu=%s did not model the %d instructions of %s" % (MCA, cpu, len(found), path))
                line += " %14s" % v
                figures.append(("%s.%s.%s" % (name, kernel, cpu), v))
            print(line)


# Valgrind loads a position-independent executable at this address.
VALGRIND_BASE = 0x108000


def table_lines(tool, build, work, mib, figures):
    """The shuffle table of the SSSE3 and AVX2 kernels: its size, and how
    many distinct 64-byte lines of it a whole run reads on each corpus."""
    symbols = proc.output(["nm", "-C", "-S", tool])
    m = re.search(r"^([0-9a-f]+) ([0-9a-f]+) .*group_shuffles<.*\(unsigned char\)8, true", symbols, re.M)
    if not m:
        proc.fail("no shuffle table in " + tool)
    lo = VALGRIND_BASE + int(m.group(1), 16)
    size = int(m.group(2), 16)
    print("shuffle table (SSSE3, AVX2): %d bytes, %d lines" % (size, size // 64))
    figures.append(("table_bytes.x86", "%d" % size))
    run = os.path.join(work, "lines")
    os.makedirs(run)
    print("%-8s %10s %8s" % ("corpus", "table loads", "lines"))
    for kind in KINDS:
        proc.run([os.path.join(build, "bench", "make_corpus"), kind, str(mib), "1", os.path.join(run, "input_2b.txt")])
        loads, lines = 0, set()
        cmd = ["valgrind", "--tool=lackey", "--trace-mem=yes", "--log-file=/dev/stdout", tool]
        with subprocess.Popen(cmd, cwd=run, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as p:
            for line in p.stdout:
                if line.startswith(b" L "):
                    x = int(line[3:line.index(b",")], 16) - lo
                    if 0 <= x < size:
                        loads += 1
                        lines.add(x // 64)
        # Each 64-byte block reads its eight groups' entries: a run that
        # reads fewer did not have the table where this looked for it.
        if loads < mib * 1024 * 1024 // 64:
            proc.fail("%d loads from the table on %s; is it at %#x?" % (loads, kind, lo))
        print("%-8s %10d %8d" % (kind, loads, len(lines)))
        figures.append(("table_lines.x86." + kind, "%d" % len(lines)))


def main(argv=None):
    parser = argparse.ArgumentParser(prog="bench/models.sh")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--tool")
    parser.add_argument("--regions")
    args = parser.parse_args(argv)
    if os.uname().machine != "x86_64":
        proc.fail("bench/models.sh runs on x86-64")
    for program, package in (("valgrind", "valgrind"), (MCA, "llvm-19"), ("objdump", "binutils")):
        proc.need(program, package)
    root = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
    build = os.environ.get("BENCH_BUILD", os.path.join(root, "build", "bench"))
    arm_build = os.environ.get("BENCH_AARCH64_BUILD", os.path.join(root, "build", "bench-aarch64"))
    arm = all(shutil.which(p) for p in ("aarch64-linux-gnu-g++", "aarch64-linux-gnu-objdump", "qemu-aarch64"))
    proc.cmake_build(root, build, ["task2b", "make_corpus", "kernel_count"], ["-DTASK2B_BENCH=ON"])
    if arm:
        # The toolchain file wants qemu-aarch64, though nothing here runs it.
        proc.cmake_build(root, arm_build, ["kernel_count"], [
            "-DTASK2B_BENCH=ON", "-DCMAKE_TOOLCHAIN_FILE=%s/cmake/aarch64-static-glibc.cmake" % root])
    tool = os.path.realpath(args.tool) if args.tool else os.path.join(build, "task2b")
    if args.regions:
        os.makedirs(args.regions, exist_ok=True)
    mib = 1 if args.quick else 16
    figures = []
    with tempfile.TemporaryDirectory() as work:
        l1_misses(tool, build, work, mib, figures)
        print("\nllvm-mca cycles per 64-byte block, the common path of each kernel's block loop: its throughput "
              "bound, and (.chain) its latency form")
        # Every kernel and the models that run it, from the tool's own list.
        kernels = catalog.listed(os.path.join(build, "bench", "kernel_count"), every=True)
        x86 = ("x86", "objdump", "nm")
        mca_table(x86, os.path.join(build, "bench", "kernel_count"), "x86_64-linux-gnu", kernels, work,
                  args.regions, figures)
        print()
        if arm:
            tools = ("arm", "aarch64-linux-gnu-objdump", "aarch64-linux-gnu-nm")
            mca_table(tools, os.path.join(arm_build, "bench", "kernel_count"), "aarch64-linux-gnu", kernels,
                      work, args.regions, figures)
        else:
            print("NEON: skipped (needs g++-aarch64-linux-gnu, binutils-aarch64-linux-gnu and qemu-user)")
        print()
        table_lines(tool, build, work, mib, figures)
    print()
    for name, value in figures:
        print("figure %s %s" % (name, value))
    return 0


if __name__ == "__main__":
    proc.entry(main)

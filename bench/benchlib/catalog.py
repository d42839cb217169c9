# SPDX-License-Identifier: MIT
"""The kernels, as bench/kernel_count lists them (`kernel_count list` for
those this processor runs, `list all` for every one the tool has): the
only list of kernels the bench keeps. bench/results/kernels.txt holds
`list all`'s output, so that the documents and the tests, which run no
build, read the same list; bench/run.sh fails when it differs from the
built tool's.

    python3 -m benchlib.catalog [--write]

--write sets bench/results/kernels.txt to the built kernel_count's list
(BENCH_BUILD, a build directory, may be set); without it, fails when they
differ.
"""
import argparse
import collections
import os

from . import proc

Kernel = collections.namedtuple("Kernel", "name display arch shuffle per_block models")
HEADER = "# Every kernel of the tool, as `bench/kernel_count list all` prints it:\n# " \
         "NAME DISPLAY ARCH SHUFFLE PER_BLOCK MODELS (bench/kernel_count.cpp).\n"


def parse(text):
    """[Kernel] of kernel_count's list; comment lines are skipped."""
    out = []
    for line in text.splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split()
        if len(fields) != 6 or not fields[4].isdigit():
            raise proc.BenchError("not a line of kernel_count's list: %r" % line)
        name, display, arch, shuffle, per_block, models = fields
        out.append(Kernel(name, display, arch, None if shuffle == "-" else shuffle, int(per_block),
                          () if models == "-" else tuple(models.split(","))))
    return out


def listed(driver, runner=(), every=False):
    """[Kernel] that DRIVER (kernel_count, run through RUNNER: qemu for
    AArch64) lists, fastest last: those this processor runs, or EVERY one."""
    return parse(proc.output([*runner, driver, "list", *(["all"] if every else [])]))


def names(kernels):
    return [k.name for k in kernels]


def modelled(kernels, arch):
    """The kernels of ARCH whose block loop llvm-mca models."""
    return [k for k in kernels if k.arch == arch and k.shuffle]


def models_of(kernels):
    """Every model that runs one of KERNELS, in the order they first name it."""
    out = []
    for k in kernels:
        out += [m for m in k.models if m not in out]
    return out


def displays(kernels):
    """{name: the name the documents give it}."""
    return {k.name: k.display for k in kernels}


def results_path(root):
    return os.path.join(root, "bench", "results", "kernels.txt")


def recorded(root):
    """[Kernel] of bench/results/kernels.txt."""
    with open(results_path(root), encoding="utf-8") as f:
        return parse(f.read())


def sync(root, driver, write=False):
    """Fails when bench/results/kernels.txt is not DRIVER's `list all`;
    with WRITE, sets it so instead. True when it was already so."""
    text = HEADER + proc.output([driver, "list", "all"])
    path = results_path(root)
    try:
        with open(path, encoding="utf-8") as f:
            same = f.read() == text
    except FileNotFoundError:
        same = False
    if not same and not write:
        proc.fail("bench/results/kernels.txt is not what kernel_count list all prints; "
                  "python3 -m benchlib.catalog --write (in bench/) sets it")
    if not same:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return same


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m benchlib.catalog")
    p.add_argument("--write", action="store_true")
    a = p.parse_args(argv)
    root = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
    build = os.environ.get("BENCH_BUILD", os.path.join(root, "build", "bench"))
    proc.cmake_build(root, build, ["kernel_count"], ["-DTASK2B_BENCH=ON"])
    sync(root, os.path.join(build, "bench", "kernel_count"), a.write)
    return 0


if __name__ == "__main__":
    proc.entry(main)

# SPDX-License-Identifier: MIT
"""What every measurement of bench/run.sh shares: the programs built, the
work directory, the options, and the figures measured so far."""
import os
import re

from . import results


class Bench:
    def __init__(self, root, build, work, quick, runs):
        self.root, self.build, self.work, self.quick, self.runs = root, build, work, quick, runs
        self.tool = os.path.join(build, "task2b")
        self.static_tool = ""
        self.baseline = os.path.join(build, "bench", "stdio_baseline")
        self.floor = os.path.join(build, "bench", "io_floor")
        self.make_corpus = os.path.join(build, "bench", "make_corpus")
        self.figures = []
        self.cpus = []
        self.one_cpu = None
        self.sections = ()
        self.baseline_tool = ""
        self.baseline_release_tool = ""
        self.sizes = {}

    def binary(self, name):
        """The tool of the build NAME: tool (the dynamic build) or static."""
        return {"tool": self.tool, "static": self.static_tool}[name]

    def builds(self):
        """{name: binary} of the builds set side by side: release, static
        and, when given, another version's static build (baseline) and
        release build (baseline_release)."""
        out = {"release": self.tool, "static": self.static_tool}
        if self.baseline_tool:
            out["baseline"] = self.baseline_tool
        if self.baseline_release_tool:
            out["baseline_release"] = self.baseline_release_tool
        return out

    def disk(self):
        """A directory on a disk's file system: BENCH_DISK, or the build's."""
        return os.environ.get("BENCH_DISK", self.build)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def figure(self, name, value):
        """Prints the figure and keeps it, of its class, for the comparison
        at the end; a ratio of two figures too close to tell apart has no
        value, and is said to have none."""
        if value is None or not re.fullmatch(r"-?[0-9]+(\.[0-9]+)?", str(value)):
            print("no figure %s: %s" % (name, "n/a" if value is None else value))
            return
        print("figure %s %s" % (name, value))
        self.figures.append((results.class_of(name), name, str(value)))

    def take_figures(self, text):
        """The `figure NAME VALUE` lines of another program's output."""
        for line in text.splitlines():
            fields = line.split()
            if len(fields) == 3 and fields[0] == "figure":
                self.figures.append((results.class_of(fields[1]), fields[1], fields[2]))

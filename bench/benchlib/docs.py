# SPDX-License-Identifier: MIT
"""The documents' figures, rendered from bench/results so that none can go
stale.

A block is the lines between `<!-- begin generated: NAME -->` and
`<!-- end generated -->`, each on a line of its own; --write renders it
again in place, --check names each block that differs from its
rendering. An inline figure `<!-- fig FILE NAME -->VALUE<!-- /fig -->`
shows the figure NAME of bench/results/FILE.txt: VALUE must be the
recorded one, or it rounded to as many decimals as VALUE shows (no more
than recorded); --write
sets it again to those decimals. A file without markers has nothing to
check.

    bench/figures.py [--write | --check] [--results DIR] [FILE...]

FILE defaults to README.md and every doc/*.md, as CI checks them.
"""
import argparse
import decimal
import glob
import os
import re
import sys

from . import catalog, results

BEGIN = re.compile(r"^<!-- begin generated: ([a-z0-9_-]+) -->$")
END = "<!-- end generated -->"
INLINE = re.compile(r"<!-- fig ([A-Za-z0-9_.-]+) ([A-Za-z0-9_.-]+) -->(.*?)<!-- /fig -->")
VERSION = re.compile(r"\bversion ([0-9]+\.[0-9]+\.[0-9]+)\b")


class DocError(Exception):
    pass


class Machine:
    """A processor's file: its label, kernel and figures by version."""

    def __init__(self, stem, text):
        self.stem = stem
        self.figures = {}
        self.versions = {}
        header = []
        for line in text.splitlines():
            if line.startswith("#") and not self.figures:
                header.append(line.lstrip("# "))
            parsed = results.parse_line(line)
            if parsed and parsed[0] not in self.figures:
                name, value, note = parsed
                self.figures[name] = value
                m = VERSION.search(note)
                self.versions[name] = m.group(1) if m else None
        head = " ".join(header)
        vendor = stem.split("-")[0].upper()
        m = re.match(r".*?family (\d+),? model (\d+): ([^(]+?) \(", head)
        self.label = "%s %s (family %s, model %s)" % (vendor, m.group(3), m.group(1), m.group(2)) if m else stem
        m = re.search(r"runs its (\w+) kernel", head)
        self.kernel = m.group(1) if m else ""

    def latest(self):
        """The latest version recorded here, and only its figures."""
        known = [v for v in self.versions.values() if v]
        if not known:
            return None, {}
        top = max(known, key=lambda v: tuple(int(x) for x in v.split(".")))
        return top, {n: v for n, v in self.figures.items() if self.versions[n] == top}


def load_results(directory):
    """{stem: text} of every results file."""
    out = {}
    for path in sorted(glob.glob(os.path.join(directory, "*.txt"))):
        with open(path, encoding="utf-8") as f:
            out[os.path.splitext(os.path.basename(path))[0]] = f.read()
    return out


def machines(files):
    return [Machine(stem, text) for stem, text in sorted(files.items()) if stem not in ("models", "kernels")]


def kernels(files):
    """[catalog.Kernel] of kernels.txt, the tool's own list."""
    return catalog.parse(files.get("kernels", ""))


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + " --- |" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return lines


def rounded(value, digits, scale="1"):
    """VALUE (a recorded figure's text) times SCALE to DIGITS decimals, a
    half rounded up, as a reader rounds: 0.145 is 0.15."""
    exact = decimal.Decimal(value) * decimal.Decimal(scale)
    return str(exact.quantize(decimal.Decimal(1).scaleb(-digits), rounding=decimal.ROUND_HALF_UP))


def num(figures, name, digits, scale="1"):
    v = figures.get(name)
    return "-" if v is None else rounded(v, digits, scale)


def pair(figures, name, digits):
    """mixed / spaces of a figure NAME.mixed and NAME.spaces."""
    return "%s / %s" % (num(figures, name + ".mixed", digits), num(figures, name + ".spaces", digits))


def render_summary(files):
    """One row a processor, its latest version's figures alone; the static
    build's start beside them where that processor recorded it."""
    rows = []
    names = catalog.displays(kernels(files))
    for m in machines(files):
        version, f = m.latest()
        if not version or "tool_floor.mixed" not in f:
            continue
        cycles = pair(f, "kernel_cpb.%s" % m.kernel, 2)
        if m.kernel != "avx2" and "kernel_cpb.avx2.mixed" in f:
            cycles += " (AVX2: %s)" % pair(f, "kernel_cpb.avx2", 2)
        peaks = [float(v) for n, v in f.items() if n.startswith("peak_kib.") and ".static." not in n]
        start = "-"
        if "direct_ms.static.empty" in f:
            start = "%s / %s" % (num(f, "direct_ms.static.empty", 2), num(f, "direct_ms.dynamic.empty", 2))
        if "start_static_floor.empty" in f:
            floors = "%s / %s" % (num(f, "start_static_floor.empty", 2), num(f, "start_release_true.empty", 2))
            start = floors if start == "-" else "%s; %s" % (start, floors)
        rows.append([m.label, "%s, %s" % (version, names.get(m.kernel, m.kernel)), pair(f, "tool_floor", 2),
                     pair(f, "tool_cat", 2), pair(f, "tool_stdio", 3), pair(f, "tool_tr", 2), cycles,
                     "%.1f MiB" % (max(peaks) / 1024) if peaks else "-", start])
    return table(["processor", "version, kernel", "tool / floor", "tool / `cat`", "tool / stdio baseline",
                  "tool / `tr -s ' '`", "kernel, cycles a byte", "peak memory",
                  "start, ms: static / packaged; over floor / `true`"], rows)


def render_static(files):
    rows = []
    for m in machines(files):
        version, f = m.latest()
        if "direct_ms.static.empty" not in f:
            continue
        for build, name in (("static", "static"), ("packaged", "dynamic")):
            tree = "%s / %s" % (num(f, "execdir_us.%s.tmpfs" % name, 2, "0.001"), num(f, "execdir_us.%s.disk" % name, 2, "0.001"))
            peak = f.get("peak_kib.static.4k" if name == "static" else "peak_kib.4k")
            large = pair(f, "static_tool", 3) if name == "static" else "1 / 1"
            rows.append([m.label, version, build] + [num(f, "direct_ms.%s.%s" % (name, s), 3)
                                                     for s in ("empty", "4k", "64k")] +
                        [tree, "%s KiB" % peak if peak else "-", large])
        rows.append([m.label, version, "`true`"] + [num(f, "direct_ms.true.%s" % s, 3) for s in ("empty", "4k", "64k")] +
                    ["-", "-", "-"])
    return table(["processor", "version", "build", "empty, ms", "4 KiB, ms", "64 KiB, ms",
                  "`find -execdir`, ms a directory, tmpfs / disk", "peak memory, 4 KiB",
                  "time / dynamic's on large files, mixed / spaces"], rows)


def render_floor(files):
    """A row a processor and input: the start's floor programs beside the
    static and the release builds, timed in one run (floor.py)."""
    rows = []
    for m in machines(files):
        version, f = m.latest()
        for size, text in (("empty", "empty"), ("4k", "4 KiB")):
            if "start_ms.floor.%s" % size not in f:
                continue
            rows.append([m.label, version, text] +
                        [num(f, "start_ms.%s.%s" % (p, size), 3) for p in ("exit", "floor", "static", "release", "true")] +
                        [num(f, "start_%s.%s" % (r, size), 2) for r in ("static_floor", "release_true")])
    return table(["processor", "version", "input", "exit only, ms", "floor, ms", "static, ms", "release, ms",
                  "`true`, ms", "static / floor", "release / `true`"], rows)


def render_execdir(files):
    """A row a processor and file system: `find -execdir` of each build
    over the same build of the baseline version, where one was recorded."""
    rows = []
    for m in machines(files):
        version, f = m.latest()
        for fs in ("tmpfs", "disk"):
            cells = [num(f, "execdir_%s_baseline.unchanged.%s" % (build, fs), 2) for build in ("static", "release")]
            if cells != ["-", "-"]:
                rows.append([m.label, version, fs] + cells)
    return table(["processor", "version", "file system", "static / baseline's static",
                  "release / baseline's release"], rows)


def render_counts(files):
    """The counts of models.txt, a row a figure; corpora in the order
    mixed, space-heavy, one line."""
    f = Machine("models", files.get("models", "")).figures

    def corpora(name):
        return ", ".join(f.get("%s.%s" % (name, k), "-") for k in ("mixed", "spaces", "line"))

    def run(key):
        return "%s / %s" % (f.get("startup_instr.%s" % key, "-"), f.get("startup_faults.%s" % key, "-"))

    rows = [["instructions a byte, x86-64 (AVX2, cachegrind)", corpora("instr_per_byte.x86")],
            ["instructions a byte, AArch64 (NEON, qemu-user)", corpora("instr_per_byte.arm")],
            ["an empty run, instructions / minor faults: packaged", run("empty")],
            ["an empty run, instructions / minor faults: static", run("static.empty")],
            ["an empty run, instructions: static AArch64 (qemu-user)", f.get("startup_instr.static_aarch64.empty", "-")]]
    for cache, label in (("32k8w", "32 KiB 8-way"), ("48k12w", "48 KiB 12-way"), ("64k4w", "64 KiB 4-way")):
        rows.append(["L1 data misses a KiB, %s" % label, corpora("l1_miss_per_kib." + cache)])
    return table(["figure", "mixed, space-heavy, one line"], rows)


def render_models(files):
    """A row a kernel: each model's cycles a block, loop / latency form."""
    f = Machine("models", files.get("models", "")).figures
    listed = [k for k in kernels(files) if "mca_instructions." + k.name in f]
    # The models in the order bench/models.sh lists them, x86-64 first.
    cpus = [c for c in catalog.models_of(listed) if any(n.endswith("." + c) for n in f)]
    for name in f:
        m = re.match(r"mca_(cycles|latency)_per_block\.[a-z0-9]+\.(.+)$", name)
        if m and m.group(2) not in cpus:
            cpus.append(m.group(2))
    rows = []
    for kernel in listed:
        k = kernel.name
        cells = ["%s %s / %s" % (cpu, f["mca_cycles_per_block.%s.%s" % (k, cpu)],
                                 f.get("mca_latency_per_block.%s.%s" % (k, cpu), "-"))
                 for cpu in cpus if "mca_cycles_per_block.%s.%s" % (k, cpu) in f]
        rows.append(["%s (%s)" % (kernel.display, f["mca_instructions." + k]), ", ".join(cells)])
    return table(["kernel (instructions a block)", "model: cycles a block / latency form"], rows)


def render_blocks(files):
    m = Machine("amd-26-2", files.get("amd-26-2", ""))
    f = m.figures
    sizes = sorted({int(n.split(".")[-1][:-1]) for n in f if n.startswith("io_block_ms.")})
    rows = []
    for kib in sizes:
        row = ["%d KiB" % kib]
        for kind in ("mixed", "spaces"):
            tool, floor = f["io_block_ms.tool.%s.%dk" % (kind, kib)], f["io_block_ms.floor.%s.%dk" % (kind, kib)]
            row += [tool, floor, rounded(str(decimal.Decimal(tool) / decimal.Decimal(floor)), 2)]
        rows.append(row)
    return table(["block", "mixed: tool ms", "floor ms", "tool / floor", "spaces: tool ms", "floor ms",
                  "tool / floor"], rows)


BLOCKS = {"summary": render_summary, "static": render_static, "floor": render_floor, "execdir": render_execdir,
          "counts": render_counts, "models": render_models, "blocks": render_blocks}


def render(name, files):
    if name not in BLOCKS:
        raise DocError("no generated block %s (there are %s)" % (name, ", ".join(BLOCKS)))
    return BLOCKS[name](files)


def decimals(text):
    return len(text.split(".")[1]) if "." in text else 0


def inline_value(file, name, files):
    if file not in files:
        raise DocError("no bench/results/%s.txt" % file)
    figures = Machine(file, files[file]).figures
    if name not in figures:
        raise DocError("bench/results/%s.txt records no %s" % (file, name))
    return figures[name]


def inline_matches(shown, recorded):
    """The shown VALUE is the recorded one, or it rounded to the shown
    decimals, which may not be more than those recorded."""
    if shown == recorded:
        return True
    if decimals(shown) > decimals(recorded):
        return False
    try:
        return rounded(recorded, decimals(shown)) == shown
    except decimal.InvalidOperation:
        return False


def process(text, files):
    """(new text, [what is stale]) of a document's TEXT."""
    lines = text.split("\n")
    out, stale, i = [], [], 0
    while i < len(lines):
        m = BEGIN.match(lines[i])
        if not m:
            out.append(lines[i])
            i += 1
            continue
        end = next((j for j in range(i + 1, len(lines)) if lines[j] == END), None)
        if end is None:
            raise DocError("block %s at line %d has no %s" % (m.group(1), i + 1, END))
        body = render(m.group(1), files)
        if lines[i + 1:end] != body:
            stale.append("block %s (line %d)" % (m.group(1), i + 1))
        out += [lines[i]] + body + [END]
        i = end + 1
    new = "\n".join(out)

    def inline(match):
        file, name, shown = match.groups()
        recorded = inline_value(file, name, files)
        if inline_matches(shown, recorded):
            return match.group(0)
        line = new.count("\n", 0, match.start()) + 1
        stale.append("figure %s %s (line %d): %s, recorded %s" % (file, name, line, shown, recorded))
        try:
            value = rounded(recorded, decimals(shown)) if "." in shown else recorded
        except decimal.InvalidOperation:
            value = recorded
        return "<!-- fig %s %s -->%s<!-- /fig -->" % (file, name, value)

    return INLINE.sub(inline, new), stale


def main(argv=None):
    root = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
    p = argparse.ArgumentParser(prog="bench/figures.py")
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("--write", action="store_true")
    mode.add_argument("--check", action="store_true")
    p.add_argument("--results", default=os.path.join(root, "bench", "results"))
    p.add_argument("files", nargs="*")
    a = p.parse_args(argv)
    docs = a.files or [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "doc", "*.md")))
    files = load_results(a.results)
    failed = False
    for doc in docs:
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        try:
            new, stale = process(text, files)
        except DocError as e:
            print("%s: %s" % (doc, e), file=sys.stderr)
            failed = True
            continue
        for what in stale:
            print("%s: stale %s" % (doc, what), file=sys.stderr if a.check else sys.stdout)
        if a.write and new != text:
            with open(doc, "w", encoding="utf-8") as f:
                f.write(new)
        elif not a.write and not a.check:
            sys.stdout.write(new)
        failed = failed or (a.check and bool(stale))
    return 1 if failed else 0

# SPDX-License-Identifier: MIT
"""The files of bench/results: lines `NAME VALUE  # where it came from`
and comments. Each processor has its file, VENDOR-FAMILY-MODEL.txt, for the
figures it moves (class cpu); models.txt holds those no processor moves
(class model): counts from instruction counters and cache models. Every
figure is lower-is-better.
"""
import os

CPU, MODEL = "cpu", "model"
# How far a figure may move before it counts as worse or better: a shared
# machine moves timings, ratios and memory by about 10% from one run to
# the next; a count moves only when the code or the tools do.
TOLERANCE = {CPU: 0.10, MODEL: 0.02}
# The figures no processor moves, whichever measurement gives them.
MODEL_PREFIXES = ("instr_per_byte.", "startup_instr.", "startup_faults.", "l1_miss_per_kib.",
                  "mca_", "table_bytes.", "table_lines.")


def class_of(name):
    return MODEL if name.startswith(MODEL_PREFIXES) else CPU


def parse_line(line):
    """(name, value, note) of a figure line, None for a comment or blank."""
    text, _, note = line.partition("#")
    fields = text.split()
    if len(fields) < 2:
        return None
    return fields[0], fields[1], note.strip()


def load(path):
    """{name: (value, note)} of a results file, the first line of a name
    winning; {} when there is no file."""
    figures = {}
    if not os.path.exists(path):
        return figures
    with open(path, encoding="utf-8") as f:
        for line in f:
            parsed = parse_line(line)
            if parsed and parsed[0] not in figures:
                figures[parsed[0]] = parsed[1:]
    return figures


def number(value):
    try:
        return float(value)
    except ValueError:
        return None


def state(recorded, now, tolerance):
    """worse, better or same: NOW against RECORDED, lower is better."""
    r, n = number(recorded), number(now)
    if r is None or n is None:
        return "same" if recorded == now else "new"
    if n > r * (1 + tolerance):
        return "worse"
    if n < r * (1 - tolerance):
        return "better"
    return "same"


def compare(figures, cpu_file, models_file):
    """Lines setting FIGURES [(class, name, value)] against those recorded."""
    recorded = {CPU: load(cpu_file), MODEL: load(models_file)}
    lines = ["%-44s %12s %12s" % ("figure", "recorded", "now")]
    seen = set()
    for cls, name, value in figures:
        seen.add((cls, name))
        if name not in recorded[cls]:
            lines.append("%-44s %12s %12s  new" % (name, "-", value))
            continue
        was = recorded[cls][name][0]
        lines.append("%-44s %12s %12s  %s" % (name, was, value, state(was, value, TOLERANCE[cls])))
    missed = sum(1 for cls in recorded for name in recorded[cls] if (cls, name) not in seen)
    if missed:
        lines.append("%d recorded figures were not measured in this run" % missed)
    return lines


def record(figures, cls, path, note, header=""):
    """Writes FIGURES of class CLS into PATH: each line replaced where its
    name was recorded, the rest added at the end, NOTE as the comment;
    comment lines and the figures not measured stay. HEADER (comment
    lines) starts a new file. A name recorded twice keeps its first line."""
    values = {}
    for c, name, value in figures:
        if c == cls:
            values[name] = value
    if not values:
        return
    lines = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    elif header:
        lines = header.splitlines()
    out, done = [], set()
    for line in lines:
        parsed = parse_line(line)
        if parsed and parsed[0] in values:
            if parsed[0] not in done:
                out.append("%s %s  # %s" % (parsed[0], values[parsed[0]], note))
                done.add(parsed[0])
            continue
        out.append(line)
    out += ["%s %s  # %s" % (name, value, note) for name, value in values.items() if name not in done]
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    os.replace(path + ".new", path)

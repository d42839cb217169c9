# SPDX-License-Identifier: MIT
"""What the documentation's checks read from README.md and doc/*.md: the
fenced blocks, the prose between them, the test names and the paths.

    python3 .ci/docs.py block FILE REGEX     the first block with a line matching REGEX
    python3 .ci/docs.py after FILE REGEX     the sh block after that one
    python3 .ci/docs.py section FILE TITLE KIND
                                             the first KIND block (sh, or plain for ```)
                                             of the section '## TITLE'
    python3 .ci/docs.py fenced FILE...       every line inside a block
    python3 .ci/docs.py prose FILE...        every line outside one
    python3 .ci/docs.py tests LISTED FILE... the test names that stand for none of
                                             the names in the file LISTED (ctest -N's)
    python3 .ci/docs.py paths FILE...        FILE:LINE:PATH of each path into the tree
                                             that does not exist

Those two print what they found wrong, and exit 1 if anything.

A missing block is an error (status 1), so that a check cannot pass by
finding nothing.
"""
import os
import posixpath
import re
import sys

FENCE = re.compile(r"^```(\S*)\s*$")
# GoogleTest names as CTest lists them: Suite.Name, with an instantiation
# prefix and a case suffix for parameterised ones; * stands for any part.
TEST = re.compile(r"`([A-Z][A-Za-z0-9]*(?:/[A-Z][A-Za-z0-9]*)?\.[A-Z*][A-Za-z0-9*]*(?:/[A-Za-z0-9*]+)?)`")
CODE = re.compile(r"`([^`\s]+)`")
LINK = re.compile(r"\]\(([^)#\s]+)(?:#[^)]*)?\)")


class Block:
    def __init__(self, kind, line, section):
        self.kind, self.line, self.section, self.lines = kind, line, section, []

    @property
    def text(self):
        return "\n".join(self.lines) + "\n"


def blocks(text):
    """Every fenced block: its kind (sh, or plain for a bare fence), the
    line its fence opens on, its section's title and its lines."""
    found, current, section = [], None, ""
    for number, line in enumerate(text.splitlines(), 1):
        fence = FENCE.match(line)
        if current is None:
            if fence:
                current = Block(fence.group(1) or "plain", number, section)
            elif line.startswith("## "):
                section = line[3:].strip()
        elif line.startswith("```"):
            found.append(current)
            current = None
        else:
            current.lines.append(line)
    if current is not None:
        raise ValueError("a block opened on line %d is never closed" % current.line)
    return found


def block_matching(text, pattern):
    """The first sh block with a line matching PATTERN, and its index."""
    every = blocks(text)
    for i, b in enumerate(every):
        if b.kind == "sh" and any(re.search(pattern, line) for line in b.lines):
            return i, b
    raise LookupError("no sh block has a line matching %s" % pattern)


def block_after(text, pattern):
    """The sh block after the first one matching PATTERN: its removal."""
    i, _ = block_matching(text, pattern)
    rest = [b for b in blocks(text)[i + 1:] if b.kind == "sh"]
    if not rest:
        raise LookupError("no sh block follows the one matching %s" % pattern)
    return rest[0]


def section_block(text, title, kind):
    for b in blocks(text):
        if b.section == title and b.kind == kind:
            return b
    raise LookupError("section '%s' has no %s block" % (title, kind))


def split(text):
    """(fenced lines, prose lines)."""
    fenced, prose, inside = [], [], False
    for line in text.splitlines():
        if line.startswith("```"):
            inside = not inside
        elif inside:
            fenced.append(line)
        else:
            prose.append(line)
    return fenced, prose


def test_names(text):
    return sorted(set(TEST.findall(text)))


def missing_tests(named, listed):
    """The names of NAMED that stand for no test LISTED (* matches any part)."""
    out = []
    for name in named:
        rx = re.compile("^" + ".*".join(re.escape(p) for p in name.split("*")) + "$")
        if not any(rx.match(t) for t in listed):
            out.append(name)
    return out


def paths(text, tops, doc_dir):
    """(line, path) of each path a document names inside the tree: a
    markdown link (relative to DOC_DIR), or inline code whose first part is
    one of TOPS, the tree's top-level names, or that names a source file
    (musl/close.cpp), or a CI check's name; build/ is the build's, not
    the tree's (checks/65-docs-names.sh has those), and a path with a
    pattern or a placeholder (VENDOR-MODEL) in it names no one file."""
    out = []
    for number, line in enumerate(text.splitlines(), 1):
        for link in LINK.findall(line):
            if "://" not in link and not link.startswith("mailto:"):
                out.append((number, posixpath.normpath(posixpath.join(doc_dir, link))))
        for code in CODE.findall(line):
            code = code.rstrip(".,:;")
            if re.match(r"^[0-9]{2}-[a-z0-9-]+\.sh$", code):  # a CI check, by its name alone
                out.append((number, ".ci/checks/" + code))
                continue
            first = code.split("/")[0]
            source = re.search(r"\.(cpp|h|cmake|sh|py|in|md)$", code) and not code.startswith(("/", "~"))
            if ("/" in code and (first in tops or source) and first != "build"
                    and not re.search(r"[*<>$]|\.\.\.|/[A-Z]+(-[A-Z]+)+\.", code)):
                out.append((number, code))
    return out


def exists(path):
    """A file or directory of the tree, or a program the build makes from
    PATH.cpp (bench/io_floor)."""
    return os.path.exists(path) or os.path.exists(path + ".cpp")


def main(argv):
    command, args = argv[1], argv[2:]
    try:
        if command in ("block", "after"):
            text = open(args[0], encoding="utf-8").read()
            found = block_matching(text, args[1])[1] if command == "block" else block_after(text, args[1])
            sys.stdout.write(found.text)
        elif command == "section":
            sys.stdout.write(section_block(open(args[0], encoding="utf-8").read(), args[1], args[2]).text)
        elif command in ("fenced", "prose"):
            for name in args:
                for line in split(open(name, encoding="utf-8").read())[0 if command == "fenced" else 1]:
                    print(line)
        elif command == "tests":
            listed = open(args[0], encoding="utf-8").read().split()
            wrong = []
            for name in args[1:]:
                wrong += ["%s: %s" % (name, t) for t in missing_tests(test_names(open(name, encoding="utf-8").read()), listed)]
            for line in wrong:
                print(line)
            return 1 if wrong else 0
        elif command == "paths":
            import subprocess
            tops = {p.split("/")[0] for p in subprocess.run(
                ["git", "ls-files"], capture_output=True, text=True, check=True).stdout.split()}
            wrong = []
            for name in args:
                doc_dir = name.rpartition("/")[0]
                for number, path in paths(open(name, encoding="utf-8").read(), tops, doc_dir):
                    if not exists(path):
                        wrong.append("%s:%d:%s" % (name, number, path))
            for line in wrong:
                print(line)
            return 1 if wrong else 0
        else:
            raise LookupError("no command %s" % command)
    except (LookupError, ValueError) as e:
        print("docs.py: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

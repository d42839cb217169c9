# SPDX-License-Identifier: MIT
"""Runs the install and removal blocks of README.md and doc/building.md as
printed, in the orders the README allows, as a user would: the commands as
a user without root, with a HOME of its own, `sudo` as root. After each
removal, none of the files its install wrote may be left, unless a later
install has since rewritten one, and then it must have removed nothing and
said so; no file of another install, and nothing that was there before,
may be gone. Then the commands of doc/many-directories.md run over a small
tree. checks/64-docs-blocks.sh gives it a clone to run in, owned by that
user, and a system it may change.

    python3 .ci/install_orders.py CLONE USER HOME [--made W,...] [ORDER...]
    python3 .ci/install_orders.py sbatch --array=1-N --wrap=COMMAND

--made names the workflows whose outputs the clone holds already, so that
a block's `cmake --workflow --preset W` line is not run again. The second
form stands in for Slurm's sbatch: it runs the array's tasks here, one after
another, as Slurm would run them on the cluster.
"""
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import docs  # noqa: E402

# Each install: the document, a pattern of its install block (its removal
# is the next sh block), where its blocks run, and whether it wants root.
METHODS = {
    "deb": ("README.md", r"apt(-get)? install \./build/release/task2b_", ".", "system"),
    "source": ("README.md", r"^sudo cmake --install build/install$", ".", "system"),
    "source-user": ("doc/building.md", r"cmake --install build/install\S* --prefix ~/\.local", ".", "user"),
    "archive": ("README.md", r"install -D .*~/\.local/bin/task2b", "build/archives", "user"),
}

# The orders the README allows: each install alone, a root install then a
# per-user one, and the archive and the per-user source install into the
# same ~/.local, either over the other, removed either way round.
ORDERS = {
    "deb": ["+deb", "-deb"],
    "source": ["+source", "-source"],
    "source-user": ["+source-user", "-source-user"],
    "archive": ["+archive", "-archive"],
    "root-then-user": ["+source", "+source-user", "-source-user", "-source"],
    "root-then-user-root-removed-first": ["+source", "+source-user", "-source", "-source-user"],
    "archive-over-source": ["+source-user", "+archive", "-source-user", "-archive", "-source-user"],
    "archive-over-source-archive-removed-first": ["+source-user", "+archive", "-archive", "-source-user"],
    "source-over-archive": ["+archive", "+source-user", "-source-user", "-archive"],
    "source-over-archive-archive-removed-first": ["+archive", "+source-user", "-archive", "-source-user"],
    "all": ["+deb", "+source", "+archive", "-source", "-archive", "-deb"],
}

SYSTEM_FILES = ["/usr/bin/task2b", "/usr/share/man/man1/task2b.1.gz", "/usr/share/lintian/overrides/task2b"]
SYSTEM_TREES = ["/usr/share/doc/task2b", "/usr/local/bin", "/usr/local/share/man", "/usr/local/share/doc"]


class Failure(Exception):
    pass


def signature(path):
    """What tells one write of a file from another: its bytes, inode and
    time; a directory is just that."""
    st = os.lstat(path)
    if os.path.isdir(path) and not os.path.islink(path):
        return "dir"
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    return "%s %d %d" % (digest, st.st_ino, st.st_mtime_ns)


def snapshot(home):
    """{path: signature} of every place an install may write."""
    out = {}
    for path in SYSTEM_FILES:
        if os.path.lexists(path):
            out[path] = signature(path)
    for top in SYSTEM_TREES + [os.path.join(home, ".local")]:
        for root, dirs, files in os.walk(top):
            for name in [root] + [os.path.join(root, n) for n in files]:
                out[name] = signature(name)
    return out


class Ledger:
    """Which install wrote each file last, and what each install wrote."""

    def __init__(self, start):
        self.start = start
        self.owner = {}
        self.wrote = {}

    def installed(self, method, before, after):
        wrote = {p for p, s in after.items() if s != "dir" and before.get(p) != s}
        if not wrote:
            raise Failure("+%s wrote no file" % method)
        self.wrote[method] = wrote
        for p in wrote:
            self.owner[p] = method

    def refusal_due(self, method, now):
        """The files of METHOD's install that another has since rewritten,
        or that are gone: only these excuse a removal that removes nothing."""
        return sorted(p for p in self.wrote.get(method, ()) if self.owner.get(p) != method or p not in now)

    def removed(self, method, before, after, status, said):
        """What is wrong with a removal of METHOD that took BEFORE to AFTER
        with STATUS, having printed SAID: [] if nothing."""
        wrong = []
        if status != 0:
            due = self.refusal_due(method, before)
            if not due:
                wrong.append("-%s failed (status %d) though every file of its install was its own" % (method, status))
            elif not any(os.path.basename(p) in said for p in due):
                wrong.append("-%s removed nothing without naming a file: %s" % (method, ", ".join(due)))
            if after != before:
                wrong.append("-%s failed but changed %s" % (method, ", ".join(sorted(set(after) ^ set(before)))))
            return wrong
        for p in sorted(self.wrote.get(method, ())):
            if self.owner.get(p) == method and p in after:
                wrong.append("-%s left %s" % (method, p))
        for p, s in sorted(before.items()):
            if self.owner.get(p, method) != method and after.get(p) != s:
                wrong.append("-%s removed or changed %s, which is %s's" % (method, p, self.owner[p]))
            elif p in self.start and p not in self.owner and after.get(p) != s:
                wrong.append("-%s removed or changed %s, which was there before any install" % (method, p))
        for p in self.wrote.get(method, ()):
            if self.owner.get(p) == method:
                del self.owner[p]
        return wrong


def steps(order):
    return [(s[0] == "+", s[1:]) for s in ORDERS[order]]


def make_lines(text, made):
    """TEXT without the lines that run a workflow in MADE."""
    keep = []
    for line in text.splitlines():
        m = re.fullmatch(r"cmake --workflow --preset (\S+)", line.strip())
        if m and m.group(1) in made:
            keep.append("echo '(the %s workflow ran before: its files are here)'" % m.group(1))
        else:
            keep.append(line)
    return "\n".join(keep) + "\n"


def page(clone, doc):
    with open(os.path.join(clone, doc), encoding="utf-8") as f:
        return f.read()


def block_of(clone, method, install):
    """Where METHOD's install block (or its removal) is, its text, and the
    directory it runs in."""
    doc, pattern, where, _ = METHODS[method]
    text = page(clone, doc)
    block = docs.block_matching(text, pattern)[1] if install else docs.block_after(text, pattern)
    body = block.text
    if install and method.startswith("source") and "cmake --build" not in body:
        # A page that installs from the build the README's block made:
        # that block's lines that build, without its install.
        source = docs.block_matching(page(clone, METHODS["source"][0]), METHODS["source"][1])[1]
        body = "".join(line + "\n" for line in source.lines if not line.startswith("sudo ")) + body
    return "%s:%d" % (doc, block.line), body, os.path.join(clone, where)


class Runner:
    def __init__(self, clone, user, home, made):
        self.clone, self.user, self.home, self.made = clone, user, home, made
        self.times = []

    def env(self, extra_path=""):
        path = "%s/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin" % self.home
        return ["env", "-i", "HOME=" + self.home, "USER=" + self.user, "LOGNAME=" + self.user,
                "PATH=" + (extra_path + ":" if extra_path else "") + path, "LANG=C.UTF-8", "TERM=dumb"]

    def shell(self, text, cwd, extra_path=""):
        command = ["setpriv", "--reuid", self.user, "--regid", self.user, "--init-groups"]
        command += self.env(extra_path) + ["bash", "-e", "-o", "pipefail", "-c", text]
        t0 = time.monotonic()
        # A user answers yes where apt-get asks before it removes a package.
        proc = subprocess.run(command, cwd=cwd, input="y\n" * 4, capture_output=True, text=True)
        return proc.returncode, proc.stdout + proc.stderr, time.monotonic() - t0

    def fresh_home(self):
        """~/.local as a desktop has it, whatever an order before left."""
        local = os.path.join(self.home, ".local")
        shutil.rmtree(local, ignore_errors=True)
        os.makedirs(os.path.join(local, "share"))
        for d in (local, os.path.join(local, "share")):
            shutil.chown(d, self.user, self.user)

    def order(self, name):
        print("== order %s: %s" % (name, " ".join(ORDERS[name])), flush=True)
        self.fresh_home()
        start = snapshot(self.home)
        ledger = Ledger(start)
        for install, method in steps(name):
            where, text, cwd = block_of(self.clone, method, install)
            text = make_lines(text, self.made)
            before = snapshot(self.home)
            status, said, seconds = self.shell(text, cwd)
            after = snapshot(self.home)
            step = ("+" if install else "-") + method
            self.times.append((name, step, where, seconds, status))
            print("-- %s (%s), status %d, %.1f s" % (step, where, status, seconds))
            print("   " + "\n   ".join(said.rstrip().splitlines()[-12:]))
            if install:
                if status != 0:
                    raise Failure("%s failed (status %d): the block of %s" % (step, status, where))
                ledger.installed(method, before, after)
            else:
                wrong = ledger.removed(method, before, after, status, said)
                if wrong:
                    raise Failure("\n".join(wrong))
        end = snapshot(self.home)
        left = sorted(p for p in ledger.owner if p in end)
        if left:
            raise Failure("order %s ended with files of an install left: %s" % (name, ", ".join(left)))
        changed = sorted(set(end) ^ set(start))
        if len(ORDERS[name]) == 2 and changed:
            raise Failure("order %s did not leave the system as it found it: %s" % (name, ", ".join(changed)))
        if changed:
            print("-- left, empty: %s" % ", ".join(changed))
        print("-- order %s: every removal took its own and nothing else" % name, flush=True)


def tree_outputs(top):
    return {d: open(os.path.join(top, d, "output_2b.txt"), "rb").read()
            for d in sorted(os.listdir(top)) if os.path.isfile(os.path.join(top, d, "output_2b.txt"))}


# What each of doc/many-directories.md's commands exits with when one
# directory of the tree fails, as the page says.
TREE_STATUS = {"find": 0, "xargs": 123, "parallel": 1}


def many_directories(runner, tool):
    """Each command of doc/many-directories.md over a tree of three
    directories, data/c's input a directory."""
    path = os.path.join(runner.clone, "doc/many-directories.md")
    text = open(path, encoding="utf-8").read()
    found = [b for b in docs.blocks(text) if b.kind == "sh"]
    if len(found) != 2:
        raise Failure("doc/many-directories.md has %d sh blocks, not 2" % len(found))
    work = os.path.join(runner.home, "tree")
    bindir = os.path.join(runner.home, "tree-bin")
    runner.shell("mkdir -p %s && ln -sf %s %s/task2b && ln -sf %s %s/sbatch" % (
        shlex.quote(bindir), shlex.quote(tool), shlex.quote(bindir),
        shlex.quote(os.path.join(runner.clone, ".ci/sbatch")), shlex.quote(bindir)), runner.home)
    want = {"a": b"The quick brown fox \n", "b": b"jumps over \n\n", "c": b""}
    setup = ("rm -rf data dirs.txt && mkdir -p data/a data/b data/c/input_2b.txt && "
             "printf 'The   quick brown  fox\\n' >data/a/input_2b.txt && "
             "printf '  jumps   over\\n    \\n' >data/b/input_2b.txt")
    commands = [(line, "parallel" if "| parallel " in line else "xargs" if "| xargs " in line else "find")
                for line in found[0].lines]
    commands.append((found[1].text, "sbatch"))
    for command, kind in commands:
        status, said, seconds = runner.shell("mkdir -p %s && cd %s && %s" % (work, work, setup), runner.home)
        if status:
            raise Failure("could not make the tree: " + said)
        status, said, seconds = runner.shell(command, work, bindir)
        runner.times.append(("many-directories", kind, "doc/many-directories.md", seconds, status))
        print("-- %s: status %d, %.2f s\n   %s" % (command.strip(), status, seconds, "\n   ".join(said.splitlines())))
        got = tree_outputs(os.path.join(work, "data"))
        if got != want:
            raise Failure("%s left outputs %r, not %r" % (kind, got, want))
        if kind == "sbatch":
            listed = open(os.path.join(work, "dirs.txt")).read().split()
            ends = dict(re.findall(r"^task (\d+): exit (\d+)$", said, re.M))
            failed = [listed[int(t) - 1] for t, s in ends.items() if s != "0"]
            if len(ends) != 3 or failed != ["data/c"]:
                raise Failure("the array's tasks did not end as the page says: " + said)
            continue
        if status != TREE_STATUS[kind]:
            raise Failure("%s exited %d, the page says %d" % (kind, status, TREE_STATUS[kind]))
        if "Error" not in said or "data/c" not in said or "data/a" in said or "data/b" in said:
            raise Failure("%s did not show data/c alone as failed: %s" % (kind, said))


def array_tasks(argv):
    """(first, last, command) of sbatch --array=FIRST-LAST --wrap=COMMAND."""
    first = last = command = None
    for arg in argv:
        m = re.fullmatch(r"--array=(\d+)-(\d+)", arg)
        if m:
            first, last = int(m.group(1)), int(m.group(2))
        elif arg.startswith("--wrap="):
            command = arg[len("--wrap="):]
    if first is None or command is None:
        raise SystemExit("sbatch here takes --array=FIRST-LAST and --wrap=COMMAND alone")
    return first, last, command


def sbatch(argv):
    first, last, command = array_tasks(argv)
    for task in range(first, last + 1):
        env = dict(os.environ, SLURM_ARRAY_TASK_ID=str(task))
        status = subprocess.run(["sh", "-c", command], env=env).returncode
        print("task %d: exit %d" % (task, status), flush=True)
    return 0


def main(argv):
    if argv[1] == "sbatch":
        return sbatch(argv[2:])
    clone, user, home = argv[1:4]
    rest = argv[4:]
    made = set()
    if rest and rest[0].startswith("--made="):
        made = set(filter(None, rest.pop(0)[len("--made="):].split(",")))
    runner = Runner(clone, user, home, made)
    failed = []
    for name in rest or list(ORDERS):
        try:
            runner.order(name)
        except (Failure, LookupError) as e:
            print("install-orders: order %s: %s" % (name, e), file=sys.stderr, flush=True)
            failed.append(name)
    if not rest:
        try:
            many_directories(runner, os.path.join(clone, "build/install/task2b"))
        except (Failure, LookupError) as e:
            print("install-orders: many directories: %s" % e, file=sys.stderr)
            failed.append("many-directories")
    print("\n-- times")
    for name, step, where, seconds, status in runner.times:
        print("   %-44s %-14s %-26s %6.1f s  status %d" % (name, step, where, seconds, status))
    if failed:
        print("install-orders: failed: %s" % ", ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

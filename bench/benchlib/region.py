# SPDX-License-Identifier: MIT
"""The common path of a kernel's block loop, out of its disassembly.

The input is `objdump -d --no-show-raw-insn` of one function. Markers in
the source cannot find the loop, since the compiler lays other code
between any two of them. Instead:

- the graph of the function's instructions: each goes on to the next, but
  for an unconditional jump, and a conditional branch also to its target;
  a return, an indirect jump or a trap ends a path; a jump out of the
  function (a tail call) leads nowhere;
- the innermost loop that holds the kernel's shuffle (SIG: pshufb,
  vpshufb, vpcompressb, tbx): the narrowest span from a backward branch to
  its target inside which a way round through a shuffle is found;
- for each shuffle in that span, the shortest way round from it back to
  itself without leaving the span; the region is the shortest of these.

The loops that classify ahead sit inside one that starts them again after
a cut, and a way out of the inner loop and back in through the outer one,
which no run takes, would otherwise be the shortest. Of the ways round,
the cut at 999 bytes (laid out of line) does all the work of a block and
more, so the shortest is a block without the cut. Ways of the same length
are settled by taking the fall-through. The region keeps every branch on
the way, taken or not, with its target renamed to one label, and starts at
the lowest address on it.

It fails, rather than give a figure for something else, when no loop holds
the shuffle, when the way round calls a function, or when nothing on it
steps by a block or a pair (an immediate 64 or 128): that last would be a
loop inside the block, such as one over the groups of a block if the
compiler stopped unrolling it.
"""
import re
from collections import deque

_LINE = re.compile(r"^ *([0-9a-f]+):\t(.*)$")
_TARGET = re.compile(r"[0-9a-f]+ <[^>]*>")


class RegionError(Exception):
    """No region can be trusted in this disassembly."""


def _parse(disassembly):
    addrs, texts, ops = [], [], []
    for line in disassembly.splitlines():
        m = _LINE.match(line)
        if not m:
            continue
        text = m.group(2)
        words = re.split(r"[ \t]", text, maxsplit=1)
        mnemonic = words[0]
        # A prefix names no operation: the word after it does.
        if mnemonic in ("bnd", "notrack") and len(words) > 1:
            mnemonic = re.split(r"[ \t]", words[1].lstrip(" \t"), maxsplit=1)[0]
        addrs.append(m.group(1))
        texts.append(text)
        ops.append(mnemonic)
    return addrs, texts, ops


def _target(text):
    m = _TARGET.search(text)
    return m.group(0).split(" ")[0] if m else ""


def _classify(arch, mnemonic, text):
    """(stops, falls through, branch target, calls) of one instruction."""
    if arch == "x86":
        if re.match(r"(ret|ud2|hlt)", mnemonic) or (mnemonic.startswith("jmp") and "*" in text):
            return True, True, "", False
        if mnemonic.startswith("jmp"):
            return False, False, _target(text), False
        if re.match(r"(j|loop)", mnemonic):
            return False, True, _target(text), False
        return False, True, "", mnemonic.startswith("call")
    if re.match(r"(ret|br|eret|udf|brk)", mnemonic):
        return True, True, "", False
    if mnemonic == "b":
        return False, False, _target(text), False
    if re.match(r"(b\.|cbn?z$|tbn?z$)", mnemonic):
        return False, True, _target(text), False
    return False, True, "", mnemonic.startswith("bl")


def _graph(arch, addrs, texts, ops):
    n = len(addrs)
    at = {a: i for i, a in enumerate(addrs)}
    succ = [[] for _ in range(n)]
    fallto = {}
    jumps, calls = set(), set()
    for i in range(n):
        stop, fall, target, call = _classify(arch, ops[i], texts[i])
        if target:
            jumps.add(i)
        if call:
            calls.add(i)
        if not stop and fall and i < n - 1:
            succ[i].append(i + 1)
            fallto[i] = i + 1
        if not stop and target and target in at:
            succ[i].append(at[target])
    pred = [[] for _ in range(n)]
    for i in range(n):
        for w in succ[i]:
            pred[w].append(i)
    return succ, pred, fallto, jumps, calls


def _distances_to(s, pred, lo, hi):
    """The fewest steps from each instruction of [lo, hi] to s."""
    d = {s: 0}
    queue = deque([s])
    while queue:
        v = queue.popleft()
        for u in pred[v]:
            if u not in d and lo <= u <= hi:
                d[u] = d[v] + 1
                queue.append(u)
    return d


def _shortest_way(sig, ops, succ, pred):
    """The shuffle the way round starts at and its distances to it."""
    spans = []
    for i, targets in enumerate(succ):
        for w in targets:
            if w <= i and any(ops[j] == sig for j in range(w, i + 1)):
                spans.append((w, i))
    # The narrowest span first; the order among equals is the one spans
    # are found in after each is taken out by moving the last into its
    # place.
    while spans:
        c = 0
        for x in range(1, len(spans)):
            if spans[x][1] - spans[x][0] < spans[c][1] - spans[c][0]:
                c = x
        lo, hi = spans[c]
        spans[c] = spans[-1]
        spans.pop()
        best, best_len, best_d = None, None, None
        for s in range(lo, hi + 1):
            if ops[s] != sig:
                continue
            d = _distances_to(s, pred, lo, hi)
            lengths = [d[w] + 1 for w in succ[s] if w in d]
            if lengths and (best_len is None or min(lengths) < best_len):
                best, best_len, best_d = s, min(lengths), d
        if best is not None:
            return best, best_d
    raise RegionError(f"no loop holds a {sig}")


def extract_region(arch, sig, disassembly):
    """[(address, instruction)] of the block loop's common path.

    arch is "x86" or "arm"; the instructions are llvm-mc's input, each
    branch's target renamed .Lblock.
    """
    addrs, texts, ops = _parse(disassembly)
    succ, pred, fallto, jumps, calls = _graph(arch, addrs, texts, ops)
    best, dist = _shortest_way(sig, ops, succ, pred)
    way = []
    v = best
    while True:
        way.append(v)
        nx = None
        for w in succ[v]:
            if w not in dist:
                continue
            if nx is None or dist[w] < dist[nx] or (dist[w] == dist[nx] and w == fallto.get(v)):
                nx = w
        if nx is None:
            raise RegionError(f"the way round from {addrs[best]} breaks at {addrs[v]}")
        v = nx
        if v == best:
            break
    low = way.index(min(way))
    way = way[low:] + way[:low]
    region, steps = [], 0
    for i in way:
        if i in calls:
            raise RegionError(f"the block loop calls out at {addrs[i]}")
        text = texts[i]
        if arch == "x86":
            text = re.sub(r"[ \t]*#.*$", "", text, count=1)
            if i in jumps:
                text = _TARGET.sub(".Lblock", text, count=1)
            # Padding in any of its spellings, some of which llvm-mc does
            # not read.
            if re.match(r"((cs|ds|data16)[ \t]+)*nop", text):
                text = "nop"
            # A step of 64 as an add, or as a lea in the latency form.
            if re.search(r"\$0x40,", text) or re.match(r"lea[ \t]+0x40\(", text):
                steps += 1
        else:
            text = re.sub(r"[ \t]*//.*$", "", text, count=1)
            # Branches, adrp and literal loads: any address operand.
            text = _TARGET.sub(".Lblock", text)
            if re.search(r"#(0x40|64|0x80|128)([^0-9a-fx]|$)", text):
                steps += 1
        region.append((addrs[i], re.sub(r"[ \t]+$", "", text)))
    if not steps:
        raise RegionError(f"nothing on the loop through {sig} steps by 64 or 128 bytes")
    return region


def shuffles(region, sig):
    """How many of the region's instructions are the shuffle SIG."""
    return sum(1 for _, text in region if re.match(re.escape(sig) + r"(\s|$)", text))


def as_mca_input(region, comment):
    """The region as llvm-mca reads it, each line's address as a comment."""
    lines = [".Lblock:"]
    lines += ["\t%-48s %s %s" % (text, comment, addr) for addr, text in region]
    return "\n".join(lines) + "\n"

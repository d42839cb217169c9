#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the fuzz target's seed corpus: the edge cases of the rules, each
as the target reads its input, a count of cuts, the cuts, then the text."""
import os
import random
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def seed(name, text, cuts=()):
    assert len(cuts) < 8
    data = bytes([len(cuts)]) + b"".join(struct.pack("<H", c) for c in cuts)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data + text)


def main():
    os.makedirs(HERE, exist_ok=True)
    seed("empty", b"")
    seed("squeeze", b"hello   world\n", [7])
    seed("lead-trail", b"   lead and trail   \n", [0, 3, 3])
    seed("blank-lines", b"\n   \n\n", [1, 2])
    seed("no-final-newline", b"a  b", [2])
    seed("only-spaces", b"   ", [1])
    seed("tabs-cr-ff", b"a\t\tb \t \r\none  two\r\n\f  x\v\n", [4, 9])
    seed("nul-bytes", b"a\0b  \0 c\n" + b"\0" * 998 + b"ab\n", [5, 1007])
    seed("high-bytes", "caf\u00e9   ".encode() + b"\xff\x80\n", [4])
    for n in (998, 999, 1000, 1998):
        seed(f"line-{n}", b"x" * n + b"\n", [n - 1, n, 999])
    seed("word-cut-999", b"a" * 995 + b" bcdefg  h\n", [997, 1000])
    seed("space-at-999", b"a" * 998 + b" b\n", [998])
    seed("space-run-across-cut", b"a" + b" " * 1500 + b"b\n",
         [998, 999, 1000])
    seed("long-line-no-newline", b"y" * 2000, [999, 1998])
    rng = random.Random(2026)
    text = bytes(rng.choice(b"    \n\t\0abc") for _ in range(4000))
    seed("mixed", text, sorted(rng.randrange(4001) for _ in range(7)))


if __name__ == "__main__":
    main()

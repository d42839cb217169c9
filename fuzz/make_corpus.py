#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the fuzz target's seed corpus: the edge cases of the rules, each
as the target reads its input, a count of cuts, the cuts, then the text;
and its dictionary, the bytes and byte strings the fuzzer should try to
put anywhere."""
import os
import random
import struct

FUZZ = os.path.dirname(os.path.abspath(__file__))
HERE = os.path.join(FUZZ, "corpus")

# The bytes one bit away from a space or a newline. A vector compare that
# missed a bit would take them for one; 0xa0 ends UTF-8 "\u00e0" and the
# no-break space, 0x8a ends "\u014a".
NEAR = [base ^ (1 << bit) for bit in range(8) for base in b" \n"]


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
    # Each byte after and before a space, doubled, and after and before a
    # newline, then a line long enough that every kernel takes all of them
    # in its 64-byte blocks, not in its byte loop for a short tail.
    near = b"".join(b" %c  %c%c \n%c\n" % (b, b, b, b) for b in NEAR)
    seed("near-space-newline", near + b"y" * 192 + b"\n", [3])
    utf8 = "voil\u00e0  tout\u00a0\u00a0fini  \u014a\u014a   \u014a\n" \
           "  \u00a0  caf\u00e9\n"
    seed("utf8-near-bytes", (utf8 * 6).encode(), [5, 70])
    write_dictionary()


def write_dictionary():
    entries = [("space", b" "), ("newline", b"\n"), ("spaces", b"  "),
               ("space_newline", b" \n"), ("no_break_space", b"\xc2\xa0"),
               ("a_grave", b"\xc3\xa0"), ("eng", b"\xc5\x8a")]
    entries += [(f"near_{b:02x}", bytes([b])) for b in NEAR]
    with open(os.path.join(FUZZ, "tidy.dict"), "w") as f:
        f.write("# Written by make_corpus.py: the separators, the bytes one "
                "bit from them,\n# and UTF-8 that ends in those bytes.\n")
        for name, value in entries:
            text = "".join(f"\\x{b:02x}" for b in value)
            f.write(f'{name}="{text}"\n')


if __name__ == "__main__":
    main()

# SPDX-License-Identifier: MIT
"""The block loop's region, on real disassemblies of each kernel and on
small ones that show each rule."""
import os
import unittest

from benchlib import catalog, region

FIXTURES = os.path.join(os.path.dirname(__file__), "fixtures", "regions")
# Each modelled kernel's shuffle, and how many of them a block takes, from
# the tool's own list.
ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
KERNELS = {k.name: (k.arch, k.shuffle, k.per_block) for arch in ("x86", "arm")
           for k in catalog.modelled(catalog.recorded(ROOT), arch)}


def read(name):
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as f:
        return f.read()


def dis(*lines):
    """A disassembly of LINES, "ADDR:\tTEXT" each."""
    return "".join("    %s\n" % line for line in lines)


class RealKernels(unittest.TestCase):
    """objdump's output of kernel_count (GCC 12, -O2): the regions checked
    by eye when the kernels' llvm-mca figures were first recorded."""

    def test_each_kernel_and_form(self):
        for kernel, (arch, sig, per_block) in KERNELS.items():
            for form in ("no_chain", "output_chain"):
                with self.subTest(kernel=kernel, form=form):
                    got = region.extract_region(arch, sig, read("%s.%s.dis" % (kernel, form)))
                    want = [tuple(line.split("\t", 1)) for line in read("%s.%s.region" % (kernel, form)).splitlines()]
                    self.assertEqual(got[0], want[0], "the region starts elsewhere")
                    self.assertEqual(len(got), len(want))
                    self.assertEqual(got, want)
                    self.assertEqual(region.shuffles(got, sig) % per_block, 0, "not whole blocks")

    def test_neon_takes_blocks_in_pairs(self):
        got = region.extract_region("arm", "tbx", read("neon.no_chain.dis"))
        # Unrolled by the compiler into two rounds of a pair of blocks.
        self.assertEqual(region.shuffles(got, "tbx"), 32)

    def test_mca_input_marks_each_address(self):
        got = region.extract_region("x86", "vpcompressb", read("avx512.no_chain.dis"))
        text = region.as_mca_input(got, "#")
        self.assertTrue(text.startswith(".Lblock:\n"))
        self.assertEqual(text.count("\n"), len(got) + 1)
        self.assertIn("# %s\n" % got[0][0], text)
        self.assertNotIn("<", text, "a branch target was not renamed")


class Rules(unittest.TestCase):
    LOOP = ("10:\tmovdqu (%rsi),%xmm0",
            "14:\tpshufb %xmm1,%xmm0",
            "19:\tadd    $0x40,%rsi",
            "1d:\tcmp    %rdx,%rsi",
            "20:\tjne    10 <f+0x10>",
            "22:\tret")

    def test_the_loop_alone(self):
        got = region.extract_region("x86", "pshufb", dis("0:\txor %eax,%eax", *self.LOOP))
        self.assertEqual([a for a, _ in got], ["10", "14", "19", "1d", "20"])
        self.assertEqual(got[-1][1], "jne    .Lblock")

    def test_the_shorter_way_round_and_the_fall_through_on_a_tie(self):
        # A rare path (the cut) out of line, and two ways of one length
        # round the block, one by a taken branch.
        got = region.extract_region("x86", "pshufb", dis(
            "10:\tpshufb %xmm1,%xmm0",
            "14:\tcmp    $0x3e7,%rax",
            "18:\tja     40 <f+0x40>",
            "1a:\ttest   %rcx,%rcx",
            "1c:\tje     22 <f+0x22>",
            "1e:\tadd    $0x40,%rsi",
            "20:\tjmp    24 <f+0x24>",
            "22:\tadd    $0x40,%rdi",
            "23:\tadd    $0x1,%rdi",
            "24:\tjmp    10 <f+0x10>",
            "40:\tadd    $0x1,%rax",
            "44:\tadd    $0x1,%rax",
            "48:\tadd    $0x1,%rax",
            "4c:\tadd    $0x1,%rax",
            "50:\tjmp    10 <f+0x10>"))
        self.assertEqual([a for a, _ in got], ["10", "14", "18", "1a", "1c", "1e", "20", "24"])

    def test_the_innermost_loop(self):
        # An outer loop round the block loop: the way out and back in is
        # not the region.
        got = region.extract_region("x86", "pshufb", dis(
            "0:\tmov    %rdi,%rsi", *self.LOOP[:-1], "22:\tdec    %rcx", "24:\tjne    0 <f>", "26:\tret"))
        self.assertEqual(got[0][0], "10")
        self.assertEqual(len(got), 5)

    def test_padding_and_prefixes(self):
        got = region.extract_region("x86", "pshufb", dis(
            "10:\tpshufb %xmm1,%xmm0",
            "15:\tcs nopw 0x0(%rax,%rax,1)",
            "1f:\tadd    $0x40,%rsi   # a comment",
            "23:\tbnd jne 10 <f+0x10>",
            "25:\tret"))
        self.assertEqual([t for _, t in got], ["pshufb %xmm1,%xmm0", "nop", "add    $0x40,%rsi", "bnd jne .Lblock"])

    def test_arm_branches_and_pair_steps(self):
        got = region.extract_region("arm", "tbx", dis(
            "100:\tldp\tq0, q1, [x1], #128",
            "104:\ttbx\tv2.16b, {v3.16b}, v0.16b",
            "108:\tcmp\tx1, x2",
            "10c:\tb.ne\t100 <f+0x100>  // b.any",
            "110:\tret"))
        self.assertEqual(got[-1], ("10c", "b.ne\t.Lblock"))

    def test_what_it_refuses(self):
        cases = {
            "no loop": (dis("10:\tpshufb %xmm1,%xmm0", "14:\tret"), "no loop holds"),
            "a call in the loop": (dis("10:\tpshufb %xmm1,%xmm0", "14:\tcall   90 <g>", "19:\tadd    $0x40,%rsi",
                                       "1d:\tjne    10 <f+0x10>"), "calls out at 14"),
            "no step of a block": (dis("10:\tpshufb %xmm1,%xmm0", "14:\tadd    $0x10,%rsi",
                                       "18:\tjne    10 <f+0x10>"), "steps by 64"),
            "a loop without the shuffle": (dis("10:\tadd    $0x40,%rsi", "14:\tjne    10 <f+0x10>",
                                               "16:\tpshufb %xmm1,%xmm0", "1b:\tret"), "no loop holds"),
            "a tail call leaves": (dis("10:\tpshufb %xmm1,%xmm0", "14:\tadd    $0x40,%rsi",
                                       "18:\tjmp    900 <g>"), "no loop holds"),
        }
        for name, (text, why) in cases.items():
            with self.subTest(name):
                with self.assertRaisesRegex(region.RegionError, why):
                    region.extract_region("x86", "pshufb", text)


if __name__ == "__main__":
    unittest.main()

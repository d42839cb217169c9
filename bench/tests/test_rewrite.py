# SPDX-License-Identifier: MIT
"""The changed outputs of the rewrite measurement and its ratios."""
import unittest

from benchlib import rewrite


class StaleOutputs(unittest.TestCase):
    def test_one_byte_changed_where_asked(self):
        result = b"ab \ncd \n"
        self.assertEqual(rewrite.stale_of(result, "start"), b"`b \ncd \n")
        self.assertEqual(rewrite.stale_of(result, "end"), b"ab \ncd \x0b")
        self.assertEqual(rewrite.stale_of(result, "unchanged"), result)

    def test_text_is_a_mib_of_words_and_lines(self):
        text = rewrite.mixed_mib()
        self.assertEqual(len(text), 1 << 20)
        self.assertIn(b"  ", text)
        self.assertGreater(text.count(b"\n"), 1000)
        self.assertEqual(text, rewrite.mixed_mib())


class Ratios(unittest.TestCase):
    def test_each_round_paired_with_its_own(self):
        got = {("tool", "end", 16, "disk"): [1.0, 3.0, 3.0],
               ("base", "end", 16, "disk"): [1.0, 2.0, 6.0]}
        figures = {name: (value, verdict) for name, value, verdict in rewrite.figures(got, "tool", "base")}
        # Ratios 1, 1.5 and 0.5: their median, not the medians' 3 / 2.
        self.assertEqual(figures["rewrite_ratio.end.16m.disk"][0], "1.000")
        self.assertEqual(figures["rewrite_ms.tool.end.16m.disk"][0], "3.00")
        self.assertEqual(figures["rewrite_ms.base.end.16m.disk"][0], "2.00")

    def test_clearly_faster_is_met(self):
        got = {("tool", "start", 1, "tmpfs"): [1.0, 1.01, 0.99, 1.0, 1.0],
               ("base", "start", 1, "tmpfs"): [2.0, 2.0, 2.0, 2.0, 2.0]}
        [(_, value, verdict)] = [f for f in rewrite.figures(got, "tool", "base") if f[0].startswith("rewrite_ratio")]
        self.assertEqual(value, "0.500")
        self.assertEqual(verdict, "met")


if __name__ == "__main__":
    unittest.main()

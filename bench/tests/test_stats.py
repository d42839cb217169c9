# SPDX-License-Identifier: MIT
"""Medians and the rules of the verdicts."""
import unittest

from benchlib import stats
from benchlib.stats import MET, NOT_MET


class Medians(unittest.TestCase):
    def test_median(self):
        for values, want in (([3], 3), ([5, 1, 3], 3), ([4, 1, 3, 2], 2.5), ([2.0, 1.0], 1.5), ([7, 7, 1, 9], 7)):
            with self.subTest(values=values):
                self.assertEqual(stats.median(values), want)
        with self.assertRaises(ValueError):
            stats.median([])

    def test_notch(self):
        # Quartiles 2 and 4 of 1..5: 1.58 * 2 / sqrt(5) either side of 3.
        lo, hi = stats.notch([5, 1, 4, 2, 3])
        self.assertAlmostEqual(lo, 3 - 1.58 * 2 / 5 ** 0.5)
        self.assertAlmostEqual(hi, 3 + 1.58 * 2 / 5 ** 0.5)
        self.assertEqual(stats.notch([4, 4, 4]), (4, 4))

    def test_ratio(self):
        self.assertEqual(stats.ratio(3, 2), 1.5)
        self.assertIsNone(stats.ratio(3, 0))
        self.assertIsNone(stats.ratio(3, -0.1))
        self.assertEqual(stats.fmt(None, 2), "n/a")

    def test_interleaved(self):
        self.assertEqual([stats.interleaved("abc", r) for r in range(4)],
                         [list("abc"), list("bca"), list("cab"), list("abc")])


class Verdicts(unittest.TestCase):
    def test_against_limit(self):
        for value, op, limit, want in ((1.3, "<=", 1.3, MET), (1.31, "<=", 1.3, NOT_MET), (5, "<", 5, NOT_MET),
                                       (4, "<", 5, MET), (None, "<=", 1, None)):
            with self.subTest(value=value, op=op, limit=limit):
                self.assertEqual(stats.against_limit(value, op, limit), want)

    def test_between_samples(self):
        quick = [1.0, 1.01, 0.99, 1.0, 1.02, 0.98, 1.0]
        slow = [2.0, 2.01, 1.99, 2.0, 2.02, 1.98, 2.0]
        wide = [0.5, 1.5, 1.0, 2.5, 0.2, 1.9, 1.1]
        cases = ((quick, "<=", slow, MET), (slow, "<=", quick, NOT_MET), (quick, "<=", wide, None),
                 (quick, "<", 1.5, MET), (slow, ">=", quick, MET), (quick, ">=", slow, NOT_MET),
                 # Equal figures with no spread: <= holds, < does not.
                 ([73] * 5, "<=", [73] * 5, MET), ([73] * 5, "<", [73] * 5, NOT_MET))
        for a, op, b, want in cases:
            with self.subTest(a=a, op=op, b=b):
                self.assertEqual(stats.between_samples(a, op, b), want)

    def test_batch_no_worse(self):
        alone = [1.09, 1.10, 1.08, 1.09, 1.10, 1.09, 1.08, 1.09, 1.10]
        # Clearly lower, clearly higher, and the same within the noise.
        self.assertEqual(stats.batch_no_worse([a - 0.05 for a in alone], alone), MET)
        self.assertEqual(stats.batch_no_worse([a + 0.05 for a in alone], alone), NOT_MET)
        noisy = [1.20, 0.98, 1.15, 1.00, 1.12, 1.03, 1.07, 1.01, 1.18]
        self.assertIsNone(stats.batch_no_worse(noisy, alone))

    def test_batch_medians_against_the_median_of_differences(self):
        # The batch's median below the alone one's while most rounds'
        # differences are above 0: no verdict, never NOT met.
        batch = [1.0901, 1.12, 1.13, 1.05, 1.06]
        alone = [1.0941, 1.08, 1.10, 1.04, 1.10]
        self.assertLess(stats.median(batch), stats.median(alone))
        self.assertGreater(stats.median([x - y for x, y in zip(batch, alone)]), 0)
        self.assertIsNone(stats.batch_no_worse(batch, alone))
        with self.assertRaises(ValueError):
            stats.batch_no_worse(batch, alone[1:])


if __name__ == "__main__":
    unittest.main()

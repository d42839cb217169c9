# SPDX-License-Identifier: MIT
"""Medians, ratios and the rules every verdict of the bench applies.

A verdict is "met" or "NOT met" only where the figures decide it: a
comparison of two sampled timings that their noise cannot tell apart gets
no verdict, and its figures are printed alone.
"""
import math

MET = "met"
NOT_MET = "NOT met"


def median(values):
    """The median; the mean of the two middle values of an even count."""
    v = sorted(values)
    if not v:
        raise ValueError("median of no values")
    mid = len(v) // 2
    return v[mid] if len(v) % 2 else (v[mid - 1] + v[mid]) / 2


def quartiles(values):
    """The first and third quartiles, by linear interpolation."""
    v = sorted(values)
    if not v:
        raise ValueError("quartiles of no values")

    def at(q):
        pos = q * (len(v) - 1)
        lo = math.floor(pos)
        hi = min(lo + 1, len(v) - 1)
        return v[lo] + (v[hi] - v[lo]) * (pos - lo)

    return at(0.25), at(0.75)


def notch(values):
    """The median's 95% interval of a box plot's notch (McGill, Tukey and
    Larsen): median +- 1.58 IQR / sqrt(n). Two medians whose notches do not
    overlap differ at about that confidence."""
    m = median(values)
    q1, q3 = quartiles(values)
    half = 1.58 * (q3 - q1) / math.sqrt(len(values))
    return m - half, m + half


def ratio(a, b):
    """a / b, or None when b is not above 0 (a difference of medians can be)."""
    return a / b if b > 0 else None


def fmt(value, digits):
    """A figure to DIGITS decimals, "n/a" for none."""
    return "n/a" if value is None else f"{value:.{digits}f}"


_OPS = {
    "<=": lambda a, b: a <= b,
    "<": lambda a, b: a < b,
    ">=": lambda a, b: a >= b,
}

def against_limit(value, op, limit):
    """The verdict of a figure against a fixed limit: OP holds or not.
    A figure that could not be measured gets none."""
    if value is None:
        return None
    return MET if _OPS[op](value, limit) else NOT_MET


def between_samples(a, op, b):
    """The verdict of samples A against samples B (or a number B).

    met when OP holds from every point of A's notch to every point of B's,
    NOT met when it holds for no pair of points, and None, no verdict,
    when the notches leave it open: the noise then hides the answer.
    """
    a_lo, a_hi = notch(a)
    b_lo, b_hi = notch(b) if isinstance(b, (list, tuple)) else (b, b)
    test = _OPS[op]
    if op in ("<=", "<"):
        every, none = test(a_hi, b_lo), not test(a_lo, b_hi)
    else:
        every, none = test(a_lo, b_hi), not test(a_hi, b_lo)
    if every:
        return MET
    if none:
        return NOT_MET
    return None


def batch_no_worse(batch, alone):
    """The batch's tool / floor ratios no worse than those of one run
    alone, the two measured in the same rounds (paired lists).

    The rounds' differences, batch less alone, judged against 0 by
    between_samples; and the verdict must agree with the medians of the
    two sides, or there is none: a median of differences above 0 beside a
    batch median below the alone one is a comparison too noisy to judge.
    """
    if len(batch) != len(alone) or not batch:
        raise ValueError("the batch and alone rounds must pair up")
    excess = [b - a for b, a in zip(batch, alone)]
    verdict = between_samples(excess, "<=", 0.0)
    medians_say = MET if median(batch) <= median(alone) else NOT_MET
    return verdict if verdict == medians_say else None


def interleaved(names, round_no):
    """The order of NAMES in a round: a different one first each round,
    so that none always follows the same one."""
    k = round_no % len(names)
    return list(names[k:]) + list(names[:k])


def say(verdict):
    """A verdict as printed; no verdict says why."""
    return verdict if verdict else "no verdict, within the noise"

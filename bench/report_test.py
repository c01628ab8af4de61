#!/usr/bin/env python3
"""The verdict that bench/report.py gives a figure's ratios to its floor, one
per run: met only within 5 % of the floor on either side, unrounded.

    python3 bench/report_test.py
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402  (found beside this file)

NOISE = 0.02  # the floor's own spread across the runs
MET = "met"
ABOVE = "NOT met: a cost of Kelvane's"
BELOW = "NOT met: below the floor"
NOISY = "NOT met: noise"

# The ratios of three runs (or fewer), the floor's spread, and how the
# verdict begins.
CASES = (
    ((1.00, 1.00, 1.00), NOISE, MET),
    ((1.05, 1.02, 0.99), NOISE, MET),             # the bound itself is within
    ((0.95, 1.00, 1.00), NOISE, MET),             # and so is the lower one
    ((1.0501, 1.00, 1.00), NOISE, ABOVE),         # reads 1.05 at two decimals
    ((1.054, 1.00, 1.00), NOISE, ABOVE),          # so does this one
    ((1.056, 1.00, 1.00), NOISE, ABOVE),          # and this reads 1.06
    ((0.9499, 1.00, 1.00), NOISE, BELOW),         # reads 0.95 at two decimals
    ((0.82, 0.85, 0.88), NOISE, BELOW),           # well below: no floor
    ((1.06, 1.00, 1.00), 0.08, NOISY),            # the floor spreads more than that
    ((0.93, 1.00, 1.00), 0.08, NOISY),            # on either side
    ((1.08, 0.95, 1.00), NOISE, ABOVE),           # the farther side speaks
    ((0.92, 1.04, 1.00), NOISE, BELOW),
    ((1.20,), NOISE, "no verdict: one run"),      # one run cannot tell
    ((1.00, None, 1.00), NOISE, "missing"),       # a run without the figure
    ((), NOISE, "missing"),
)


class Verdict(unittest.TestCase):
    def test_cases(self):
        for ratios, noise, expected in CASES:
            with self.subTest(ratios=ratios, noise=noise):
                got = report.verdict(list(ratios), noise)
                self.assertTrue(got.startswith(expected), f"{got!r}, not {expected!r}")


if __name__ == "__main__":
    unittest.main()

"""The edges of the bulk answers: where the bond refuses, the bulk call refuses.

The solver's options as the bond takes them (a few evaluations, prices
that leave only a huge yield), arguments that are not numbers or hold masked
rows, a solver accuracy the bond refuses, a curve the kernel does not
reproduce against a fault of the kernel's own.
"""

from __future__ import annotations

import numpy as np
import pytest

from bulk_helpers import as_date, per_bond
from bulk_portfolios import same
from corvane.compounding import Compounding
from corvane.portfolio.instruments import _bonds_kernel as kernel
from corvane.portfolio.instruments import bonds_analytics as ba
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.termstructures.curves import ZeroCurve
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

N = 300


@pytest.fixture(scope="module")
def book():
    """Bonds of 2 to 30 years, face 100 or 10^6, coupons from -1 % to 9 %,
    settled within two years of their start."""
    rng = np.random.default_rng(20270104)
    start = np.datetime64("2016-01-01") + rng.integers(0, 3000, N).astype("timedelta64[D]")
    end = start + (rng.integers(2, 30, N) * 365).astype("timedelta64[D]")
    schedules = Schedules.generate(start, end, rng.choice([3, 6, 12], N), "TARGET")
    bonds = FixedRateBonds(np.zeros(N, dtype=np.int64), rng.choice([100.0, 1e6], N), schedules,
                           rng.uniform(-0.01, 0.09, N), DayCounter("30/360"))
    settlement = start + rng.integers(1, 700, N).astype("timedelta64[D]")
    return bonds, settlement, rng


def compare(bulk, failures, bonds, question, args, options):
    """How many bonds the bulk call answers as the bond does: the same bits,
    or the same exception type and message. `args(i)` are bond i's."""
    failed = {f.position: f for f in failures}
    agree = 0
    for i in range(len(bonds)):
        value, error = per_bond(bonds[i], question, *args(i), **options)
        if error is None:
            agree += i not in failed and same(bulk[i], value)
        else:
            agree += i in failed and type(failed[i].error) is type(error) and failed[i].reason == str(error)
    return agree


# ---- the yield solver ---------------------------------------------------------------


@pytest.mark.parametrize("max_iterations", [1, 2, 3, 5, 8, 35, 100])
@pytest.mark.parametrize("quote", [{}, dict(compounding=Compounding.Continuous),
                                   dict(compounding=Compounding.Simple),
                                   dict(day_counter=DayCounter("Actual/365 (Fixed)"), frequency=Frequency.Semiannual)],
                         ids=["compounded", "continuous", "simple", "semiannual"])
def test_yields_are_the_bonds_answers_and_failures_for_every_solver_option(book, max_iterations, quote):
    bonds, settlement, rng = book
    accrued = ba.accrued_amounts(bonds, settlement)
    prices = rng.uniform(60.0, 140.0, N)
    prices[::3] = -0.999 * accrued[::3]  # a dirty price of a thousandth of the accrued: a huge yield
    prices[1::7] = -5.0
    yields, failures = ba.bond_yields(bonds, prices, settlement, max_iterations=max_iterations, failures=True,
                                      **quote)
    agree = compare(yields, failures, bonds, "bond_yield", lambda i: (float(prices[i]), as_date(settlement[i])),
                    dict(max_iterations=max_iterations, **quote))
    assert agree == N

"""The bulk risk and curve answers on several threads: the same bits on any
number of threads, and stopping on Ctrl-C. `make test-tsan` runs this file
under ThreadSanitizer."""

from __future__ import annotations

import numpy as np
import pytest

from bulk_helpers import assert_ctrl_c_stops_quickly, threads_book
from corvane.compounding import Compounding
from bonds_book import analytics as ba
from corvane.termstructures.curves import DiscountCurve, ZeroCurve
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter

NODES = np.array(["2016-01-01", "2025-01-01", "2050-01-01", "2080-01-01"], dtype="datetime64[D]")
ZERO = ZeroCurve(Date(2014, 6, 2), NODES, [0.012, 0.025, 0.035, 0.037], DayCounter("30/360"), Compounding.Compounded)
DISCOUNTS = DiscountCurve(Date(2014, 6, 2), NODES, [0.98, 0.7, 0.3, 0.1])


@pytest.fixture(scope="module")
def book():
    return threads_book(11, 2000, "risk threads", 1500)


@pytest.mark.parametrize(
    "question",
    [
        lambda b, t: ba.durations(b.bonds, b.yields, b.settlement, threads=t, **b.quote),
        lambda b, t: ba.convexities(b.bonds, 0.03, b.settlement, threads=t, **b.quote),
        lambda b, t: ba.basis_point_values(b.bonds, b.yields, b.settlement[0], threads=t, **b.quote),
        lambda b, t: ba.clean_prices_on_curve(b.bonds, ZERO, b.settlement, threads=t),
        lambda b, t: ba.dirty_prices_on_curve(b.bonds, DISCOUNTS, b.settlement, z_spreads=0.01, threads=t),
        lambda b, t: ba.z_spreads(b.bonds, 99.0, ZERO, b.settlement, threads=t),
    ],
    ids=["durations", "convexities", "bpv", "on zero curve", "on discounts, spread", "z-spreads"],
)
def test_any_number_of_threads_gives_the_same_bits(book, question):
    one = question(book, 1)
    assert np.isfinite(one).sum() > 0.5 * len(one)
    for threads in (2, 5):
        assert question(book, threads).tobytes() == one.tobytes()


@pytest.mark.parametrize("threads", [1, None], ids=["one thread", "all threads"])
def test_ctrl_c_stops_a_long_z_spread_call_quickly(threads):
    assert_ctrl_c_stops_quickly(
        """
        from corvane.termstructures.curves import ZeroCurve
        curve = ZeroCurve(Date(2026, 12, 18), np.array(["2040-01-01"], dtype="datetime64[D]"), [0.03])

        def make(n):
            bonds = book(n)
            return lambda: ba.z_spreads(bonds, 97.0, curve, Date(2026, 12, 18), threads=threads)
    """,
        threads,
    )

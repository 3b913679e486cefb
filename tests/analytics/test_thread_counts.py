"""How many threads a call runs on: every bulk call and Schedules.generate
read `threads` by one rule, any int of at least 1 (2**31 and far beyond
included) with the same answers, and a run never starts more worker
threads than it has chunks of work. `make test-tsan` runs this file under
ThreadSanitizer."""

from __future__ import annotations

import numpy as np
import pytest

from bulk_helpers import threads_book
from corvane.portfolio.instruments import _bonds_tests
from bonds_book import analytics as ba
from corvane.portfolio.time.schedules import Schedules

HUGE = [2**31 - 1, 2**31, 2**63, 10**30]


@pytest.fixture(scope="module")
def book():
    return threads_book(17, 1500, "thread counts", 1000)


CALLS = {
    "clean_prices": lambda b, t: ba.clean_prices(b.bonds, b.yields, b.settlement, threads=t, **b.quote),
    "bond_yields": lambda b, t: ba.bond_yields(b.bonds, 99.5, b.settlement, threads=t, **b.quote),
    "accrued_amounts": lambda b, t: ba.accrued_amounts(b.bonds, b.settlement, threads=t),
    "convexities": lambda b, t: ba.convexities(b.bonds, b.yields, b.settlement, threads=t, **b.quote),
    "maturity_dates": lambda b, t: ba.maturity_dates(b.bonds, threads=t),
    "cashflows": lambda b, t: np.concatenate([c.view(np.uint8) for c in ba.cashflows(b.bonds, threads=t)]),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_a_huge_thread_count_gives_the_same_bits(book, call):
    one = call(book, 1).tobytes()
    for threads in HUGE:
        assert call(book, threads).tobytes() == one, threads


def test_schedules_generate_takes_what_the_bulk_calls_take():
    start = np.datetime64("2024-01-15", "D") + np.arange(3000).astype("timedelta64[D]")
    end = start + np.timedelta64(3653, "D")
    one = [s.dates for s in Schedules.generate(start, end, 6, "TARGET", threads=1)]
    for threads in HUGE:
        assert ba._thread_count(threads) >= 1
        assert [s.dates for s in Schedules.generate(start, end, 6, "TARGET", threads=threads)] == one


@pytest.mark.parametrize("chunks, threads", [(1, 1), (1, 8), (3, 2**31), (5, 20000), (40, 7), (64, 10**18)])
def test_no_more_worker_threads_than_chunks(chunks, threads):
    assert _bonds_tests.row_threads_started(chunks, threads) == min(chunks, threads)

"""The bulk answers on several threads: the same bits on any number of
threads, progress, and stopping on Ctrl-C. `make test-tsan` runs this file
under ThreadSanitizer."""

from __future__ import annotations

import numpy as np
import pytest

from bulk_portfolios import make_book
from corvane.portfolio.instruments import bonds_analytics as ba
from helpers import run_python


@pytest.fixture(scope="module")
def book():
    rng = np.random.default_rng(7)
    while len((made := make_book(rng, 3000, "threads")).bonds) < 2000:
        pass  # a rule that refuses most rows: take the next book
    return made


@pytest.mark.parametrize("question", [
    lambda b, t: ba.clean_prices(b.bonds, b.yields, b.settlement, threads=t, **b.quote),
    lambda b, t: ba.dirty_prices(b.bonds, 0.02, b.settlement[0], threads=t, **b.quote),
    lambda b, t: ba.accrued_amounts(b.bonds, b.settlement, threads=t),
    lambda b, t: ba.bond_yields(b.bonds, 99.5, b.settlement, threads=t, **b.quote),
    lambda b, t: ba.maturity_dates(b.bonds, threads=t),
    lambda b, t: np.concatenate([c.view(np.uint8) for c in ba.cashflows(b.bonds, threads=t)]),
], ids=["clean", "dirty", "accrued", "yields", "maturities", "cashflows"])
def test_any_number_of_threads_gives_the_same_bits(book, question):
    one = question(book, 1)
    for threads in (2, 3, 8):
        assert question(book, threads).tobytes() == one.tobytes()


def test_progress_is_reported_up_to_the_total(book):
    seen = []
    ba.accrued_amounts(book.bonds, book.settlement, threads=4,
                       progress=lambda done, total: seen.append((done, total)))
    n = len(book.bonds)
    assert seen[-1] == (n, n) and all(total == n for _, total in seen)
    assert [done for done, _ in seen] == sorted(done for done, _ in seen)


def test_an_error_in_progress_stops_the_call(book):
    def stop(done, total):
        raise LookupError("stop here")

    with pytest.raises(LookupError, match="stop here"):
        ba.clean_prices(book.bonds, 0.03, book.settlement, threads=2, progress=stop)


def test_ctrl_c_stops_a_long_call_quickly():
    # A million copies of one quarterly schedule make a call of several seconds.
    out = run_python("""
        import os, signal, threading, time
        import numpy as np
        from corvane.portfolio.instruments import bonds_analytics as ba
        from corvane.portfolio.instruments.bonds import FixedRateBonds
        from corvane.portfolio.time.schedules import Schedules
        from corvane.time.date import Date
        from corvane.time.daycounter import DayCounter
        from corvane.time.schedule import Schedule
        n = 1_000_000
        one = Schedule.generate(Date(2025, 1, 15), Date(2035, 1, 15), 3, "TARGET")
        bonds = FixedRateBonds(np.full(n, 2), np.full(n, 100.0), Schedules([one] * n), np.full(n, 0.04),
                               DayCounter("Actual/Actual (ISDA)"))
        sent = []
        def interrupt():
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)
        threading.Timer(1.0, interrupt).start()
        try:
            ba.bond_yields(bonds, 97.0, Date(2026, 12, 18), threads=1)
            print("finished")
        except KeyboardInterrupt:
            print(f"interrupted after {time.perf_counter() - sent[0]:.3f}")
    """).stdout.strip()
    assert out.startswith("interrupted"), out
    assert float(out.split()[-1]) < 0.5

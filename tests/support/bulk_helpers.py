"""What the bulk tests share: the per-bond answer a bulk answer is compared
with, the small collection of refusals, the book of the threaded tests and
the Ctrl-C check of a long call."""

from __future__ import annotations

import textwrap

import numpy as np

from bulk_portfolios import Book, make_book
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule
from helpers import run_python


def as_date(day: np.datetime64) -> Date:
    d = day.item()
    return Date(d.year, d.month, d.day)


def per_bond(bond, question: str, *args, **kwargs):
    """(value, None) or (NaN, exception) of one per-bond question."""
    try:
        return getattr(bond, question)(*args, **kwargs), None
    except Exception as error:  # the failure is the answer compared
        return float("nan"), error


def small_bonds() -> FixedRateBonds:
    """Three bonds on 30/360, the second without an issue date."""
    schedules = [Schedule.generate(Date(2024, 1, 10), Date(2030, 1, 10), 6, "TARGET"),
                 Schedule.generate(Date(2024, 3, 1), Date(2034, 3, 1), 12, "TARGET"),
                 Schedule.generate(Date(2025, 2, 1), Date(2030, 8, 1), 3, "TARGET")]
    issue = np.array(["2024-01-10", "NaT", "2025-02-01"], dtype="datetime64[D]")
    return FixedRateBonds([2, 2, 2], [100.0, 1e6, 250.0], Schedules(schedules), [0.04, 0.05, 0.03],
                          DayCounter("30/360"), issue_dates=issue)


def threads_book(seed: int, size: int, label: str, least: int) -> Book:
    """A generated book of at least `least` bonds."""
    rng = np.random.default_rng(seed)
    while len((made := make_book(rng, size, label)).bonds) < least:
        pass  # a rule that refuses most rows: take the next book
    return made


def assert_ctrl_c_stops_quickly(setup: str, call: str) -> None:
    """`call` on a million copies of one quarterly schedule (`bonds`), a call
    of several seconds, stops within half a second of a SIGINT sent after one."""
    head = """
        import os, signal, threading, time
        import numpy as np
        from bonds_book import analytics as ba
        from corvane.portfolio.instruments.bonds import FixedRateBonds
        from corvane.portfolio.time.schedules import Schedules
        from corvane.time.date import Date
        from corvane.time.daycounter import DayCounter
        from corvane.time.schedule import Schedule
        n = 1_000_000
        one = Schedule.generate(Date(2025, 1, 15), Date(2035, 1, 15), 3, "TARGET")
        bonds = FixedRateBonds(np.full(n, 2), np.full(n, 100.0), Schedules([one] * n), np.full(n, 0.04),
                               DayCounter("Actual/Actual (ISDA)"))
    """
    tail = """
        sent = []
        def interrupt():
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)
        threading.Timer(1.0, interrupt).start()
        try:
            {call}
            print("finished")
        except KeyboardInterrupt:
            print(f"interrupted after {{time.perf_counter() - sent[0]:.3f}}")
    """
    code = textwrap.dedent(head) + textwrap.dedent(setup) + textwrap.dedent(tail).format(call=call)
    out = run_python(code).stdout.strip()
    assert out.startswith("interrupted"), out
    assert float(out.split()[-1]) < 0.5

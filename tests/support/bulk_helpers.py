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
    schedules = [
        Schedule.generate(Date(2024, 1, 10), Date(2030, 1, 10), 6, "TARGET"),
        Schedule.generate(Date(2024, 3, 1), Date(2034, 3, 1), 12, "TARGET"),
        Schedule.generate(Date(2025, 2, 1), Date(2030, 8, 1), 3, "TARGET"),
    ]
    issue = np.array(["2024-01-10", "NaT", "2025-02-01"], dtype="datetime64[D]")
    return FixedRateBonds(
        [2, 2, 2],
        [100.0, 1e6, 250.0],
        Schedules(schedules),
        [0.04, 0.05, 0.03],
        DayCounter("30/360"),
        issue_dates=issue,
    )


def threads_book(seed: int, size: int, label: str, least: int) -> Book:
    """A generated book of at least `least` bonds."""
    rng = np.random.default_rng(seed)
    while len((made := make_book(rng, size, label)).bonds) < least:
        pass  # a rule that refuses most rows: take the next book
    return made


# The child of the Ctrl-C check. Started from a background shell, a process
# ignores SIGINT and its children inherit that: the child puts Python's own
# handler back first. It then sizes the call from its measured speed, so that
# the signal, sent a tenth of the way in, certainly arrives while the call
# runs, on any machine and any number of cores.
_CTRL_C_CHILD = """
import os, signal, threading, time
signal.signal(signal.SIGINT, signal.default_int_handler)
import numpy as np
from bonds_book import analytics as ba
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule
threads = {threads}
one = Schedule.generate(Date(2025, 1, 15), Date(2035, 1, 15), 3, "TARGET")

def book(n):
    return FixedRateBonds(np.full(n, 2), np.full(n, 100.0), Schedules([one] * n), np.full(n, 0.04),
                          DayCounter("Actual/Actual (ISDA)"))

{make}

def seconds(n):
    run = make(n)
    start = time.perf_counter()
    run()
    return time.perf_counter() - start

seconds(1_000)  # first use: the process's tables and caches are made here, not in a measured call
n = 2_000
while (took := seconds(n)) < 0.15 and n < {most} // 4:
    n *= 4
rows = min({most}, int(n / took * 1.5))
expected = rows / n * took
run = make(rows)
threading.Timer(expected / 10, os.kill, (os.getpid(), signal.SIGINT)).start()
start = time.perf_counter()
try:
    run()
    print("finished", time.perf_counter() - start, expected)
except KeyboardInterrupt:
    print("interrupted", time.perf_counter() - start, expected)
"""


def assert_ctrl_c_stops_quickly(make: str, threads: int | None, most: int = 3_000_000) -> None:
    """A long call stops on Ctrl-C well before its end. `make` defines
    `make(n)`, which returns the call on n rows (`book(n)` gives n bonds of
    one quarterly schedule; `threads` is the call's option). The call is
    sized to take about 1.5 s (at most `most` rows) and interrupted a tenth
    of the way in; a call that ignores the signal runs to its end."""
    code = _CTRL_C_CHILD.format(threads=threads, make=textwrap.dedent(make), most=most)
    out = run_python(code).stdout.split()
    assert out[0] == "interrupted", out
    elapsed, expected = float(out[1]), float(out[2])
    assert elapsed < expected / 2, out

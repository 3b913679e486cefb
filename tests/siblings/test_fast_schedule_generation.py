"""Schedules.generate makes rule-based schedules on a business-day table of
the calendar: every row must equal what QuantLib's own generation
(Schedule.generate, one schedule at a time) gives, in dates, regularity and
every fact a schedule pickles with, across the named calendars, rules,
conventions, end-of-month and tenors, on one thread or several."""

from __future__ import annotations

import pickle

import numpy as np
import pytest

from bulk_portfolios import CALENDARS
from corvane.portfolio.time.schedules import Schedules
from corvane.time.date import Date
from corvane.time.dategeneration import DateGeneration
from corvane.time.schedule import Schedule

ROWS = 1500  # enough rows for the table generator to be used
THREADS = (2, 8)  # besides one: the rows come in chunks of 256


def as_date(day) -> Date:
    d = day.item()
    return Date(d.year, d.month, d.day)


def rows(rng: np.random.Generator):
    start = np.datetime64("1990-01-01") + rng.integers(0, 20000, ROWS).astype("timedelta64[D]")
    # Month ends, whole tenors and stubs of every length.
    start[: ROWS // 4] = (start[: ROWS // 4].astype("datetime64[M]") + np.timedelta64(1, "M")).astype(
        "datetime64[D]"
    ) - np.timedelta64(1, "D")
    months = rng.choice([1, 2, 3, 4, 6, 12, 18, 24, 60], ROWS)
    span = months * rng.integers(1, 25, ROWS) * 30.44 + rng.choice([0, 0, 1, -1, 16, -40, 200], ROWS)
    end = start + np.maximum(span.astype(np.int64), 10).astype("timedelta64[D]")
    end[ROWS // 4 : ROWS // 2] = (end[ROWS // 4 : ROWS // 2].astype("datetime64[M]") + np.timedelta64(1, "M")).astype(
        "datetime64[D]"
    ) - np.timedelta64(1, "D")
    return start, end, months


@pytest.mark.parametrize("calendar", CALENDARS)
@pytest.mark.parametrize("rule", [DateGeneration.Backward, DateGeneration.Forward, DateGeneration.Zero])
def test_every_row_equals_quantlibs(calendar, rule):
    rng = np.random.default_rng(abs(hash((calendar, int(rule)))) % 2**32)
    start, end, months = rows(rng)
    compared = 0
    for round_ in range(4):
        convention = int(rng.integers(0, 7))
        termination = None if round_ == 0 else int(rng.integers(0, 7))
        end_of_month = bool(round_ % 2)
        options = dict(convention=convention, termination_convention=termination, rule=rule, end_of_month=end_of_month)
        try:
            fast = Schedules.generate(start, end, months, calendar, threads=1, **options)
        except RuntimeError as error:
            # The whole call fails on the first row QuantLib refuses: so does QuantLib.
            row = int(str(error).split(":")[0].split()[-1])
            with pytest.raises(RuntimeError):
                Schedule.generate(as_date(start[row]), as_date(end[row]), int(months[row]), calendar, **options)
            for threads in THREADS:
                with pytest.raises(RuntimeError) as raised:
                    Schedules.generate(start, end, months, calendar, threads=threads, **options)
                assert str(raised.value) == str(error)
            continue
        # The same schedules, bit for bit, on any number of threads.
        for threads in THREADS:
            made = Schedules.generate(start, end, months, calendar, threads=threads, **options)
            assert pickle.dumps(made) == pickle.dumps(fast), threads
        for i in range(ROWS):
            want = Schedule.generate(as_date(start[i]), as_date(end[i]), int(months[i]), calendar, **options)
            assert fast[i].__reduce__()[1] == want.__reduce__()[1], (i, options, start[i], end[i], months[i])
            compared += 1
    assert compared >= ROWS

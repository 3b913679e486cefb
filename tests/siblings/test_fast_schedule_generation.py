"""Schedules.generate makes rule-based schedules on a business-day table of
the calendar and holds them as date columns: every row must equal what
QuantLib's own generation (Schedule.generate, one schedule at a time) gives,
both as the columns hold it and as the Schedule indexing makes from them, in
dates, regularity and every fact a schedule pickles with, across the named
calendars, rules, conventions, end-of-month and tenors, on one thread or
several."""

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
THREADS = (2, 8)  # besides one: the rows come in chunks of 1024


def as_date(day) -> Date:
    d = day.item()
    return Date(d.year, d.month, d.day)


def column_rows(columns) -> list[tuple]:
    """Each row of date columns: its dates and its calendar, convention,
    tenor and flags."""
    offsets, serials, *facts = (np.frombuffer(c, t) for c, t in zip(columns, COLUMN_TYPES))
    return [
        (serials[offsets[i] : offsets[i + 1]].tobytes(), *(int(f[i]) for f in facts)) for i in range(len(offsets) - 1)
    ]


COLUMN_TYPES = (np.int64, np.int32, np.int8, np.int8, np.int32, np.uint8)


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
        wants = []
        for i in range(ROWS):
            want = Schedule.generate(as_date(start[i]), as_date(end[i]), int(months[i]), calendar, **options)
            assert fast[i].__reduce__()[1] == want.__reduce__()[1], (i, options, start[i], end[i], months[i])
            wants.append(want)
        # The columns generation wrote, row for row, against those read
        # from QuantLib's schedules.
        generated, read = column_rows(fast.date_columns()), column_rows(Schedules(wants).date_columns())
        identical = sum(g == r for g, r in zip(generated, read))
        assert identical == len(read) == ROWS, (ROWS - identical, options)
        compared += identical
    assert compared >= ROWS

"""Schedules.date_columns: the flat columns the bulk kernel reads, checked
against what each schedule pickles with (its dates, calendar, convention,
tenor and regularity), the same bytes on any number of threads, kept by the
collection for its later calls. `make test-tsan` runs this file under
ThreadSanitizer."""

from __future__ import annotations

import gc
import sys

import numpy as np
import pytest

from bulk_portfolios import CALENDARS, make_book
from corvane.portfolio.time.schedules import Schedules
from corvane.time.date import Date
from corvane.time.schedule import Schedule

MONTHS, YEARS = 2, 3  # QuantLib's TimeUnit


def expected_columns(items) -> list[bytes]:
    """The columns from each item's pickled state; an item that is not a
    Schedule has a row of its own with no dates."""
    offsets, serials, calendar, convention, tenor, flags = [0], [], [], [], [], []
    for item in items:
        if not isinstance(item, Schedule):
            offsets.append(offsets[-1])
            calendar.append(-1), convention.append(0), tenor.append(0), flags.append(128)
            continue
        dates, name, conv, _, period, _, _, regular = item.__reduce__()[1]
        serials.extend(dates)
        offsets.append(len(serials))
        calendar.append(CALENDARS.index(name))
        convention.append(conv)
        length, units = period or (0, 0)
        tenor.append(length if units == MONTHS and length > 0 else 12 * length if units == YEARS and length > 0 else 0)
        flag = 0
        if regular is not None and len(dates) >= 2:
            flag = 1 | (2 if regular[0] else 0) | (4 if regular[-1] else 0)
        flags.append(flag)
    return [
        np.array(offsets, np.int64).tobytes(),
        np.array(serials, np.int32).tobytes(),
        np.array(calendar, np.int8).tobytes(),
        np.array(convention, np.int8).tobytes(),
        np.array(tenor, np.int32).tobytes(),
        np.array(flags, np.uint8).tobytes(),
    ]


@pytest.fixture(scope="module")
def schedules() -> Schedules:
    """Generated books on several calendars and rules, schedules made from
    dates and a yearly one, in one collection of a few thousand rows."""
    rng = np.random.default_rng(41)
    rows: list[Schedule] = []
    while len(rows) < 4000:
        rows.extend(make_book(rng, 600).bonds.schedules)
    rows.insert(17, Schedule.generate(Date(2024, 5, 31), Date(2031, 5, 31), 24, "TARGET"))
    return Schedules(rows)


@pytest.mark.parametrize("threads", [1, 2, 3, 8, 15])
def test_the_columns_are_each_schedules_facts_on_any_number_of_threads(schedules, threads):
    fresh = schedules[:]  # a collection of its own, which has not read its columns yet
    got = [bytes(column) for column in fresh.date_columns(None, threads)]
    assert got == expected_columns(schedules)


def test_a_collection_keeps_its_own_columns_until_it_goes():
    fresh = Schedules([Schedule.generate(Date(2024, 1, 10), Date(2030, 1, 10), 6, "TARGET")] * 1000)
    columns = fresh.date_columns(None, 4)
    assert fresh.date_columns() is columns and fresh[:].date_columns() is not columns
    given = list(fresh)
    assert Schedules.date_columns(fresh, given) is not Schedules.date_columns(fresh, given)
    held = sys.getrefcount(columns)
    del fresh
    gc.collect()
    assert sys.getrefcount(columns) == held - 1


def test_given_rows_are_read_and_other_items_get_an_empty_row(schedules):
    rows = list(schedules[:700])
    rows[0:0] = [None]
    rows[300:300] = ["not a schedule", 3.5]
    rows.append(object())
    expected = expected_columns(rows)
    for threads in (1, 4):
        assert [bytes(c) for c in Schedules.date_columns(schedules, rows, threads)] == expected


@pytest.mark.parametrize(
    "made", [lambda: Schedules([]), lambda: Schedules.__new__(Schedules)], ids=["empty", "not initialised"]
)
def test_a_collection_without_rows(made):
    columns = made().date_columns(None, 8)
    assert [bytes(c) for c in columns] in ([], expected_columns([]))


def test_threads_must_be_positive(schedules):
    with pytest.raises(ValueError, match="threads must be at least 1, not 0"):
        schedules.date_columns(None, 0)

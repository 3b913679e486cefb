"""A Schedules made by Schedules.generate on the calendar's tables holds its
rows as date columns: what it holds in memory, the Schedule a row gives when
it is asked for (the same as QuantLib's, for a bond too), its slices and
the rows taken from it,
iteration, pickles and subclasses, the columns read back as they were
written, and the `progress` option of the call."""

from __future__ import annotations

import gc
import pickle
import sys
import threading
import tracemalloc

import numpy as np
import pytest

from bulk_helpers import as_date
from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule

ROWS = 3000  # enough rows for the table generator to be used
OPTIONS = dict(convention=BusinessDayConvention.ModifiedFollowing, end_of_month=False)


def book(rows: int = ROWS, seed: int = 5):
    rng = np.random.default_rng(seed)
    start = np.datetime64("1995-01-01") + rng.integers(0, 9000, rows).astype("timedelta64[D]")
    months = rng.choice([3, 6, 12], rows)
    end = start + (months * rng.integers(1, 40, rows) * 30.44 + rng.integers(-15, 15, rows)).astype("timedelta64[D]")
    return start, np.maximum(end, start + np.timedelta64(40, "D")), months


@pytest.fixture(scope="module")
def arrays():
    return book()


@pytest.fixture(scope="module")
def generated(arrays):
    return Schedules.generate(*arrays, "TARGET", threads=4, **OPTIONS)


def quantlibs(arrays, i: int) -> Schedule:
    start, end, months = arrays
    return Schedule.generate(as_date(start[i]), as_date(end[i]), int(months[i]), "TARGET", **OPTIONS)


def test_a_generated_book_holds_about_its_columns_and_no_schedule_objects():
    arrays = book(200_000, seed=9)
    Schedules.generate(*book(2000), "TARGET", **OPTIONS)  # the calendar's tables, made before the measure
    gc.collect()
    tracemalloc.start()
    try:
        made = Schedules.generate(*arrays, "TARGET", threads=2, **OPTIONS)
        held, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    columns = sum(len(c) for c in made.date_columns())
    # A Schedule object a row would be 152 bytes a row more than the columns.
    assert columns <= held <= 1.05 * columns + 64 * 1024, (held / len(made), columns / len(made))


def test_indexed_rows_are_quantlibs_schedules_and_are_not_all_kept(arrays, generated):
    for i in (0, 1, 17, ROWS // 2, ROWS - 1, -1, -ROWS):
        assert generated[i].__reduce__()[1] == quantlibs(arrays, i % ROWS).__reduce__()[1], i
    # A row just asked for is the same object again; a row asked for long
    # ago is made again: the collection keeps a few, not one a row.
    first = generated[5]
    assert generated[5] is first and generated[5] == first
    for i in range(6, 1000):
        generated[i]
    again = generated[5]
    assert again is not first and again.__reduce__() == first.__reduce__()
    assert sys.getrefcount(first) == 2  # this frame's name and the call's argument


def test_a_bond_on_an_indexed_row_answers_as_on_quantlibs_schedule(arrays, generated):
    start, end, _ = arrays
    day_counter = DayCounter("30/360")
    long_enough = np.flatnonzero(end - start > np.timedelta64(800, "D"))
    for i in long_enough[:: len(long_enough) // 5].tolist():
        settlement = as_date(start[i] + np.timedelta64(200, "D"))
        answers = []
        for schedule in (generated[i], quantlibs(arrays, i)):
            b = FixedRateBond(
                2, 100.0, schedule, [0.045], day_counter, BusinessDayConvention.Following, 100.0, as_date(start[i])
            )
            answers.append(
                (
                    b.maturity_date,
                    b.cashflows(),
                    b.clean_price(0.05, settlement),
                    b.dirty_price(0.05, settlement),
                    b.accrued_amount(settlement),
                    b.bond_yield(101.0, settlement),
                    b.duration(0.05, settlement),
                    b.convexity(0.05, settlement),
                )
            )
        assert answers[0] == answers[1], i


@pytest.mark.parametrize("key", [slice(None), slice(10, 20), slice(None, None, -7), slice(5, 2), slice(-3, None)])
def test_slices_iteration_and_pickles_are_those_of_the_same_schedules_as_objects(generated, key):
    as_objects = Schedules(list(generated))
    part = generated[key]
    assert type(part) is Schedules
    assert [s.__reduce__() for s in part] == [s.__reduce__() for s in as_objects[key]]
    assert pickle.dumps(part) == pickle.dumps(as_objects[key])
    restored = pickle.loads(pickle.dumps(part))
    assert [bytes(c) for c in restored.date_columns()] == [bytes(c) for c in part.date_columns()]


def test_slices_keep_the_rows_quantlib_made(arrays):
    # Rows at the start of QuantLib's range, which the tables leave to QuantLib.
    start, end, months = (a.copy() for a in arrays)
    edge = np.arange(3, ROWS, 101)
    start[edge], end[edge], months[edge] = "1901-01-01", "1903-01-01", 12
    options = dict(convention=BusinessDayConvention.Unadjusted, end_of_month=True)
    made = Schedules.generate(start, end, months, "TARGET", threads=2, **options)
    as_objects = Schedules(list(made))
    for key in (slice(2, None), slice(None, None, -101), slice(3, None, 101)):
        part = made[key]
        assert pickle.dumps(part) == pickle.dumps(as_objects[key])
        assert [bytes(c) for c in part.date_columns()] == [bytes(c) for c in as_objects[key].date_columns()]
    for i in edge[:3].tolist():
        want = Schedule.generate(as_date(start[i]), as_date(end[i]), int(months[i]), "TARGET", **options)
        assert made[i].__reduce__()[1] == want.__reduce__()[1]
    assert made[3:][0] is made[3]  # the Schedule QuantLib made, kept by both


@pytest.fixture(scope="module")
def with_quantlib_rows(arrays):
    """A generated book whose rows 3, 104, ... (at the start of QuantLib's
    range, which the tables leave to QuantLib) are QuantLib's Schedules."""
    start, end, months = (a.copy() for a in arrays)
    edge = np.arange(3, ROWS, 101)
    start[edge], end[edge], months[edge] = "1901-01-01", "1903-01-01", 12
    options = dict(convention=BusinessDayConvention.Unadjusted, end_of_month=True)
    return Schedules.generate(start, end, months, "TARGET", threads=2, **options)


@pytest.mark.parametrize(
    "indices",
    [[], [3, 3, 0, -1, 104, 2], np.arange(ROWS)[::-1], np.flatnonzero(np.arange(ROWS) % 7 != 2), (-ROWS, 3)],
    ids=["none", "repeats and negatives", "reversed", "a mask's positions", "first by negative"],
)
def test_taken_rows_are_those_of_the_same_schedules_as_objects(with_quantlib_rows, indices):
    made = with_quantlib_rows
    as_objects = Schedules(list(made))
    positions = [int(i) % ROWS for i in indices]
    want = Schedules([as_objects[i] for i in positions])
    for source in (made, as_objects):
        part = source.take(indices)
        assert type(part) is Schedules and len(part) == len(positions)
        assert pickle.dumps(part) == pickle.dumps(want)
        assert [bytes(c) for c in part.date_columns()] == [bytes(c) for c in want.date_columns()]
    part = made.take(indices)
    for j, i in enumerate(positions):
        if i % 101 == 3:
            assert part[j] is made[i]  # the Schedule QuantLib made, kept by both


@pytest.mark.parametrize(
    "indices, error", [([0, ROWS], IndexError), ([-ROWS - 1], IndexError), ([1.0], TypeError), (5, TypeError)]
)
def test_taking_rows_not_in_the_collection_is_an_error(generated, indices, error):
    for source in (generated, Schedules(list(generated[:ROWS]))):
        with pytest.raises(error):
            source.take(indices)


def test_a_subclass_is_made_from_the_rows(arrays):
    class Book(Schedules):
        pass

    made = Book.generate(*arrays, "TARGET", **OPTIONS)
    assert type(made) is Book and len(made) == ROWS
    assert made[7].__reduce__()[1] == quantlibs(arrays, 7).__reduce__()[1]
    with pytest.raises(TypeError, match="immutable"):
        Schedules.generate(*arrays, "TARGET", **OPTIONS).__init__([])


def test_the_columns_are_there_at_once_and_a_changed_column_is_an_error_not_a_crash(arrays):
    made = Schedules.generate(*arrays, "TARGET", **OPTIONS)
    columns = made.date_columns()
    assert made.date_columns(None, 4) is columns
    assert [bytes(c) for c in Schedules(list(made)).date_columns()] == [bytes(c) for c in columns]
    columns[1].clear()  # a reader that writes them
    with pytest.raises(RuntimeError, match=r"^schedule 12: the collection's date columns no longer hold it$"):
        made[12]


@pytest.mark.parametrize("rule", [None, 8], ids=["columns", "quantlib"])
@pytest.mark.parametrize("rows", [0, ROWS])
def test_progress_ends_with_the_whole_on_the_calling_thread(arrays, rule, rows):
    calls = []
    extra = {} if rule is None else {"rule": rule}
    made = Schedules.generate(
        *(a[:rows] for a in arrays),
        "TARGET",
        progress=lambda done, total: calls.append((done, total, threading.get_ident())),
        **extra,
        **OPTIONS,
    )
    assert len(made) == rows
    assert calls[-1] == (rows, rows, threading.get_ident())
    assert all(total == rows and done <= rows for done, total, _ in calls)
    assert [done for done, _, _ in calls] == sorted(done for done, _, _ in calls)


@pytest.mark.parametrize("rule", [None, 8], ids=["columns", "quantlib"])
def test_what_progress_raises_stops_the_call(arrays, rule):
    class Stop(Exception):
        pass

    def progress(done, total):
        raise Stop(done, total)

    extra = {} if rule is None else {"rule": rule}
    with pytest.raises(Stop):
        Schedules.generate(*arrays, "TARGET", progress=progress, threads=2, **extra, **OPTIONS)


def test_progress_must_be_callable(arrays):
    with pytest.raises(TypeError, match="^progress must be callable or None, not int$"):
        Schedules.generate(*arrays, "TARGET", progress=3)

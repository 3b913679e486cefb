"""Schedules.generate on several threads: the same schedules and the same
error, naming the first failing row, on any number of threads, with rows
the table generator leaves to QuantLib in between; the `threads` option as
the bulk answers read it; stopping on Ctrl-C; and a business-day table read
on threads while it is filled. `make test-tsan` runs this file under
ThreadSanitizer."""

from __future__ import annotations

import pickle
import re

import numpy as np
import pytest

from bulk_helpers import as_date, assert_ctrl_c_stops_quickly
from bonds_book import analytics as ba
from corvane.portfolio.instruments import _bonds_tests
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date
from corvane.time.dategeneration import DateGeneration
from corvane.time.schedule import Schedule

ROWS = 3000  # three chunks of rows
THREADS = (1, 2, 8)


def generated(*args, threads, **options) -> bytes:
    return pickle.dumps(Schedules.generate(*args, threads=threads, **options))


def outcome(*args, threads, **options):
    """The pickled result, or the type and text of the error."""
    try:
        return generated(*args, threads=threads, **options)
    except Exception as error:  # the error is the outcome compared
        return type(error), str(error)


@pytest.fixture(scope="module")
def book():
    """Rows across the range, a quarter of them month ends."""
    rng = np.random.default_rng(11)
    start = np.datetime64("1985-01-01") + rng.integers(0, 25000, ROWS).astype("timedelta64[D]")
    start[::4] = (start[::4].astype("datetime64[M]") + np.timedelta64(1, "M")).astype("datetime64[D]") - np.timedelta64(
        1, "D"
    )
    months = rng.choice([1, 3, 6, 12, 24], ROWS)
    end = start + (months * rng.integers(1, 30, ROWS) * 30.44 + rng.integers(-20, 20, ROWS)).astype("timedelta64[D]")
    return start, np.maximum(end, start + np.timedelta64(40, "D")), months


# Rows at the ends of QuantLib's range, which the table generator leaves to
# QuantLib: its own arithmetic makes them unadjusted.
EDGE_ROWS = {
    DateGeneration.Backward: ("1901-01-01", "1903-01-01"),
    DateGeneration.Forward: ("2197-01-01", "2199-12-31"),
}


@pytest.mark.parametrize("rule", list(EDGE_ROWS))
def test_rows_left_to_quantlib_between_threaded_rows(book, rule):
    start, end, months = (column.copy() for column in book)
    edge = np.arange(5, ROWS, 97)
    start[edge], end[edge], months[edge] = *EDGE_ROWS[rule], 12
    options = dict(convention=BusinessDayConvention.Unadjusted, rule=rule, end_of_month=True)
    results = {threads: generated(start, end, months, "TARGET", threads=threads, **options) for threads in THREADS}
    assert results[2] == results[1] and results[8] == results[1]
    schedules = pickle.loads(results[8])
    for i in [*edge.tolist(), *range(0, ROWS, 37)]:
        want = Schedule.generate(as_date(start[i]), as_date(end[i]), int(months[i]), "TARGET", **options)
        assert schedules[i].__reduce__()[1] == want.__reduce__()[1], i


def test_a_book_of_more_chunks_than_the_threads_work_ahead_keeps_every_date(book):
    """Nine chunks: on one thread the chunks' dates are copied out while
    later chunks are made (four are worked ahead), on eight all at the
    end; rows left to QuantLib fall in most chunks."""
    repeat = 3
    start, end, months = (np.tile(column, repeat) for column in book)
    edge = np.arange(5, ROWS * repeat, 1001)
    start[edge], end[edge], months[edge] = *EDGE_ROWS[DateGeneration.Backward], 12
    options = dict(convention=BusinessDayConvention.Unadjusted, end_of_month=True)
    results = {threads: generated(start, end, months, "TARGET", threads=threads, **options) for threads in (1, 8)}
    assert results[8] == results[1]
    schedules = pickle.loads(results[1])
    for i in [*edge.tolist(), *range(0, ROWS * repeat, 211), ROWS * repeat - 1]:
        want = Schedule.generate(as_date(start[i]), as_date(end[i]), int(months[i]), "TARGET", **options)
        assert schedules[i].__reduce__()[1] == want.__reduce__()[1], i


@pytest.mark.parametrize(
    "faults, message",
    [
        # (column, rows, value): the first row in row order names the error
        ({("end", (2100,), "1950-01-01")}, r"^schedule 2100: effective date \(.*\) later than or equal to termination"),
        ({("end", (2100,), "1950-01-01"), ("start", (700, 2900), "NaT")}, r"^effective_dates\[700\] is NaT$"),
        ({("end", (2100,), "1950-01-01"), ("months", (2500,), 0)}, r"^schedule 2100: "),
        ({("months", (2500, 0), 0)}, r"^tenor_months\[0\] must be in \[1, 1200\], not 0$"),
        ({("end", (ROWS - 1,), "2200-01-01")}, r"^termination_dates\[2999\]: Date's serial number \(109575\) outside"),
        (
            {("start", (1290,), "1900-12-31"), ("end", (1300,), "NaT")},
            r"^effective_dates\[1290\]: Date's serial number",
        ),
    ],
    ids=["quantlib", "nat-first", "quantlib-first", "first-row", "last-row", "range-then-nat"],
)
def test_the_first_failing_row_is_the_error_on_any_number_of_threads(book, faults, message):
    columns = {"start": book[0].copy(), "end": book[1].copy(), "months": book[2].copy()}
    for column, rows, value in faults:
        columns[column][list(rows)] = value
    outcomes = {
        threads: outcome(columns["start"], columns["end"], columns["months"], "TARGET", threads=threads)
        for threads in THREADS
    }
    assert outcomes[2] == outcomes[1] and outcomes[8] == outcomes[1]
    error, text = outcomes[1]
    assert error in (ValueError, RuntimeError)
    assert re.search(message, text), text


def test_quantlibs_errors_name_the_same_row_on_any_number_of_threads(book):
    """Spans of a few days over a weekend collapse to one date: QuantLib
    refuses those, and the table generator leaves them to it."""
    start, end, months = (column.copy() for column in book)
    rng = np.random.default_rng(5)
    short = rng.choice(ROWS, 60, replace=False)
    end[short] = start[short] + rng.integers(1, 4, 60).astype("timedelta64[D]")
    for convention in (BusinessDayConvention.Following, BusinessDayConvention.Preceding):
        outcomes = [outcome(start, end, months, "TARGET", convention=convention, threads=t) for t in THREADS]
        assert outcomes[0][0] is RuntimeError and "degenerate single date" in outcomes[0][1]
        assert outcomes[1] == outcomes[0] and outcomes[2] == outcomes[0]


def test_the_default_is_the_cores_this_process_may_use(book):
    assert generated(*book, "TARGET", threads=None) == generated(*book, "TARGET", threads=1)
    assert generated(*book, "TARGET", threads=10**30) == generated(*book, "TARGET", threads=1)


@pytest.mark.parametrize("threads", [0, -3, -(10**30), 1.5, "2", True, np.int64(2)], ids=repr)
def test_a_bad_thread_count_is_refused_as_the_bulk_answers_refuse_it(threads):
    with pytest.raises((TypeError, ValueError)) as expected:
        ba._thread_count(threads)
    with pytest.raises(expected.type) as raised:
        Schedules.generate(["2020-01-01"], ["2030-01-01"], 6, threads=threads)
    assert str(raised.value) == str(expected.value)


@pytest.mark.parametrize("threads", [1, None], ids=["one thread", "all threads"])
# Rule 8 is one the table generator does not cover: every row is QuantLib's.
@pytest.mark.parametrize("tenor, rule", [(1, None), (3, 8)], ids=["table", "quantlib"])
def test_ctrl_c_stops_a_long_generation_quickly(tenor, rule, threads):
    assert_ctrl_c_stops_quickly(
        f"""
        def make(n):
            e = np.full(n, np.datetime64("2025-01-15"))
            t = e + np.timedelta64(3650, "D")
            extra = {{}} if {rule} is None else {{"rule": {rule}}}
            return lambda: Schedules.generate(e, t, {tenor}, "TARGET", threads=threads, **extra)
    """,
        threads,
        most=1_000_000,
    )


@pytest.mark.parametrize("kind", [1, 4])  # TARGET, UnitedKingdom/Exchange
def test_a_table_read_on_threads_while_it_is_filled_is_never_wrong(kind):
    # The test module's own table: days no other test fills. The readers
    # adjust every day of the spans while the calling thread fills them, so
    # they read days as they turn from unknown to known.
    spans = [(Date(2060, 1, 1).serial_number, Date(2062, 12, 31).serial_number)]
    spans.append((Date(2080, 6, 1).serial_number, Date(2081, 6, 1).serial_number))
    days = sum(last - first + 1 for first, last in spans)
    convention = int(BusinessDayConvention.ModifiedFollowing)
    wrong, passes, answered = _bonds_tests.adjust_while_filling(kind, spans, convention, 4)
    assert wrong == 0 and passes >= 4
    assert answered == days

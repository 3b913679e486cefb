"""The business-day tables that the table generator and the bulk kernel
read are filled from QuantLib only for the days a call spans, a span at a
time: every day a table knows must be QuantLib's, every day a call asked
for must be known, and an adjustment that reads a day the table does not
know must leave the date to QuantLib rather than answer it. The date stamps
that turn the tables' serials into QuantLib dates are checked at every
serial of QuantLib's range.

The tables checked are the test module's own (each shared object keeps its
own), filled only by these tests, which leave some years unknown; the bulk calls' tables are checked by
their answers in tests/analytics/test_first_use_tables.py."""

from __future__ import annotations

import pytest

from corvane.portfolio.instruments import _bonds_tests
from helpers import run_python
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date

# NullCalendar, TARGET, UnitedStates/GovernmentBond, UnitedStates/Settlement,
# UnitedKingdom/Exchange, WeekendsOnly: the kinds of the schedule columns.
KINDS = range(6)
FIRST, LAST = Date(1901, 1, 1).serial_number, Date(2199, 12, 31).serial_number


def serial(year: int, month: int, day: int) -> int:
    return Date(year, month, day).serial_number


@pytest.mark.parametrize("kind", KINDS)
def test_a_table_filled_span_by_span_knows_quantlibs_days(kind):
    # A small span first, as a small book warms the table; then a late and
    # an early one reaching the ends of QuantLib's range, and one that
    # overlaps what is already known.
    spans = [
        (serial(2024, 1, 1), serial(2026, 6, 30)),
        (serial(2150, 3, 1), LAST),
        (FIRST, serial(1950, 12, 31)),
        (serial(2025, 1, 1), serial(2031, 1, 1)),
    ]
    known, wrong, missing = _bonds_tests.fill_business_days(kind, spans)
    assert (wrong, missing) == (0, 0)
    # About 108 of the range's 299 years are asked for, with their margins.
    assert known < 0.45 * (LAST - FIRST + 1)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("convention", list(BusinessDayConvention))
def test_adjustments_on_a_part_filled_table_are_quantlibs_or_left_to_it(kind, convention):
    _bonds_tests.fill_business_days(kind, [(serial(2040, 1, 1), serial(2045, 12, 31))])
    # Every day of the span: the table answers each, as QuantLib does.
    inside = list(range(serial(2040, 1, 1), serial(2046, 1, 1)))
    assert _bonds_tests.adjust_on_table(kind, inside, int(convention)) == (len(inside), 0, 0)
    # Days no test asks for: an adjustment would read a day the table does
    # not know, so none is answered (Unadjusted reads no day).
    outside = list(range(serial(1975, 6, 1), serial(1979, 6, 1), 7))
    same, unknown, differ = _bonds_tests.adjust_on_table(kind, outside, int(convention))
    assert differ == 0
    if convention == BusinessDayConvention.Unadjusted:
        assert same == len(outside)
    else:
        assert unknown == len(outside)
    # QuantLib's own ends: a date off the range is never answered.
    assert _bonds_tests.adjust_on_table(kind, [FIRST - 1, LAST + 1], int(convention))[2] == 0


def test_tables_filled_over_the_whole_range_are_quantlibs_calendars():
    # In a process of its own: the other tests rely on days no test fills.
    code = f"""
        from corvane.portfolio.instruments import _bonds_tests
        print([_bonds_tests.fill_business_days(kind, [({FIRST}, {LAST})]) for kind in {list(KINDS)}])
    """
    assert run_python(code).stdout.strip() == str([(LAST - FIRST + 1, 0, 0)] * len(KINDS))


def test_date_stamps_are_quantlibs_dates_at_every_serial():
    assert _bonds_tests.date_stamps_checked() == (LAST - FIRST + 1, 0)

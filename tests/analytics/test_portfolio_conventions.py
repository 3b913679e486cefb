"""A bond's own calendar, convention and day counter in a portfolio table,
and names in any case: the bonds of each set of conventions are priced as
the table of only them would be with those conventions as the book's, a
name not known fails its bond alone, and column names are read without
regard to case."""

from __future__ import annotations

import numpy as np
import pytest

for needed in ("pyarrow", "pandas"):
    pytest.importorskip(needed, exc_type=ImportError)

import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402

from bonds_book import conventions  # noqa: E402
from bonds_book import portfolio as portfolio_file  # noqa: E402
from corvane.time.businessdayconvention import BusinessDayConvention  # noqa: E402
from corvane.time.date import Date  # noqa: E402
from corvane.time.daycounter import DayCounter  # noqa: E402

SETTLEMENT = Date(2026, 12, 18)
YIELDS = [0.035]
CALENDARS = ["target", "NULLCALENDAR", "UnitedStates/GovernmentBond", None, "unitedkingdom/exchange", ""]
CONVENTIONS = ["following", None, "Unadjusted", "MODIFIEDPRECEDING"]
DAY_COUNTERS = ["actual/360", "30/360", None, "ACTUAL/ACTUAL (ISDA)", "Actual/365 (Fixed)"]


@pytest.fixture(scope="module")
def book() -> pa.Table:
    n = 600
    table = portfolio_file.generate_portfolio(n, seed=21, max_coupons=3)
    own = {
        "Calendar": [CALENDARS[i % len(CALENDARS)] for i in range(n)],
        "CONVENTION": [CONVENTIONS[i % len(CONVENTIONS)] for i in range(n)],
        "day_counter": [DAY_COUNTERS[i % len(DAY_COUNTERS)] for i in range(n)],
    }
    for name, values in own.items():
        table = table.append_column(name, pa.array(values, pa.string()))
    return table


def test_each_set_of_conventions_is_priced_as_the_books_own(book):
    """The oracle: the rows of one (calendar, convention, day counter),
    priced alone with those as the flags."""
    answers = ["clean", "dirty", "accrued", "duration"]
    prices = portfolio_file.price_table(book, SETTLEMENT, YIELDS, answers=answers)
    assert prices["error"].isna().all()
    default = ("TARGET", "ModifiedFollowing", "30/360")
    keys = [
        (
            conventions.calendar_named(c) if c else default[0],
            conventions.convention_named(v).name if v else default[1],
            conventions.day_counter_named(d).name if d else default[2],
        )
        for c, v, d in zip(*(book.column(k).to_pylist() for k in ("Calendar", "CONVENTION", "day_counter")))
    ]
    assert len(set(keys)) == 40  # the cycles above, where null, "" and "target" are all TARGET
    bare = book.drop_columns(["Calendar", "CONVENTION", "day_counter"])
    for key in set(keys):
        rows = [i for i, k in enumerate(keys) if k == key]
        alone = portfolio_file.price_table(
            bare.take(rows),
            SETTLEMENT,
            YIELDS,
            answers=answers,
            calendar=key[0],
            convention=BusinessDayConvention[key[1]],
            accrual_day_counter=DayCounter(key[2]),
        )
        pd.testing.assert_frame_equal(prices.iloc[rows].reset_index(drop=True), alone, check_exact=True)
    # The conventions matter: the accrued amounts differ by day counter.
    assert prices["accrued"].nunique() > len(prices) // 2


def test_a_name_not_known_fails_its_bond_alone(book):
    calendars = book.column("Calendar").to_pylist()
    calendars[7], calendars[8] = "Mars", "Mars"
    day_counters = book.column("day_counter").to_pylist()
    day_counters[9] = "Actual/999"
    table = book.set_column(book.column_names.index("Calendar"), "Calendar", pa.array(calendars))
    table = table.set_column(table.column_names.index("day_counter"), "day_counter", pa.array(day_counters))
    prices = portfolio_file.price_table(table, SETTLEMENT, YIELDS)
    expected = portfolio_file.price_table(book, SETTLEMENT, YIELDS)
    errors = prices["error"].dropna().to_dict()
    assert errors == {
        7: "calendar: unknown calendar 'mars'; known: 'NullCalendar', 'TARGET', 'UnitedStates/GovernmentBond', "
        "'UnitedStates/Settlement', 'UnitedKingdom/Exchange', 'WeekendsOnly'",
        8: errors[7],
        9: "day_counter: unknown day counter 'actual/999'; known: 'Actual/360', 'Actual/365 (Fixed)', '30/360', "
        "'Actual/Actual (ISDA)'",
    }
    assert prices.loc[[7, 8, 9], "clean_0.035"].isna().all()
    others = [i for i in range(len(book)) if i not in (7, 8, 9)]
    pd.testing.assert_frame_equal(prices.iloc[others], expected.iloc[others], check_exact=True)


def test_column_names_are_read_without_regard_to_case(book):
    shouted = book.rename_columns([name.upper() for name in book.column_names])
    pd.testing.assert_frame_equal(
        portfolio_file.price_table(shouted, SETTLEMENT, YIELDS), portfolio_file.price_table(book, SETTLEMENT, YIELDS)
    )
    twice = book.append_column("Face_Amount", book.column("face_amount"))
    with pytest.raises(portfolio_file.PortfolioColumnsError) as refused:
        portfolio_file.price_table(twice.to_pandas(), SETTLEMENT, YIELDS)
    assert refused.value.problems == {
        "face_amount": "given 2 times (face_amount, Face_Amount; names are matched without regard to case)"
    }


def test_a_convention_column_of_numbers_is_refused_by_name(book):
    table = book.set_column(book.column_names.index("CONVENTION"), "CONVENTION", pa.array(np.ones(len(book))))
    with pytest.raises(portfolio_file.PortfolioColumnsError) as refused:
        portfolio_file.check_columns(table)
    assert refused.value.problems == {"convention": "expected text, found double"}


@pytest.mark.parametrize(
    "read, text, value",
    [
        (conventions.calendar_named, " united states/settlement", None),
        (conventions.calendar_named, "unitedstates/settlement ", "UnitedStates/Settlement"),
        (conventions.convention_named, "halfmonthmodifiedfollowing", BusinessDayConvention.HalfMonthModifiedFollowing),
        (lambda t: conventions.day_counter_named(t).name, "actual/365 (FIXED)", "Actual/365 (Fixed)"),
    ],
)
def test_names_in_any_case(read, text, value):
    if value is None:
        with pytest.raises(ValueError, match="unknown calendar"):
            read(text)
    else:
        assert read(text) == value


def test_every_day_counter_the_stand_ins_know_is_named():
    known = conventions.day_counters()
    assert len(known) >= 4 and all(DayCounter(name).name == name for name in known)
    assert {conventions.day_counter_named(name.swapcase()).name for name in known} == set(known)

"""Bonds that price through QuantLib, checked against the bond-price formula
computed here, never against the code's own output.

The bonds are laid out so that the formula is exact: 30/360 schedules on the
15th of a month, unadjusted, so that every period is an exact fraction of a
year and a yield's discount factors are powers of (1 + y / f).
"""

from __future__ import annotations

import datetime as dt
import math

import numpy as np
import pytest

from corvane.compounding import Compounding
from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency
from corvane.time.schedule import Schedule

THIRTY_360 = DayCounter("30/360")
UNADJUSTED = BusinessDayConvention.Unadjusted


def days_30_360(start: tuple[int, int, int], end: tuple[int, int, int]) -> int:
    """Days between two dates on the 30/360 bond basis (days of month below 30 here)."""
    (y1, m1, d1), (y2, m2, d2) = start, end
    return 360 * (y2 - y1) + 30 * (m2 - m1) + (d2 - d1)


def bond(coupon: float, years: int, per_year: int = 1, face: float = 100.0, redemption: float = 100.0):
    """A bond paying `coupon` per_year times a year from 2020-01-15 for `years` years."""
    schedule = Schedule.generate(Date(2020, 1, 15), Date(2020 + years, 1, 15), 12 // per_year, convention=UNADJUSTED)
    return FixedRateBond(2, face, schedule, [coupon], THIRTY_360, UNADJUSTED, redemption, Date())


def payment_dates(years: int, per_year: int) -> list[tuple[int, int, int]]:
    step = 12 // per_year
    return [(2020 + (k * step) // 12, 1 + (k * step) % 12, 15) for k in range(1, years * per_year + 1)]


def formula_dirty_price(coupon, years, per_year, y, settlement, redemption=100.0, frequency=None):
    """The sum of every cash flow after settlement, discounted at y compounded
    `frequency` times a year (default: per_year) on 30/360."""
    f = frequency or per_year
    price = 0.0
    dates = payment_dates(years, per_year)
    for i, date in enumerate(dates):
        t = days_30_360(settlement, date) / 360
        if t <= 0:
            continue
        flow = 100.0 * coupon / per_year + (redemption if i == len(dates) - 1 else 0.0)
        price += flow / (1 + y / f) ** (f * t)
    return price


def formula_accrued(coupon, per_year, settlement, last_payment):
    return 100.0 * coupon * days_30_360(last_payment, settlement) / 360


@pytest.mark.parametrize("per_year, frequency", [(1, Frequency.Annual), (2, Frequency.Semiannual)])
@pytest.mark.parametrize("coupon, y", [(0.05, 0.05), (0.05, 0.03), (0.04, 0.07), (0.0125, 0.0)])
def test_price_on_a_coupon_date(per_year, frequency, coupon, y):
    b = bond(coupon, 5, per_year)
    settlement = (2021, 1, 15)
    expected = formula_dirty_price(coupon, 5, per_year, y, settlement)
    got = b.clean_price(y, Date(*settlement), day_counter=THIRTY_360, frequency=frequency)
    assert got == pytest.approx(expected, abs=1e-9)
    assert b.dirty_price(y, Date(*settlement), frequency=frequency) == pytest.approx(expected, abs=1e-9)
    assert b.accrued_amount(Date(*settlement)) == pytest.approx(0.0, abs=1e-12)


@pytest.mark.parametrize("per_year, frequency", [(1, Frequency.Annual), (2, Frequency.Semiannual)])
@pytest.mark.parametrize("coupon", [0.03, 0.05, 0.08])
def test_par_bond_at_its_own_coupon_rate_is_priced_at_100(per_year, frequency, coupon):
    b = bond(coupon, 10, per_year)
    assert b.clean_price(coupon, Date(2020, 1, 15), frequency=frequency) == pytest.approx(100.0, abs=1e-9)


@pytest.mark.parametrize(
    "per_year, settlement, last_payment",
    [
        (1, (2021, 4, 15), (2021, 1, 15)),
        (1, (2023, 12, 1), (2023, 1, 15)),
        (2, (2021, 3, 27), (2021, 1, 15)),
        (2, (2024, 9, 5), (2024, 7, 15)),
    ],
)
def test_accrued_interest_between_coupon_dates(per_year, settlement, last_payment):
    coupon, y = 0.06, 0.045
    b = bond(coupon, 5, per_year)
    accrued = formula_accrued(coupon, per_year, settlement, last_payment)
    assert b.accrued_amount(Date(*settlement)) == pytest.approx(accrued, abs=1e-10)
    dirty = formula_dirty_price(coupon, 5, per_year, y, settlement)
    frequency = Frequency(per_year)
    assert b.dirty_price(y, Date(*settlement), frequency=frequency) == pytest.approx(dirty, abs=1e-9)
    assert b.clean_price(y, Date(*settlement), frequency=frequency) == pytest.approx(dirty - accrued, abs=1e-9)


@pytest.mark.parametrize("y", [0.0, 0.01, 0.05, 0.123])
@pytest.mark.parametrize("per_year", [1, 2])
def test_yield_from_price_round_trips(per_year, y):
    b = bond(0.05, 7, per_year)
    settlement = (2022, 5, 3)
    frequency = Frequency(per_year)
    price = formula_dirty_price(0.05, 7, per_year, y, settlement) - formula_accrued(
        0.05, per_year, settlement, (2022, 1, 15)
    )
    assert b.bond_yield(price, Date(*settlement), frequency=frequency) == pytest.approx(y, abs=1e-8)
    clean = b.clean_price(y, Date(*settlement), frequency=frequency)
    assert b.bond_yield(clean, Date(*settlement), frequency=frequency, accuracy=1e-12) == pytest.approx(y, abs=1e-10)


def discount_factor(y: float, t: float, compounding: Compounding, f: int) -> float:
    """The discount factor of a rate y over t years, as the compounding rule says."""
    if compounding == Compounding.SimpleThenCompounded:
        compounding = Compounding.Simple if t <= 1 / f else Compounding.Compounded
    elif compounding == Compounding.CompoundedThenSimple:
        compounding = Compounding.Compounded if t <= 1 / f else Compounding.Simple
    if compounding == Compounding.Simple:
        return 1 / (1 + y * t)
    if compounding == Compounding.Continuous:
        return math.exp(-y * t)
    return (1 + y / f) ** (-f * t)


def formula_dirty_price_by_periods(coupon, years, per_year, y, settlement, compounding, frequency):
    """The dirty price at a bond yield: each cash flow is discounted from its
    payment date to the one before it (the first to settlement), period by
    period, each period at the rate's own discount factor over that period."""
    price, discount, previous = 0.0, 1.0, settlement
    dates = payment_dates(years, per_year)
    for i, date in enumerate(dates):
        if days_30_360(settlement, date) <= 0:
            continue
        discount *= discount_factor(y, days_30_360(previous, date) / 360, compounding, frequency)
        previous = date
        price += discount * (100.0 * coupon / per_year + (100.0 if i == len(dates) - 1 else 0.0))
    return price


@pytest.mark.parametrize(
    "frequency", [Frequency.Annual, Frequency.Semiannual, Frequency.Quarterly, Frequency.Monthly], ids=lambda f: f.name
)
@pytest.mark.parametrize("compounding", list(Compounding), ids=lambda c: c.name)
def test_yield_round_trips_under_every_compounding_rule(compounding, frequency):
    b = bond(0.05, 7, per_year=2)
    settlement = (2022, 5, 3)
    accrued = formula_accrued(0.05, 2, settlement, (2022, 1, 15))
    for y in (0.0125, 0.037, 0.09):
        clean = formula_dirty_price_by_periods(0.05, 7, 2, y, settlement, compounding, frequency) - accrued
        quote = dict(compounding=compounding, frequency=frequency)
        assert b.clean_price(y, Date(*settlement), **quote) == pytest.approx(clean, abs=1e-9)
        assert b.bond_yield(clean, Date(*settlement), **quote) == pytest.approx(y, abs=1e-8)


@pytest.mark.parametrize("accuracy", [1e-2, 1e-3, 1e-4])
def test_a_coarse_accuracy_gives_a_coarser_yield_within_its_tolerance(accuracy):
    b = bond(0.05, 7, per_year=2)
    settlement = (2022, 5, 3)
    for y in (0.01, 0.05, 0.12):
        clean = formula_dirty_price(0.05, 7, 2, y, settlement) - formula_accrued(0.05, 2, settlement, (2022, 1, 15))
        coarse = b.bond_yield(clean, Date(*settlement), frequency=Frequency.Semiannual, accuracy=accuracy)
        assert abs(coarse - y) <= accuracy
        # The solver stopped early: the answer is not the one of the default accuracy.
        assert abs(coarse - y) > 1e-8


@pytest.mark.parametrize("days", [0, 2**31 - 1, 2**31, 2**32 - 1])
def test_settlement_days_take_quantlibs_whole_range(days):
    """Settlement days are a QuantLib::Natural, 0 to 4,294,967,295; with the
    settlement date given they change no price."""
    expected = formula_dirty_price(0.05, 5, 1, 0.04, (2021, 1, 15))
    schedule = Schedule.generate(Date(2020, 1, 15), Date(2025, 1, 15), 12, convention=UNADJUSTED)
    alone = FixedRateBond(days, 100.0, schedule, [0.05], THIRTY_360, UNADJUSTED, 100.0, Date())
    (in_a_collection,) = FixedRateBonds(
        np.array([days]), np.array([100.0]), Schedules([schedule]), np.array([0.05]), THIRTY_360, UNADJUSTED
    )
    for b in (alone, in_a_collection):
        assert b.settlement_days == days
        assert b.clean_price(0.04, Date(2021, 1, 15)) == pytest.approx(expected, abs=1e-9)


@pytest.mark.parametrize(
    "days, message",
    [
        (2**32, "value too large to convert to QuantLib::Natural"),
        (2**63, "value too large to convert to QuantLib::Natural"),
        (-1, "can't convert negative value to QuantLib::Natural"),
        (-(2**31), "can't convert negative value to QuantLib::Natural"),
    ],
)
def test_settlement_days_outside_quantlibs_range_are_refused(days, message):
    b = FixedRateBond(days, 100.0, GOOD_SCHEDULE, [0.05], THIRTY_360, UNADJUSTED, 100.0, Date())
    with pytest.raises(OverflowError, match=f"^FixedRateBond.settlement_days: {message}$"):
        b.maturity_date


def test_continuous_compounding_and_another_day_counter():
    b = bond(0.05, 3)
    settlement = Date(2020, 1, 15)
    got = b.clean_price(0.04, settlement, compounding=Compounding.Continuous)
    expected = sum(5.0 * math.exp(-0.04 * k) for k in (1, 2, 3)) + 100.0 * math.exp(-0.04 * 3)
    assert got == pytest.approx(expected, abs=1e-9)
    # Actual/360 discounting: the year fraction of each payment is its actual days / 360.
    actual = b.clean_price(0.04, settlement, day_counter=DayCounter("Actual/360"))
    days = [366, 366 + 365, 366 + 365 + 365]  # 2020 is a leap year
    expected = sum(5.0 / 1.04 ** (d / 360) for d in days) + 100.0 / 1.04 ** (days[-1] / 360)
    assert actual == pytest.approx(expected, abs=1e-9)


def test_cash_flows_face_amount_and_redemption():
    b = bond(0.05, 2, per_year=2, face=1_000_000.0, redemption=101.0)
    assert b.maturity_date == Date(2022, 1, 15)
    flows = b.cashflows()
    # Coupons are on the face amount; the redemption is per 100 of it.
    assert flows == [(Date(*d), pytest.approx(25_000.0)) for d in payment_dates(2, 2)] + [
        (Date(2022, 1, 15), pytest.approx(1_010_000.0))
    ]
    # Prices stay per 100 of face amount.
    price = b.clean_price(0.05, Date(2020, 1, 15), frequency=Frequency.Semiannual)
    assert price == pytest.approx(formula_dirty_price(0.05, 2, 2, 0.05, (2020, 1, 15), redemption=101.0))


def test_the_quantlib_bond_is_built_once_and_kept():
    coupons = [0.05]
    schedule = Schedule.generate(Date(2020, 1, 15), Date(2023, 1, 15), 12, convention=UNADJUSTED)
    b = FixedRateBond(0, 100.0, schedule, coupons, THIRTY_360, UNADJUSTED, 100.0, Date())
    first = b.clean_price(0.05, Date(2020, 1, 15))
    coupons[0] = 0.5  # the terms are kept as given, the bond built from them is kept too
    assert b.clean_price(0.05, Date(2020, 1, 15)) == first
    assert b.coupons is coupons


def test_collection_bonds_price():
    n = 50
    rng = np.random.default_rng(7)
    years = rng.integers(1, 10, size=n)
    effective = np.full(n, np.datetime64("2020-01-15"))
    termination = (effective.astype("datetime64[Y]") + years.astype("timedelta64[Y]")).astype(
        "datetime64[D]"
    ) + np.timedelta64(14, "D")
    schedules = Schedules.generate(effective, termination, 12, convention=UNADJUSTED)
    coupons = np.round(rng.uniform(0.01, 0.08, size=n), 4)
    faces = rng.choice([1_000.0, 10_000.0], size=n)
    portfolio = FixedRateBonds(np.full(n, 2), faces, schedules, coupons, THIRTY_360, UNADJUSTED)
    settlement = (2020, 1, 15)
    for i, b in enumerate(portfolio):
        expected = formula_dirty_price(coupons[i], int(years[i]), 1, 0.04, settlement)
        assert b.dirty_price(0.04, Date(*settlement)) == pytest.approx(expected, abs=1e-9)


# ---- QuantLib's failures and bad arguments --------------------------------------

GOOD_SCHEDULE = Schedule([Date(2020, 1, 15), Date(2021, 1, 15)])


@pytest.mark.parametrize(
    "terms, error, message",
    [
        ((2, 100.0, GOOD_SCHEDULE, [], THIRTY_360, 0, 100.0, Date()), RuntimeError, "^no coupon rates given$"),
        (
            (2, 100.0, Schedule([]), [0.05], THIRTY_360, 0, 100.0, Date()),
            RuntimeError,
            "^a bond's schedule needs at least two dates, this one has 0$",
        ),
        (
            (2, 100.0, Schedule([Date(2020, 1, 1)]), [0.05], THIRTY_360, 0, 100.0, Date()),
            RuntimeError,
            "at least two dates, this one has 1",
        ),
        (tuple(range(8)), TypeError, r"^FixedRateBond.schedule must be a Schedule, not int$"),
        (
            (-1, 100.0, GOOD_SCHEDULE, [0.05], THIRTY_360, 0, 100.0, Date()),
            OverflowError,
            "^FixedRateBond.settlement_days: can.t convert negative value to QuantLib::Natural$",
        ),
        ((2, "x", GOOD_SCHEDULE, [0.05], THIRTY_360, 0, 100.0, Date()), TypeError, "face_amount must be a float"),
        (
            (2, 100.0, GOOD_SCHEDULE, [0.05, "x"], THIRTY_360, 0, 100.0, Date()),
            TypeError,
            r"^FixedRateBond.coupons\[1\] must be a float, not str$",
        ),
        ((2, 100.0, GOOD_SCHEDULE, 0.05, THIRTY_360, 0, 100.0, Date()), TypeError, "coupons must be a list"),
        ((2, 100.0, GOOD_SCHEDULE, [0.05], None, 0, 100.0, Date()), TypeError, "accrual_day_counter"),
        ((2, 100.0, GOOD_SCHEDULE, [0.05], THIRTY_360, 7, 100.0, Date()), ValueError, "payment_convention"),
        ((2, 100.0, GOOD_SCHEDULE, [0.05], THIRTY_360, 0, 100.0, None), TypeError, "issue_date must be a Date"),
    ],
)
def test_bad_terms_fail_the_question_not_the_construction(terms, error, message):
    b = FixedRateBond(*terms)  # construction keeps the terms as given
    for ask in (lambda: b.clean_price(0.05, Date(2020, 6, 1)), b.cashflows, lambda: b.maturity_date):
        with pytest.raises(error, match=message):
            ask()


def test_quantlib_refusals_are_runtime_errors_with_its_message():
    b = bond(0.05, 2)
    with pytest.raises(
        RuntimeError, match=r"^non tradable at January 15th, 2023 \(maturity being January 15th, 2022\)$"
    ):
        b.clean_price(0.05, Date(2023, 1, 15))


def test_a_collection_with_a_bad_bond_fails_only_when_that_bond_is_asked():
    schedules = Schedules([GOOD_SCHEDULE, GOOD_SCHEDULE])
    portfolio = FixedRateBonds(
        np.array([2, 2]), np.array([100.0, 100.0]), schedules, np.array([[0.05], [np.nan]]), THIRTY_360
    )
    good, bad = list(portfolio)  # element access never asks QuantLib anything
    assert bad.coupons == []
    assert good.clean_price(0.05, Date(2020, 1, 15)) == pytest.approx(100.0, abs=1e-9)
    with pytest.raises(RuntimeError, match="^no coupon rates given$"):
        bad.clean_price(0.05, Date(2020, 1, 15))


@pytest.mark.parametrize(
    "call, error, message",
    [
        (
            lambda b: b.clean_price(0.05),
            TypeError,
            r"^clean_price\(\) takes at least 2 positional arguments \(1 given\)$",
        ),
        (lambda b: b.clean_price(0.05, Date()), ValueError, "must not be the null date"),
        (lambda b: b.clean_price(0.05, "2020-01-01"), TypeError, "settlement_date must be a Date"),
        (lambda b: b.clean_price("5%", Date(2020, 6, 1)), TypeError, "yield_rate must be a float"),
        (lambda b: b.clean_price(0.05, Date(2020, 6, 1), 1), TypeError, "at most 2 positional"),
        (
            lambda b: b.clean_price(0.05, Date(2020, 6, 1), frequncy=1),
            TypeError,
            "unexpected keyword argument 'frequncy'",
        ),
        (
            lambda b: b.clean_price(0.05, settlement_date=Date(2020, 6, 1), yield_rate=0.05),
            TypeError,
            "multiple values",
        ),
        (lambda b: b.clean_price(0.05, Date(2020, 6, 1), compounding=9), ValueError, "compounding must be in"),
        (lambda b: b.clean_price(0.05, Date(2020, 6, 1), frequency=1000), ValueError, "frequency must be a Frequency"),
        (
            lambda b: b.clean_price(0.05, Date(2020, 6, 1), frequency=Frequency.NoFrequency),
            RuntimeError,
            "frequency not allowed",
        ),
        (
            lambda b: b.dirty_price(0.05, Date(2020, 6, 1), day_counter="30/360"),
            TypeError,
            "day_counter must be a DayCounter",
        ),
        (lambda b: b.bond_yield(100.0, Date(2020, 6, 1), max_iterations=0), ValueError, "max_iterations"),
        (
            lambda b: b.bond_yield(-500.0, Date(2020, 6, 1)),
            RuntimeError,
            "^the given cash flows cannot result in the given market price",
        ),
        (
            lambda b: b.accrued_amount(),
            TypeError,
            r"^accrued_amount\(\) takes at least 1 positional argument \(0 given\)$",
        ),
    ],
)
def test_bad_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call(bond(0.05, 3))


# Every question of a bond, the risk questions too, binds its arguments as the
# collection binds its constructor's and words a failure in the same words.
@pytest.mark.parametrize(
    "call, message",
    [
        (
            lambda b: b.clean_price(0.05, Date(2020, 6, 1), yield_rate=0.05),
            "clean_price() got multiple values for keyword argument 'yield_rate'",
        ),
        (
            lambda b: b.duration(0.05, Date(2020, 6, 1), settlement_date=Date(2020, 6, 1)),
            "duration() got multiple values for keyword argument 'settlement_date'",
        ),
        (
            lambda b: b.z_spread(clean_price=100.0, settlement_date=Date(2020, 6, 1)),
            "z_spread() takes at least 3 positional arguments (1 given)",
        ),
        (
            lambda b: b.accrued_amount(Date(2020, 6, 1), Date(2020, 6, 1)),
            "accrued_amount() takes at most 1 positional argument (2 given)",
        ),
        (
            lambda b: b.basis_point_value(0.05, Date(2020, 6, 1), Compounding=1),
            "basis_point_value() got an unexpected keyword argument 'Compounding'",
        ),
    ],
)
def test_questions_word_binding_failures_as_the_collection_does(call, message):
    with pytest.raises(TypeError) as info:
        call(bond(0.05, 3))
    assert str(info.value) == message


def test_keywords_and_positions_give_the_same_answer():
    b = bond(0.05, 3, per_year=2)
    by_position = b.clean_price(0.04, Date(2020, 3, 1), frequency=Frequency.Semiannual)
    by_keyword = b.clean_price(
        settlement_date=Date(2020, 3, 1),
        yield_rate=0.04,
        frequency=2,
        compounding=Compounding.Compounded,
        day_counter=None,
    )
    assert by_position == by_keyword


# ---- what no bond can be, and the issue date ------------------------------------------


def bond_on(schedule, issue_date=Date()):
    return FixedRateBond(2, 100.0, schedule, [0.05], THIRTY_360, UNADJUSTED, 100.0, issue_date)


@pytest.mark.parametrize(
    "dates, message",
    [
        ([Date(), Date(2021, 1, 15)], r"^FixedRateBond.schedule holds the null date at position 0$"),
        ([Date(2020, 1, 15), Date(2021, 1, 15), Date()], "null date at position 2"),
        (
            [Date(2021, 1, 15), Date(2020, 1, 15), Date(2022, 1, 15)],
            r"^FixedRateBond.schedule dates must increase: 2020-01-15 at position 1 follows 2021-01-15$",
        ),
        ([Date(2020, 1, 15), Date(2021, 1, 15), Date(2021, 1, 15)], "2021-01-15 at position 2 follows 2021-01-15"),
    ],
)
def test_a_schedule_no_bond_can_have_is_refused_by_every_question(dates, message):
    b = bond_on(Schedule(dates))
    for ask in (
        lambda: b.accrued_amount(Date(2020, 6, 1)),
        lambda: b.clean_price(0.05, Date(2020, 6, 1)),
        b.cashflows,
        lambda: b.maturity_date,
    ):
        with pytest.raises(ValueError, match=message):
            ask()


FIVE_YEARS = Schedule.generate(Date(2020, 1, 15), Date(2025, 1, 15), 12, convention=UNADJUSTED)


@pytest.mark.parametrize("issue", [Date(2025, 1, 15), Date(2030, 1, 1)])
def test_an_issue_date_at_or_after_maturity_is_refused(issue):
    b = bond_on(FIVE_YEARS, issue)
    message = rf"^FixedRateBond.issue_date {issue.isoformat()} is not before the maturity date 2025-01-15$"
    for ask in (lambda: b.clean_price(0.05, Date(2020, 6, 1)), b.cashflows, lambda: b.maturity_date):
        with pytest.raises(ValueError, match=message):
            ask()


def test_nothing_settles_before_the_issue_date():
    issued = bond_on(FIVE_YEARS, Date(2020, 3, 1))  # issued within its first period
    before = Date(2020, 2, 29)
    message = r"^settlement_date 2020-02-29 is before the bond's issue date 2020-03-01$"
    for ask in (
        lambda: issued.accrued_amount(before),
        lambda: issued.clean_price(0.04, before),
        lambda: issued.dirty_price(0.04, before),
        lambda: issued.bond_yield(100.0, before),
    ):
        with pytest.raises(ValueError, match=message):
            ask()
    # From the issue date on, the bond accrues from the start of its first period and
    # pays every coupon, as the formula computed here says.
    for settlement in ((2020, 3, 1), (2021, 6, 20)):
        last = (2020, 1, 15) if settlement < (2021, 1, 15) else (2021, 1, 15)
        accrued = formula_accrued(0.05, 1, settlement, last)
        assert issued.accrued_amount(Date(*settlement)) == pytest.approx(accrued, abs=1e-10)
        dirty = formula_dirty_price(0.05, 5, 1, 0.04, settlement)
        assert issued.dirty_price(0.04, Date(*settlement)) == pytest.approx(dirty, abs=1e-9)
        assert issued.clean_price(0.04, Date(*settlement)) == pytest.approx(dirty - accrued, abs=1e-9)
    assert issued.cashflows() == bond_on(FIVE_YEARS).cashflows()


def test_the_collections_issue_dates_mean_the_same():
    schedules = Schedules.generate(
        np.array(["2020-01-15"] * 2, "M8[D]"), np.array(["2025-01-15"] * 2, "M8[D]"), 12, convention=UNADJUSTED
    )
    portfolio = FixedRateBonds(
        np.array([2, 2]),
        np.array([100.0, 100.0]),
        schedules,
        np.array([0.05, 0.05]),
        THIRTY_360,
        UNADJUSTED,
        issue_dates=np.array(["2020-03-01", "2026-01-01"], "M8[D]"),
    )
    with pytest.raises(ValueError, match="before the bond's issue date 2020-03-01"):
        portfolio[0].clean_price(0.04, Date(2020, 2, 1))
    with pytest.raises(ValueError, match="^FixedRateBond.issue_date 2026-01-01 is not before"):
        portfolio[1].clean_price(0.04, Date(2021, 2, 1))


# ---- nonsense quotes --------------------------------------------------------------------

NON_FINITE = [math.nan, math.inf, -math.inf]


@pytest.mark.parametrize("value", NON_FINITE, ids=repr)
@pytest.mark.parametrize(
    "ask, argument",
    [
        (lambda b, v: b.clean_price(v, Date(2021, 3, 1)), "yield_rate"),
        (lambda b, v: b.dirty_price(v, Date(2021, 3, 1)), "yield_rate"),
        (lambda b, v: b.bond_yield(v, Date(2021, 3, 1)), "clean_price"),
        (lambda b, v: b.bond_yield(101.0, Date(2021, 3, 1), accuracy=v), "accuracy"),
    ],
)
def test_non_finite_quotes_are_refused(ask, argument, value):
    with pytest.raises(ValueError, match=rf"^{argument} must be finite, not {value!r}$"):
        ask(bond(0.05, 3), value)


@pytest.mark.parametrize("frequency", [5, 7, 11, 100, -2, 10**30])
def test_a_frequency_outside_the_enumeration_is_refused(frequency):
    b = bond(0.05, 3)
    message = rf"^frequency must be a Frequency \(.*\), not {frequency}$"
    for ask in (
        lambda: b.clean_price(0.04, Date(2021, 3, 1), frequency=frequency),
        lambda: b.bond_yield(101.0, Date(2021, 3, 1), frequency=frequency),
    ):
        with pytest.raises(ValueError, match=message):
            ask()
    # Every member is taken.
    for member in Frequency:
        try:
            b.clean_price(0.04, Date(2021, 3, 1), frequency=member)
        except RuntimeError:  # QuantLib's own refusal of some members (NoFrequency, ...)
            pass


def test_settlement_days_out_of_range_is_refused_as_the_collection_refuses_it():
    schedules = Schedules([GOOD_SCHEDULE])
    for days, message in (
        (-1, "can't convert negative value to QuantLib::Natural"),
        (2**32, "value too large to convert to QuantLib::Natural"),
    ):
        with pytest.raises(OverflowError, match=f"^{message}"):
            FixedRateBonds(np.array([days]), np.array([100.0]), schedules, np.array([0.05]), THIRTY_360)[0]
        b = FixedRateBond(days, 100.0, GOOD_SCHEDULE, [0.05], THIRTY_360, 0, 100.0, Date())
        with pytest.raises(OverflowError, match=f"^FixedRateBond.settlement_days: {message}$"):
            b.cashflows()


# ---- dates as a user has them -------------------------------------------------------------


@pytest.mark.parametrize(
    "settlement",
    [
        dt.date(2021, 3, 27),
        dt.datetime(2021, 3, 27, 17, 30),
        np.datetime64("2021-03-27"),
        np.datetime64("2021-03-27T23:59:59", "s"),
    ],
    ids=repr,
)
def test_every_question_takes_a_date_as_a_user_has_it(settlement):
    b = bond(0.06, 5, per_year=2)
    same = Date(2021, 3, 27)
    assert b.clean_price(0.045, settlement, frequency=2) == b.clean_price(0.045, same, frequency=2)
    assert b.dirty_price(0.045, settlement) == b.dirty_price(0.045, same)
    assert (
        b.accrued_amount(settlement)
        == b.accrued_amount(same)
        == pytest.approx(formula_accrued(0.06, 2, (2021, 3, 27), (2021, 1, 15)), abs=1e-10)
    )
    assert b.bond_yield(101.0, settlement) == b.bond_yield(101.0, same)
    assert THIRTY_360.year_fraction(settlement, np.datetime64("2022-03-27")) == 1.0
    assert THIRTY_360.year_fraction(dt.date(2020, 3, 27), settlement) == 1.0


@pytest.mark.parametrize(
    "settlement, error, message",
    [
        (np.datetime64("NaT", "D"), ValueError, "^settlement_date is NaT$"),
        (dt.date(1899, 12, 31), RuntimeError, r"^settlement_date: Date's serial number \(1\) outside allowed range"),
        (np.datetime64("2200-01-01"), RuntimeError, r"^settlement_date: Date's serial number \(109575\)"),
        ("2021-03-27", TypeError, "^settlement_date must be a Date, datetime.date or numpy.datetime64, not str$"),
        (20210327, TypeError, "not int$"),
    ],
    ids=repr,
)
def test_dates_a_question_cannot_take(settlement, error, message):
    b = bond(0.06, 5)
    for ask in (lambda: b.clean_price(0.05, settlement), lambda: b.accrued_amount(settlement)):
        with pytest.raises(error, match=message):
            ask()
    with pytest.raises(error, match=message.replace("settlement_date", "end")):
        THIRTY_360.year_fraction(Date(2020, 1, 1), settlement)

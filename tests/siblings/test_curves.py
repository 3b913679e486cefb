"""Yield curves built from arrays, checked against interpolation done here:
linear on continuous zero rates, log-linear on discount factors, over
Actual/365 (Fixed) times counted in the test."""

from __future__ import annotations

import datetime
import inspect
import math
import pickle

import numpy as np
import pytest

from corvane.compounding import Compounding
from corvane.termstructures.curves import DiscountCurve, YieldCurve, ZeroCurve
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

REFERENCE = datetime.date(2025, 1, 15)
PILLARS = np.array(["2025-07-15", "2026-01-15", "2028-01-15", "2035-01-15"], dtype="datetime64[D]")
RATES = np.array([0.021, 0.025, 0.031, 0.038])
FACTORS = np.array([0.99, 0.975, 0.91, 0.70])
# Between the reference date and the first pillar, between pillars, on pillars, on the last date.
ASKED = [
    datetime.date(2025, 3, 1),
    datetime.date(2025, 7, 15),
    datetime.date(2026, 9, 30),
    datetime.date(2031, 2, 28),
    datetime.date(2035, 1, 15),
]


def years(date) -> float:
    return (date - REFERENCE).days / 365.0


PILLAR_TIMES = np.array([years(d) for d in PILLARS.astype(datetime.date)])


def as_date(d: datetime.date) -> Date:
    return Date(d.year, d.month, d.day)


@pytest.fixture
def zero_curve() -> ZeroCurve:
    return ZeroCurve(as_date(REFERENCE), PILLARS, RATES)


@pytest.fixture
def discount_curve() -> DiscountCurve:
    return DiscountCurve(as_date(REFERENCE), PILLARS, FACTORS)


@pytest.mark.parametrize("asked", ASKED)
def test_zero_curve_interpolates_rates_linearly_and_holds_the_first_flat(zero_curve, asked):
    t = years(asked)
    rate = np.interp(t, PILLAR_TIMES, RATES)  # flat before the first pillar, as np.interp is
    assert zero_curve.zero_rate(as_date(asked)) == pytest.approx(rate, rel=1e-13)
    assert zero_curve.discount(as_date(asked)) == pytest.approx(math.exp(-rate * t), rel=1e-13)


@pytest.mark.parametrize(
    "compounding, frequency, per_year",
    [(Compounding.Compounded, Frequency.Annual, 1), (Compounding.Compounded, Frequency.Semiannual, 2)],
)
def test_compounded_rates_are_interpolated_as_their_continuous_equivalents(compounding, frequency, per_year):
    curve = ZeroCurve(REFERENCE, PILLARS, RATES, DayCounter(), compounding, frequency)
    continuous = per_year * np.log1p(RATES / per_year)
    for asked in ASKED:
        t = years(asked)
        assert curve.discount(as_date(asked)) == pytest.approx(
            math.exp(-np.interp(t, PILLAR_TIMES, continuous) * t), rel=1e-13
        )
    # On a pillar, the curve gives back the rate it was given, in its own compounding.
    for pillar, rate in zip(PILLARS, RATES):
        assert curve.zero_rate(pillar) == pytest.approx(rate, rel=1e-12)
        assert curve.zero_rate(pillar, compounding=Compounding.Continuous) == pytest.approx(
            per_year * math.log1p(rate / per_year), rel=1e-12
        )


@pytest.mark.parametrize("asked", ASKED)
def test_discount_curve_interpolates_log_linearly_from_one(discount_curve, asked):
    t = years(asked)
    log_discount = np.interp(t, np.r_[0.0, PILLAR_TIMES], np.r_[0.0, np.log(FACTORS)])
    assert discount_curve.discount(as_date(asked)) == pytest.approx(math.exp(log_discount), rel=1e-13)
    assert discount_curve.zero_rate(as_date(asked)) == pytest.approx(-log_discount / t, rel=1e-12)


def test_a_curve_may_start_on_its_reference_date():
    dates = np.r_[np.datetime64(REFERENCE, "D"), PILLARS]
    zero = ZeroCurve(REFERENCE, dates, np.r_[0.01, RATES])
    t = years(ASKED[0])
    assert zero.zero_rate(as_date(ASKED[0])) == pytest.approx(
        np.interp(t, np.r_[0.0, PILLAR_TIMES], np.r_[0.01, RATES])
    )
    discount = DiscountCurve(REFERENCE, dates, np.r_[1.0, FACTORS])
    assert discount.discount(as_date(ASKED[2])) == DiscountCurve(REFERENCE, PILLARS, FACTORS).discount(
        as_date(ASKED[2])
    )


def test_properties_and_defaults(zero_curve, discount_curve):
    assert zero_curve.reference_date == as_date(REFERENCE)
    assert zero_curve.max_date == Date(2035, 1, 15)
    assert zero_curve.day_counter.name == "Actual/365 (Fixed)"
    assert zero_curve.compounding is Compounding.Continuous
    assert zero_curve.frequency is Frequency.Annual
    assert np.array_equal(zero_curve.dates, PILLARS) and zero_curve.dates.dtype == np.dtype("datetime64[D]")
    assert np.array_equal(zero_curve.zero_rates, RATES)
    assert np.array_equal(discount_curve.discount_factors, FACTORS)
    assert repr(zero_curve) == "ZeroCurve(2025-01-15 to 2035-01-15, 4 dates)"
    assert isinstance(zero_curve, YieldCurve) and isinstance(discount_curve, YieldCurve)


def test_the_curve_keeps_read_only_copies_of_its_arrays():
    dates, rates = PILLARS.copy(), RATES.copy()
    curve = ZeroCurve(REFERENCE, dates, rates)
    before = curve.discount(Date(2030, 1, 1))
    dates[0], rates[:] = np.datetime64("2025-02-01"), 0.5
    assert curve.discount(Date(2030, 1, 1)) == before
    for array in (curve.dates, curve.zero_rates):
        with pytest.raises(ValueError, match="read-only"):
            array[0] = array[1]


@pytest.mark.parametrize(
    "make",
    [
        lambda: ZeroCurve(REFERENCE, PILLARS, RATES, DayCounter("30/360"), Compounding.Compounded, Frequency.Quarterly),
        lambda: DiscountCurve(REFERENCE, PILLARS, FACTORS, DayCounter("Actual/360")),
    ],
)
def test_pickles_by_value(make):
    curve = make()
    copy = pickle.loads(pickle.dumps(curve))
    assert type(copy) is type(curve) and copy is not curve
    assert copy.reference_date == curve.reference_date and copy.day_counter.name == curve.day_counter.name
    assert np.array_equal(copy.dates, curve.dates)
    for asked in ASKED:
        assert copy.discount(asked) == curve.discount(asked)
        assert copy.zero_rate(asked) == curve.zero_rate(asked)


def test_dates_may_be_given_as_date_datetime_date_or_datetime64(zero_curve):
    expected = zero_curve.discount(Date(2027, 5, 3))
    for date in (
        Date(2027, 5, 3),
        datetime.date(2027, 5, 3),
        np.datetime64("2027-05-03"),
        np.datetime64("2027-05-03T12:00"),
    ):
        assert zero_curve.discount(date) == expected
    same = ZeroCurve(np.datetime64("2025-01-15"), [str(d) for d in PILLARS], list(RATES))
    assert same.discount(Date(2027, 5, 3)) == expected


@pytest.mark.parametrize(
    "dates, values, message",
    [
        (
            ["2026-01-15", "2025-06-01"],
            [0.03, 0.04],
            r"dates must be increasing: dates\[1\] \(2025-06-01\) is not after dates\[0\] \(2026-01-15\)",
        ),
        (["2026-01-15", "2026-01-15"], [0.03, 0.04], r"dates\[1\] \(2026-01-15\) is not after dates\[0\]"),
        (
            ["2024-12-31", "2026-01-15"],
            [0.03, 0.04],
            r"^dates\[0\] \(2024-12-31\) is before reference_date \(2025-01-15\)$",
        ),
        (["2026-01-15", "NaT"], [0.03, 0.04], r"^dates\[1\] is NaT$"),
        (["2026-01-15", "2260-01-01"], [0.03, 0.04], r"^dates\[1\] is outside QuantLib's dates"),
        (["2026-01-15", "2027-01-15"], [0.03, np.nan], r"^zero_rates\[1\] must be finite, not nan$"),
        (["2026-01-15", "2027-01-15"], [np.inf, 0.03], r"^zero_rates\[0\] must be finite, not inf$"),
        (["2026-01-15", "2027-01-15"], [0.03], r"^zero_rates must have the length of dates \(2\), not 1$"),
        ([], [], "^dates must hold at least one date after reference_date$"),
        (["2025-01-15"], [0.03], "^dates must hold at least one date after reference_date$"),
        ([["2026-01-15"]], [[0.03]], "^dates must be 1-D, not 2-D$"),
    ],
)
def test_bad_zero_curves_are_refused(dates, values, message):
    with pytest.raises(ValueError, match=message):
        ZeroCurve(REFERENCE, np.array(dates, dtype="datetime64[D]"), values)


@pytest.mark.parametrize(
    "dates, factors, day_counter, message",
    [
        (["2026-01-15", "2027-01-15"], [0.97, 0.0], None, r"^discount_factors\[1\] must be positive, not 0.0$"),
        (["2026-01-15", "2027-01-15"], [-0.5, 0.9], None, r"^discount_factors\[0\] must be positive, not -0.5$"),
        (["2026-01-15", "2027-01-15"], [0.97, np.nan], None, r"^discount_factors\[1\] must be finite, not nan$"),
        (
            ["2025-01-15", "2026-01-15"],
            [0.99, 0.97],
            None,
            r"^discount_factors\[0\] must be 1.0 on reference_date, not 0.99$",
        ),
    ],
)
def test_bad_discount_curves_are_refused(dates, factors, day_counter, message):
    with pytest.raises(ValueError, match=message):
        DiscountCurve(REFERENCE, np.array(dates, dtype="datetime64[D]"), factors, day_counter)


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda: ZeroCurve(Date(), PILLARS, RATES), ValueError, "^reference_date must not be the null date$"),
        (lambda: ZeroCurve(np.datetime64("NaT", "D"), PILLARS, RATES), ValueError, "^reference_date is NaT$"),
        (
            lambda: ZeroCurve("2025-01-15", PILLARS, RATES),
            TypeError,
            "^reference_date must be a Date, datetime.date or numpy.datetime64, not str$",
        ),
        (
            lambda: ZeroCurve(REFERENCE, [1.0, 2.0, 3.0, 4.0], RATES),
            TypeError,
            r"^dates must hold dates \(datetime64\[D\]\), not dtype\('float64'\)$",
        ),
        (lambda: ZeroCurve(REFERENCE, PILLARS, ["a", "b", "c", "d"]), TypeError, "^zero_rates must hold floats"),
        (
            lambda: ZeroCurve(REFERENCE, PILLARS, RATES, "Actual/360"),
            TypeError,
            "^day_counter must be a DayCounter or None",
        ),
        (lambda: ZeroCurve(REFERENCE, PILLARS, RATES, None, 7), ValueError, r"^compounding must be in \[0, 4\]"),
        (
            lambda: ZeroCurve(REFERENCE, PILLARS, RATES, None, Compounding.Compounded, Frequency.NoFrequency),
            ValueError,
            "^ZeroCurve: frequency not allowed",
        ),
        # A frequency outside the enumeration would make a curve whose frequency cannot be read back.
        (
            lambda: ZeroCurve(REFERENCE, PILLARS, RATES, None, Compounding.Compounded, 5),
            ValueError,
            r"^frequency must be a Frequency \(-1, 0, 1, 2, 3, 4, 6, 12, 13, 26, 52, 365 or 999\), not 5$",
        ),
        (lambda: DiscountCurve(REFERENCE, PILLARS), TypeError, "missing required argument 'discount_factors'"),
        (lambda: YieldCurve(), TypeError, "cannot create"),
        # The 30th and the 31st of a month are the same time on 30/360 from the 30th.
        (
            lambda: DiscountCurve(Date(2025, 1, 30), ["2025-01-31", "2026-01-30"], [0.99, 0.98], DayCounter("30/360")),
            ValueError,
            r"^dates\[0\] \(2025-01-31\) falls on the same time as reference_date \(2025-01-30\) under 30/360",
        ),
    ],
)
def test_bad_arguments_are_refused(make, error, message):
    with pytest.raises(error, match=message):
        make()


@pytest.mark.parametrize(
    "date, error, message",
    [
        (Date(2025, 1, 14), ValueError, r"^date \(2025-01-14\) is before the curve's reference date \(2025-01-15\)$"),
        (Date(2035, 1, 16), ValueError, r"^date \(2035-01-16\) is after the curve's last date \(2035-01-15\)$"),
        (Date(), ValueError, "^date must not be the null date$"),
        (np.datetime64("NaT", "D"), ValueError, "^date is NaT$"),
        ("2026-01-01", TypeError, "^date must be a Date, datetime.date or numpy.datetime64, not str$"),
    ],
)
def test_questions_outside_the_curve_are_refused(zero_curve, discount_curve, date, error, message):
    for curve in (zero_curve, discount_curve):
        for ask in (curve.discount, curve.zero_rate):
            with pytest.raises(error, match=message):
                ask(date)


def test_a_rate_is_asked_only_in_a_frequency_of_the_enumeration(zero_curve, discount_curve):
    for curve in (zero_curve, discount_curve):
        with pytest.raises(ValueError, match=r"^frequency must be a Frequency \(-1, 0, 1, 2, 3, 4, 6, 12, 13, 26"):
            curve.zero_rate(Date(2026, 1, 15), compounding=Compounding.Compounded, frequency=5)


def test_signatures_are_readable():
    assert str(inspect.signature(ZeroCurve)) == (  # Continuous, Annual
        "(reference_date, dates, zero_rates, day_counter=None, compounding=2, frequency=1)"
    )
    assert str(inspect.signature(DiscountCurve)) == "(reference_date, dates, discount_factors, day_counter=None)"
    assert str(inspect.signature(YieldCurve.discount)) == "(self, /, date)"
    assert str(inspect.signature(YieldCurve.zero_rate)) == "(self, /, date, *, compounding=None, frequency=None)"
    assert (
        str(inspect.signature(ZeroCurve.__reduce__)) == str(inspect.signature(DiscountCurve.__reduce__)) == "(self, /)"
    )

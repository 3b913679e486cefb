"""A bond's risk measures and its prices on a curve, checked against values
worked out here: durations, convexity and the basis-point value against
finite differences of the bond's own price question (itself checked against
the bond-price formula in test_pricing.py), prices on a curve against the
bond's cash flows discounted on rates interpolated here, a flat curve
against the flat-yield price, and z-spreads by repricing."""

from __future__ import annotations

import datetime
import importlib.util
import inspect
import math
import pathlib
import re

import numpy as np
import pytest

from corvane.cashflows.duration import Duration
from corvane.compounding import Compounding
from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.termstructures.curves import DiscountCurve, ZeroCurve
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency
from corvane.time.schedule import Schedule
from helpers import mypy

ACT365 = DayCounter("Actual/365 (Fixed)")
SETTLEMENT = Date(2025, 3, 3)  # between coupon dates


def bond(coupon=0.05, years=12, tenor_months=6, face=100.0, day_counter=ACT365):
    schedule = Schedule.generate(
        Date(2025, 1, 15), Date(2025 + years, 1, 15), tenor_months, convention=BusinessDayConvention.Unadjusted
    )
    return FixedRateBond(2, face, schedule, [coupon], day_counter, BusinessDayConvention.Unadjusted, 100.0, Date())


def to_datetime(date: Date) -> datetime.date:
    return datetime.date(date.year, date.month, date.day)


# ---- at a yield ----------------------------------------------------------------------

QUOTES = [
    pytest.param(dict(compounding=Compounding.Compounded, frequency=Frequency.Annual), id="annual"),
    pytest.param(dict(compounding=Compounding.Compounded, frequency=Frequency.Semiannual), id="semiannual"),
    pytest.param(dict(compounding=Compounding.Continuous), id="continuous"),
    pytest.param(dict(frequency=Frequency.Quarterly, day_counter=DayCounter("Actual/360")), id="quarterly-act360"),
]


def price_derivatives(b, y, settlement, **quote):
    """The dirty price and its first and second derivatives by the yield, by central differences."""
    price = lambda rate: b.dirty_price(rate, settlement, **quote)  # noqa: E731
    h1, h2 = 1e-5, 1e-4
    first = (price(y + h1) - price(y - h1)) / (2 * h1)
    second = (price(y + h2) - 2 * price(y) + price(y - h2)) / h2**2
    return price(y), first, second


@pytest.mark.parametrize("quote", QUOTES)
@pytest.mark.parametrize("y, settlement", [(0.04, SETTLEMENT), (0.0, Date(2027, 1, 15)), (0.11, Date(2036, 9, 1))])
def test_modified_duration_and_convexity_are_the_price_derivatives(quote, y, settlement):
    b = bond()
    price, first, second = price_derivatives(b, y, settlement, **quote)
    assert b.duration(y, settlement, **quote) == pytest.approx(-first / price, rel=1e-8)
    assert b.duration(y, settlement, kind=Duration.Modified, **quote) == b.duration(y, settlement, **quote)
    assert b.convexity(y, settlement, **quote) == pytest.approx(second / price, rel=1e-6)


@pytest.mark.parametrize(
    "frequency, per_year", [(Frequency.Annual, 1), (Frequency.Semiannual, 2), (Frequency.Quarterly, 4)]
)
def test_macaulay_and_simple_durations(frequency, per_year):
    b, y = bond(), 0.045
    price, first, _ = price_derivatives(b, y, SETTLEMENT, frequency=frequency)
    macaulay = b.duration(y, SETTLEMENT, kind=Duration.Macaulay, frequency=frequency)
    assert macaulay == pytest.approx(-first / price * (1 + y / per_year), rel=1e-8)
    # The simple duration: the present-value-weighted time of the payments, worked out here.
    flows = [(to_datetime(d), amount) for d, amount in b.cashflows() if d > SETTLEMENT]
    times = np.array([(d - to_datetime(SETTLEMENT)).days / 365.0 for d, _ in flows])
    values = np.array([amount for _, amount in flows]) * (1 + y / per_year) ** (-per_year * times)
    assert b.duration(y, SETTLEMENT, kind=0, frequency=frequency) == pytest.approx(
        (times * values).sum() / values.sum(), rel=1e-12
    )


@pytest.mark.parametrize("quote", QUOTES)
@pytest.mark.parametrize("face", [100.0, 1_000_000.0])
def test_basis_point_value_per_100_of_face(quote, face):
    b, y = bond(face=face), 0.04
    price, first, second = price_derivatives(b, y, SETTLEMENT, **quote)
    value = b.basis_point_value(y, SETTLEMENT, **quote)
    # QuantLib's expansion of the price change: the first derivative, plus half the
    # second derivative with QuantLib's factor of 1/100, for a shift of 1e-4.
    assert value == pytest.approx(first * 1e-4 + 0.5 * second / 100 * 1e-8, rel=1e-8)
    # So it is the price change for one basis point up to most of the second-order term.
    change = b.dirty_price(y + 1e-4, SETTLEMENT, **quote) - price
    assert value < 0 and abs(value - change) <= 0.5 * second * 1e-8


# ---- on a curve ------------------------------------------------------------------------

CURVE_START = Date(2025, 1, 15)
PILLARS = np.array(["2025-07-15", "2026-01-15", "2028-01-15", "2032-01-15", "2040-01-15"], dtype="datetime64[D]")
RATES = np.array([0.021, 0.025, 0.031, 0.036, 0.041])
PILLAR_TIMES = np.array([(d - to_datetime(CURVE_START)).days / 365.0 for d in PILLARS.astype(datetime.date)])


def continuous_zero_rates(compounding, per_year):
    """The rates of the curve as continuous rates on the pillars."""
    return RATES if compounding == Compounding.Continuous else per_year * np.log1p(RATES / per_year)


def discount_here(date, curve_kind, compounding=Compounding.Continuous, per_year=1):
    """The discount factor at date of curve_of(curve_kind, compounding, ...), interpolated here."""
    t = (to_datetime(date) - to_datetime(CURVE_START)).days / 365.0
    if curve_kind == "discount":
        return math.exp(np.interp(t, np.r_[0.0, PILLAR_TIMES], np.r_[0.0, -RATES * PILLAR_TIMES]))
    return math.exp(-np.interp(t, PILLAR_TIMES, continuous_zero_rates(compounding, per_year)) * t)


def discount_with_spread(date, compounding, per_year, spread):
    """The discount factor at date of the continuous zero curve, with spread added
    to its rate quoted with compounding and per_year."""
    t = (to_datetime(date) - to_datetime(CURVE_START)).days / 365.0
    rate = np.interp(t, PILLAR_TIMES, RATES)
    if compounding == Compounding.Continuous:
        return math.exp(-(rate + spread) * t)
    quoted = per_year * math.expm1(rate / per_year)
    return (1 + (quoted + spread) / per_year) ** (-per_year * t)


def curve_of(kind, compounding=Compounding.Continuous, frequency=Frequency.Annual):
    if kind == "discount":
        return DiscountCurve(CURVE_START, PILLARS, np.exp(-RATES * PILLAR_TIMES))
    return ZeroCurve(CURVE_START, PILLARS, RATES, ACT365, compounding, frequency)


def dirty_here(b, settlement, discount):
    """The payments after settlement, discounted to settlement, per 100 of face amount."""
    value = sum(amount * discount(d) for d, amount in b.cashflows() if d > settlement)
    return value / discount(settlement) * 100.0 / b.face_amount


@pytest.mark.parametrize(
    "kind, compounding, frequency, per_year",
    [
        ("zero", Compounding.Continuous, Frequency.Annual, 1),
        ("zero", Compounding.Compounded, Frequency.Semiannual, 2),
        ("discount", Compounding.Continuous, Frequency.Annual, 1),
    ],
)
@pytest.mark.parametrize("settlement", [CURVE_START, SETTLEMENT, Date(2031, 10, 1)])
def test_price_on_a_curve_is_the_discounted_cash_flows(kind, compounding, frequency, per_year, settlement):
    b = bond(face=1_000.0)
    curve = curve_of(kind, compounding, frequency)
    expected = dirty_here(b, settlement, lambda d: discount_here(d, kind, compounding, per_year))
    assert b.dirty_price_on_curve(curve, settlement) == pytest.approx(expected, rel=1e-12)
    assert b.clean_price_on_curve(curve, settlement) == pytest.approx(
        expected - b.accrued_amount(settlement), rel=1e-12
    )


@pytest.mark.parametrize("day_counter", [ACT365, DayCounter("30/360")])
@pytest.mark.parametrize("frequency", [Frequency.Annual, Frequency.Semiannual])
def test_a_flat_curve_prices_as_the_flat_yield(day_counter, frequency):
    b, y = bond(day_counter=day_counter), 0.043
    flat = ZeroCurve(SETTLEMENT, [np.datetime64("2060-01-01")], [y], day_counter, Compounding.Compounded, frequency)
    assert b.clean_price_on_curve(flat, SETTLEMENT) == pytest.approx(
        b.clean_price(y, SETTLEMENT, frequency=frequency), rel=1e-12
    )


@pytest.mark.parametrize(
    "compounding, frequency, per_year",
    [
        (Compounding.Continuous, Frequency.Annual, 1),
        (Compounding.Compounded, Frequency.Annual, 1),
        (Compounding.Compounded, Frequency.Semiannual, 2),
    ],
)
@pytest.mark.parametrize("spread", [0.0125, -0.004])
def test_a_z_spread_is_added_to_the_curve_rates(compounding, frequency, per_year, spread):
    b = bond()
    quote = dict(compounding=compounding, frequency=frequency)
    expected = dirty_here(b, SETTLEMENT, lambda d: discount_with_spread(d, compounding, per_year, spread))
    assert b.dirty_price_on_curve(curve_of("zero"), SETTLEMENT, z_spread=spread, **quote) == pytest.approx(
        expected, rel=1e-12
    )


@pytest.mark.parametrize("kind", ["zero", "discount"])
@pytest.mark.parametrize("spread", [0.0, 0.0075, -0.002, 0.05])
def test_z_spread_reprices(kind, spread):
    b, curve = bond(), curve_of(kind)
    price = b.clean_price_on_curve(curve, SETTLEMENT, z_spread=spread)
    found = b.z_spread(price, curve, SETTLEMENT)
    assert found == pytest.approx(spread, abs=1e-9)
    assert b.clean_price_on_curve(curve, SETTLEMENT, z_spread=found) == pytest.approx(price, abs=1e-7)
    tight = b.z_spread(price, curve, SETTLEMENT, accuracy=1e-14, max_iterations=200)
    assert tight == pytest.approx(spread, abs=1e-12)


def test_z_spread_quoted_semiannually_reprices_in_the_same_quote():
    b, curve = bond(), curve_of("zero")
    quote = dict(compounding=Compounding.Compounded, frequency=Frequency.Semiannual)
    found = b.z_spread(97.5, curve, SETTLEMENT, **quote)
    assert b.clean_price_on_curve(curve, SETTLEMENT, z_spread=found, **quote) == pytest.approx(97.5, abs=1e-7)


# ---- arguments and refusals --------------------------------------------------------------

CURVE = ZeroCurve(CURVE_START, PILLARS, RATES)
SHORT_CURVE = ZeroCurve(CURVE_START, PILLARS[:3], RATES[:3])


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda b: b.duration(float("nan"), SETTLEMENT), ValueError, "^yield_rate must be finite, not nan$"),
        (lambda b: b.convexity(float("inf"), SETTLEMENT), ValueError, "^yield_rate must be finite, not inf$"),
        (lambda b: b.basis_point_value("4%", SETTLEMENT), TypeError, "^yield_rate must be a float, not str$"),
        (lambda b: b.duration(0.04, SETTLEMENT, kind=3), ValueError, r"^kind must be in \[0, 2\], not 3$"),
        (lambda b: b.duration(0.04, SETTLEMENT, kind="Modified"), TypeError, "^kind must be an int, not str$"),
        (lambda b: b.duration(0.04, SETTLEMENT, Duration.Macaulay), TypeError, "at most 2 positional arguments"),
        (
            lambda b: b.duration(0.04, SETTLEMENT, kind=Duration.Macaulay, compounding=Compounding.Continuous),
            RuntimeError,
            "compounded rate required",
        ),
        (lambda b: b.convexity(0.04), TypeError, r"^convexity\(\) takes at least 2 positional arguments \(1 given\)$"),
        (
            lambda b: b.convexity(0.04, SETTLEMENT, frequncy=1),
            TypeError,
            r"^convexity\(\) got an unexpected keyword argument 'frequncy'$",
        ),
        (lambda b: b.basis_point_value(0.04, Date()), ValueError, "must not be the null date"),
        (lambda b: b.basis_point_value(0.04, SETTLEMENT, compounding=9), ValueError, "compounding must be in"),
        (lambda b: b.duration(0.04, SETTLEMENT, day_counter="30/360"), TypeError, "day_counter must be a DayCounter"),
        (lambda b: b.duration(0.04, Date(2040, 1, 1)), RuntimeError, "^non tradable at"),
        (
            lambda b: b.clean_price_on_curve(0.04, SETTLEMENT),
            TypeError,
            "^curve must be a ZeroCurve or DiscountCurve, not float$",
        ),
        (
            lambda b: b.clean_price_on_curve(CURVE, Date(2025, 1, 1)),
            ValueError,
            r"^settlement_date \(2025-01-01\) is before the curve's reference date \(2025-01-15\)$",
        ),
        (
            lambda b: b.dirty_price_on_curve(SHORT_CURVE, SETTLEMENT),
            ValueError,
            "^the curve ends on 2028-01-15, before the bond's last payment on 2037-01-15$",
        ),
        (
            lambda b: b.clean_price_on_curve(CURVE, SETTLEMENT, z_spread=float("nan")),
            ValueError,
            "^z_spread must be finite, not nan$",
        ),
        (lambda b: b.clean_price_on_curve(CURVE, Date(2038, 1, 1)), RuntimeError, "^non tradable at"),
        (lambda b: b.z_spread(float("nan"), CURVE, SETTLEMENT), ValueError, "^clean_price must be finite, not nan$"),
        (
            lambda b: b.z_spread(100.0, CURVE, SETTLEMENT, accuracy=0.0),
            ValueError,
            "^accuracy must be positive, not 0.0$",
        ),
        (lambda b: b.z_spread(100.0, CURVE, SETTLEMENT, max_iterations=0), ValueError, "max_iterations must be in"),
        (
            lambda b: b.z_spread(100.0, CURVE),
            TypeError,
            r"^z_spread\(\) takes at least 3 positional arguments \(2 given\)$",
        ),
        (lambda b: b.z_spread(100.0, SHORT_CURVE, SETTLEMENT), ValueError, "^the curve ends on 2028-01-15"),
        (lambda b: b.z_spread(1e6, CURVE, SETTLEMENT), RuntimeError, "compound factor"),  # no spread gives that price
    ],
)
def test_bad_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call(bond())


def test_nothing_settles_before_the_issue_date():
    schedule = Schedule.generate(Date(2025, 1, 15), Date(2030, 1, 15), 12)
    issued = FixedRateBond(2, 100.0, schedule, [0.05], ACT365, 0, 100.0, Date(2025, 1, 15))
    message = "^settlement_date 2025-01-14 is before the bond's issue date 2025-01-15$"
    for ask in (
        lambda: issued.duration(0.04, Date(2025, 1, 14)),
        lambda: issued.convexity(0.04, Date(2025, 1, 14)),
        lambda: issued.clean_price_on_curve(ZeroCurve(Date(2025, 1, 1), PILLARS, RATES), Date(2025, 1, 14)),
    ):
        with pytest.raises(ValueError, match=message):
            ask()
    assert issued.duration(0.04, Date(2025, 1, 15)) > 0


def test_a_short_curve_prices_a_bond_that_it_reaches():
    # The curve only needs to reach the payments after settlement.
    short_bond = bond(years=2)
    assert short_bond.clean_price_on_curve(SHORT_CURVE, SETTLEMENT) == short_bond.clean_price_on_curve(
        CURVE, SETTLEMENT
    )


def test_keywords_and_positions_give_the_same_answer():
    b = bond()
    assert b.duration(0.04, SETTLEMENT) == b.duration(
        settlement_date=SETTLEMENT, yield_rate=0.04, kind=2, compounding=1, frequency=1, day_counter=None
    )
    assert b.z_spread(99.0, CURVE, SETTLEMENT) == b.z_spread(curve=CURVE, clean_price=99.0, settlement_date=SETTLEMENT)


def test_signatures_are_readable():
    options = "day_counter=None, compounding=1, frequency=1"  # Compounded, Annual
    expected = {
        "duration": f"(yield_rate, settlement_date, *, kind=2, {options})",  # Modified
        "convexity": f"(yield_rate, settlement_date, *, {options})",
        "basis_point_value": f"(yield_rate, settlement_date, *, {options})",
        "clean_price_on_curve": f"(curve, settlement_date, *, z_spread=0.0, {options})",
        "dirty_price_on_curve": f"(curve, settlement_date, *, z_spread=0.0, {options})",
        "z_spread": f"(clean_price, curve, settlement_date, *, {options}, accuracy=1e-10, max_iterations=100)",
    }
    b = bond()
    for name, signature in expected.items():
        assert str(inspect.signature(getattr(b, name))) == signature


def test_the_readme_example_runs_and_passes_strict_typing(tmp_path):
    root = pathlib.Path(__file__).resolve().parents[2]
    text = (root / "docs" / "guide.md").read_text()
    example = re.search(r"```python\n(.*?)```", text[text.index("## Risk and curves") :], re.S).group(1)
    namespace: dict = {}
    exec(compile(example, "readme_risk_example", "exec"), namespace)
    assert namespace["bond"].clean_price_on_curve(
        namespace["curve"], namespace["settlement"], z_spread=namespace["spread"]
    ) == pytest.approx(98.0, abs=1e-6)
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed")
    (tmp_path / "example.py").write_text(example)
    output = mypy(tmp_path, "example.py")
    assert output.startswith("Success"), output

"""Reference and memory leaks of the curves and of a bond's risk questions:
construction of a curve that succeeds and ones that fail, its questions, its
rebuilding from what it pickles to, and the bond's questions on both paths,
run many times over (see leak_measure.py)."""

from __future__ import annotations

import datetime

import numpy as np
import pytest
from leak_measure import SANITIZED, assert_no_leak, raising

from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.termstructures.curves import DiscountCurve, ZeroCurve
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule

REFERENCE = Date(2025, 1, 15)
DATES = np.array(["2026-01-15", "2030-01-15", "2040-01-15"], dtype="datetime64[D]")
RATES = np.array([0.02, 0.03, 0.04])
FACTORS = np.array([0.98, 0.88, 0.6])
CURVE = ZeroCurve(REFERENCE, DATES, RATES)
SHORT = ZeroCurve(REFERENCE, DATES[:1], RATES[:1])
BOND = FixedRateBond(
    2, 100.0, Schedule.generate(Date(2025, 1, 15), Date(2035, 1, 15), 6), [0.05], DayCounter("30/360"), 0, 100.0, Date()
)
SETTLEMENT = Date(2025, 3, 3)
ON_A_DAY = np.datetime64("2033-05-01")
BOND.clean_price(0.04, SETTLEMENT)  # builds the QuantLib bond once

# Under AddressSanitizer freed memory is not reused soon, and NumPy's own
# conversion of a datetime64 scalar and repr of a dtype then grow the traced
# memory by a few bytes a call (plain Python calls of them do it too).
NUMPY_UNDER_ASAN = pytest.mark.skipif(SANITIZED, reason="NumPy's datetime64 and dtype repr grow under ASan")


@pytest.mark.parametrize(
    "operation",
    [
        lambda: ZeroCurve(REFERENCE, DATES, RATES, DayCounter("Actual/360")),
        pytest.param(lambda: DiscountCurve(np.datetime64("2025-01-15"), DATES, FACTORS), marks=NUMPY_UNDER_ASAN),
        lambda: ZeroCurve(*CURVE.__reduce__()[1]),  # what unpickling does, without pickle's own caches
        lambda: (
            CURVE.discount(Date(2033, 5, 1)),
            CURVE.zero_rate(datetime.date(2033, 5, 1)),
            CURVE.dates,
            repr(CURVE),
        ),
        pytest.param(lambda: CURVE.zero_rate(ON_A_DAY), marks=NUMPY_UNDER_ASAN),
        lambda: (
            BOND.duration(0.04, SETTLEMENT, kind=1),
            BOND.convexity(0.04, SETTLEMENT),
            BOND.basis_point_value(0.04, SETTLEMENT),
        ),
        lambda: (
            BOND.clean_price_on_curve(CURVE, SETTLEMENT, z_spread=0.01),
            BOND.dirty_price_on_curve(CURVE, SETTLEMENT),
        ),
        lambda: BOND.z_spread(95.0, CURVE, SETTLEMENT),
    ],
    ids=[
        "zero-curve",
        "discount-curve",
        "unpickle",
        "curve-questions",
        "datetime64",
        "yield-questions",
        "curve-prices",
        "z-spread",
    ],
)
def test_success_paths_do_not_leak(operation):
    assert_no_leak(operation, [CURVE, BOND, REFERENCE, DATES, RATES, FACTORS, SETTLEMENT])


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: ZeroCurve(REFERENCE, DATES[::-1], RATES), ValueError),
        (lambda: ZeroCurve(REFERENCE, DATES, RATES[:2]), ValueError),
        (lambda: DiscountCurve(REFERENCE, DATES, -FACTORS), ValueError),
        pytest.param(lambda: ZeroCurve(REFERENCE, RATES, RATES), TypeError, marks=NUMPY_UNDER_ASAN),
        (lambda: CURVE.discount(Date(2041, 1, 1)), ValueError),
        (lambda: BOND.duration(float("nan"), SETTLEMENT), ValueError),
        (lambda: BOND.duration(0.04, Date(2040, 1, 1)), RuntimeError),
        (lambda: BOND.clean_price_on_curve(SHORT, SETTLEMENT), ValueError),
        (lambda: BOND.z_spread(1e6, CURVE, SETTLEMENT), RuntimeError),
    ],
    ids=[
        "unsorted",
        "length",
        "negative-factor",
        "no-dates",
        "past-the-end",
        "nan-yield",
        "matured",
        "short-curve",
        "no-spread",
    ],
)
def test_failures_do_not_leak(call, error):
    assert_no_leak(raising(call, error), [CURVE, SHORT, BOND, REFERENCE, DATES, RATES, FACTORS, SETTLEMENT])

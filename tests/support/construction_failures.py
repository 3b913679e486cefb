"""The ways a construction fails, one row each, for the construction and the
leak tests: the id, the arguments that differ from the valid ones, the
exception type, its message (None: NumPy's or the interpreter's own text),
the traceback entry, and a factory of the `np` substitute (or None)."""

from __future__ import annotations

import numpy as np

from helpers import ENTRIES, Convertible, NumpySubstitute

INIT = ENTRIES.init


def asarray_refusing(target_name):
    """A substitute whose asarray returns a list for one argument."""

    def factory(args):
        target = args[target_name]

        def asarray(value, dtype=None):
            return [1.0] if value is target else np.asarray(value, dtype=dtype)

        return NumpySubstitute(replace={"asarray": asarray})

    return factory


class NoArrayCopy:
    def copy(self):
        return [1.0]


def broadcast_without_array(args):
    return NumpySubstitute(replace={"broadcast_to": lambda array, shape: NoArrayCopy()})


def _length(name, a, n=3):
    return f"{name} {a} != schedules length {n}"


DATES3 = np.array(["2020-01-01", "2020-06-01", "2021-01-01"], dtype="datetime64[D]")

# id, overrides, exception type, message (None: NumPy's or the interpreter's own text), line, substitute for np
FAILURES = [
    (
        "unexpected-keyword",
        dict(coupon=1),
        TypeError,
        "__init__() got an unexpected keyword argument 'coupon'",
        INIT.binding,
        None,
    ),
    (
        "convention-negative",
        dict(payment_convention=-1),
        OverflowError,
        "value too large to convert to enum QuantLib::BusinessDayConvention",
        INIT.convention,
        None,
    ),
    ("convention-string", dict(payment_convention="x"), TypeError, "an integer is required", INIT.convention, None),
    ("convention-int-raises", dict(payment_convention=Convertible(KeyError)), KeyError, None, INIT.convention, None),
    (
        "convention-int-non-int",
        dict(payment_convention=Convertible(None)),
        TypeError,
        "__int__ returned non-int (type NoneType)",
        INIT.convention,
        None,
    ),
    ("schedules-none", dict(schedules=None), TypeError, "object of type 'NoneType' has no len()", INIT.length, None),
    (
        "settlement-days-unconvertible",
        dict(settlement_days=["a", "b", "c"]),
        ValueError,
        None,
        INIT.settlement_days,
        None,
    ),
    (
        "settlement-days-not-array",
        {},
        TypeError,
        "Cannot convert list to numpy.ndarray",
        INIT.settlement_days,
        asarray_refusing("settlement_days"),
    ),
    ("face-amounts-unconvertible", dict(face_amounts="abc"), ValueError, None, INIT.face_amounts, None),
    (
        "face-amounts-not-array",
        {},
        TypeError,
        "Cannot convert list to numpy.ndarray",
        INIT.face_amounts,
        asarray_refusing("face_amounts"),
    ),
    ("coupons-ragged", dict(coupons=[[0.01], [0.01, 0.02], [0.03]]), ValueError, None, INIT.coupons, None),
    (
        "coupons-not-array",
        {},
        TypeError,
        "Cannot convert list to numpy.ndarray",
        INIT.coupons,
        asarray_refusing("coupons"),
    ),
    (
        "settlement-days-length",
        dict(settlement_days=np.arange(2)),
        ValueError,
        _length("settlement_days length", 2),
        INIT.settlement_days_length,
        None,
    ),
    (
        "settlement-days-first",
        dict(settlement_days=np.arange(2), face_amounts=np.ones(5)),
        ValueError,
        _length("settlement_days length", 2),
        INIT.settlement_days_length,
        None,
    ),
    (
        "settlement-days-0d",
        dict(settlement_days=np.int64(3)),
        ValueError,
        "settlement_days",
        INIT.settlement_days_length,
        None,
    ),
    (
        "face-amounts-length",
        dict(face_amounts=np.ones(4)),
        ValueError,
        _length("face_amounts length", 4),
        INIT.face_amounts_length,
        None,
    ),
    ("face-amounts-0d", dict(face_amounts=100.0), ValueError, "face_amounts", INIT.face_amounts_length, None),
    ("coupons-length", dict(coupons=np.ones(4)), ValueError, _length("coupons length", 4), INIT.coupons_length, None),
    ("coupons-rows", dict(coupons=np.ones((2, 3))), ValueError, _length("coupons rows", 2), INIT.coupons_rows, None),
    (
        "coupons-rows-empty",
        dict(coupons=np.ones((0, 3))),
        ValueError,
        _length("coupons rows", 0),
        INIT.coupons_rows,
        None,
    ),
    ("coupons-0d", dict(coupons=0.05), ValueError, "coupons must be 1D or 2D array", INIT.coupons_dimensions, None),
    (
        "coupons-3d",
        dict(coupons=np.ones((3, 2, 1))),
        ValueError,
        "coupons must be 1D or 2D array",
        INIT.coupons_dimensions,
        None,
    ),
    ("redemptions-short", dict(redemptions=np.ones(2)), ValueError, None, INIT.broadcast, None),
    ("redemptions-2d", dict(redemptions=np.ones((3, 3))), ValueError, None, INIT.broadcast, None),
    (
        "broadcast-to-missing",
        {},
        AttributeError,
        "substitute has no broadcast_to",
        INIT.broadcast,
        lambda args: NumpySubstitute(missing={"broadcast_to"}),
    ),
    ("redemptions-unconvertible", dict(redemptions="abc"), ValueError, None, INIT.redemptions, None),
    # NumPy would make NaN redemptions of None; it is refused instead.
    (
        "redemptions-none",
        dict(redemptions=None),
        TypeError,
        "Argument 'redemptions' has incorrect type (expected float or array of floats, got NoneType)",
        INIT.redemptions,
        None,
    ),
    (
        "redemptions-not-array",
        {},
        TypeError,
        "Cannot convert list to numpy.ndarray",
        INIT.redemptions,
        broadcast_without_array,
    ),
    ("issue-dates-unconvertible", dict(issue_dates=["not a date"] * 3), ValueError, None, INIT.issue_dates, None),
    (
        "issue-dates-not-array",
        dict(issue_dates=DATES3),
        TypeError,
        "Cannot convert list to numpy.ndarray",
        INIT.issue_dates,
        asarray_refusing("issue_dates"),
    ),
    (
        "issue-dates-length",
        dict(issue_dates=np.array(["2020-01-01"] * 5, dtype="datetime64[D]")),
        ValueError,
        _length("issue_dates length", 5),
        INIT.issue_dates_length,
        None,
    ),
    (
        "issue-dates-0d",
        dict(issue_dates=np.datetime64("2020-01-01")),
        ValueError,
        "issue_dates",
        INIT.issue_dates_length,
        None,
    ),
]
FAILURE_IDS = [row[0] for row in FAILURES]

"""Reference and memory leaks: every success path and every failure of
construction, element access, slicing and the date and convention
conversions, run many times over.

Each operation is repeated ``REPEATS`` times (environment variable
``BONDS_LEAK_REPEATS``, default 10000) after a warm-up. Afterwards the
reference counts of the objects involved must be what they were, the
memory traced by tracemalloc must not have grown beyond a few KiB, and the
resident set size of the process (native allocations) must not have grown
beyond noise. Under AddressSanitizer freed memory is held in a quarantine,
so there the resident set size is reported but not compared.
"""

from __future__ import annotations

import json

import numpy as np
import pytest
from construction_failures import FAILURE_IDS, FAILURES
from helpers import SUPPORT, NumpySubstitute, arguments, arrays_kept, make_bonds, make_schedules, run_python
from leak_measure import (
    REPEATS,
    RSS_TOLERANCE,
    SANITIZED,
    TRACED_TOLERANCE,
    assert_no_leak,
    contents,
    raising,
    watched_for,
)

from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.portfolio.instruments import bonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention

FixedRateBonds = bonds.FixedRateBonds
DATES3 = np.array(["2020-01-01", "NaT", "2021-06-15"], dtype="datetime64[D]")


class Array(np.ndarray):
    pass


def built_as_given(monkeypatch, n=3, **overrides):
    monkeypatch.setattr(bonds, "np", arrays_kept())
    collection = make_bonds(n, **overrides)
    monkeypatch.undo()
    return collection


class RefusingSchedules(Schedules):
    def __getitem__(self, key):
        raise LookupError("no schedule here")


class FailingLengthSchedules(Schedules):
    """Gives its length until ``broken`` is set."""

    broken = False

    def __len__(self):
        if self.broken:
            raise ArithmeticError("no length")
        return super().__len__()


def _failing_length(monkeypatch):
    collection = make_bonds(2, schedules=make_schedules(2, FailingLengthSchedules))
    collection.schedules.broken = True
    return collection


class Index(int):
    pass


def nan_testing_numpy(isnan=None):
    """NumPy in the module namespace, but not NumPy's module object, so that
    NaN entries of 2-D coupons are tested by calling np.isnan."""
    substitute = NumpySubstitute(replace={} if isnan is None else {"isnan": isnan})
    substitute.accessed = _Discard()
    return substitute


def raising_isnan(value):
    raise FloatingPointError("isnan refused")


# --- construction -----------------------------------------------------------


class IntConvertible:
    def __int__(self):
        return 3


def _constructions():
    date_strings = ["2020-01-01T00:00:00.000000000", "NaT", "2021-01-01T12:00:00.000000000"]
    return [
        ("required-only", lambda: arguments(3)),
        (
            "all-eight-converted",
            lambda: dict(
                arguments(3, settlement_days=[1, 2, 3], face_amounts=[100, 200, 300], coupons=[[0.01, np.nan]] * 3),
                payment_convention=BusinessDayConvention.Nearest,
                redemptions=np.array([99.0, 100.0, 101.0]),
                issue_dates=np.array(date_strings, dtype="datetime64[ns]"),
            ),
        ),
        ("convention-by-int", lambda: arguments(3, payment_convention=IntConvertible(), redemptions=95.5)),
        ("convention-by-float", lambda: arguments(3, payment_convention=2.9, issue_dates=DATES3)),
        ("float-settlement-days", lambda: arguments(3, settlement_days=np.array([1.0, 2.0, 3.0]))),
        ("shape-one-redemptions", lambda: arguments(3, redemptions=np.array([90.0]))),
        ("no-day-counter", lambda: arguments(3, accrual_day_counter=None)),
        (
            "empty",
            lambda: arguments(0, face_amounts=np.empty(0), settlement_days=np.empty(0, np.int64), coupons=np.empty(0)),
        ),
    ]


CONSTRUCTIONS = _constructions()


class Subclass(FixedRateBonds):
    pass


@pytest.mark.parametrize(
    "name, how",
    [(name, "new") for name, _ in CONSTRUCTIONS]
    + [(name, how) for name in ("required-only", "all-eight-converted") for how in ("reconstruct", "subclass")]
    + [("empty", "reconstruct")],
)
def test_successful_construction_does_not_leak(name, how):
    args = dict(CONSTRUCTIONS)[name]()
    existing = make_bonds(2, issue_dates=DATES3[:2])
    if how == "new":
        operation = lambda: FixedRateBonds(**args)  # noqa: E731
    elif how == "subclass":
        operation = lambda: Subclass(**args)  # noqa: E731
    else:
        # Each call replaces the fields stored by the previous one.
        operation = lambda: existing.__init__(**args)  # noqa: E731
    assert_no_leak(operation, [*args.values(), existing, FixedRateBonds, Subclass, bonds.np, *BusinessDayConvention])


# Re-construction runs the same checks as a first construction; these rows
# fail at the first and at the last check, with everything else built.
RECONSTRUCTION_ROWS = {"unexpected-keyword", "convention-int-raises", "broadcast-to-missing", "issue-dates-length"}


@pytest.mark.parametrize(
    "row, how",
    [(row, "new") for row in FAILURES] + [(row, "reconstruct") for row in FAILURES if row[0] in RECONSTRUCTION_ROWS],
    ids=[f"new-{row[0]}" for row in FAILURES] + [f"reconstruct-{r}" for r in FAILURE_IDS if r in RECONSTRUCTION_ROWS],
)
def test_failed_construction_does_not_leak(row, how, monkeypatch):
    _, overrides, error, _, _, substitute = row
    args = arguments(**overrides)
    existing = make_bonds(3, issue_dates=DATES3)
    kept = contents(existing)
    if substitute is not None:
        namespace = substitute(args)
        namespace.accessed = _Discard()
        monkeypatch.setattr(bonds, "np", namespace)
    call = (lambda: FixedRateBonds(**args)) if how == "new" else (lambda: existing.__init__(**args))
    assert_no_leak(raising(call, error), [*args.values(), existing, *kept, FixedRateBonds, bonds.np])


class _Discard(list):
    """Takes the attribute names a NumPy substitute records, and keeps none."""

    def append(self, item):
        pass


class Keyword(str):
    """A keyword of a str subclass, matched by equality."""


def _binding_calls():
    a = arguments(3)
    positional = list(a.values())
    return [
        ("too-many-positional", lambda: FixedRateBonds(*positional, 0, 100.0, None, "extra"), TypeError),
        ("too-few-positional", lambda: FixedRateBonds(*positional[:4]), TypeError),
        (
            "missing-required-with-keywords",
            lambda: FixedRateBonds(
                settlement_days=a["settlement_days"], face_amounts=a["face_amounts"], coupons=a["coupons"]
            ),
            TypeError,
        ),
        ("duplicate-keyword", lambda: FixedRateBonds(*positional, settlement_days=a["settlement_days"]), TypeError),
        ("unexpected-subclass-keyword", lambda: FixedRateBonds(*positional, **{Keyword("coupon"): 1}), TypeError),
        ("all-by-keyword-subclass-keys", lambda: FixedRateBonds(**{Keyword(k): v for k, v in a.items()}), None),
        ("all-positional", lambda: FixedRateBonds(*positional, 3, 99.0, DATES3), None),
    ], positional


@pytest.mark.parametrize("index", range(7), ids=[row[0] for row in _binding_calls()[0]])
def test_argument_binding_does_not_leak(index):
    calls, positional = _binding_calls()
    _, call, error = calls[index]
    assert_no_leak(call if error is None else raising(call, error), [*positional, FixedRateBonds])


def test_wrong_sibling_types_do_not_leak():
    args = arguments(3)
    wrong_schedules = dict(args, schedules=[1, 2, 3])
    wrong_day_counter = dict(args, accrual_day_counter="Actual/360")
    watched = [*args.values(), *wrong_schedules.values(), wrong_day_counter["accrual_day_counter"]]

    def operation():
        for call_args in (wrong_schedules, wrong_day_counter):
            try:
                FixedRateBonds(**call_args)
            except TypeError:
                pass
            else:
                raise AssertionError("accepted")

    assert_no_leak(operation, watched)


# --- element access and slicing: success ------------------------------------


def _plain(monkeypatch):
    return make_bonds(3)


ELEMENT_SUCCESS = [
    ("one-dimensional", _plain, 1),
    ("negative-index", _plain, -3),
    ("int-subclass-index", _plain, Index(2)),
    ("enum-member-index", _plain, BusinessDayConvention.ModifiedFollowing),
    ("two-dimensional", lambda mp: make_bonds(3, coupons=np.array([[0.01, np.nan, 0.02]] * 3)), 2),
    ("two-dimensional-no-columns", lambda mp: make_bonds(3, coupons=np.empty((3, 0))), 0),
    ("issue-dates", lambda mp: make_bonds(3, issue_dates=DATES3), 2),
    ("issue-date-nat", lambda mp: make_bonds(3, issue_dates=DATES3), 1),
    (
        "half-month-member",
        lambda mp: make_bonds(3, payment_convention=BusinessDayConvention.HalfMonthModifiedFollowing),
        0,
    ),
    ("no-day-counter", lambda mp: make_bonds(3, accrual_day_counter=None), 0),
    (
        "array-subclasses",
        lambda mp: built_as_given(
            mp,
            settlement_days=np.arange(1, 4).view(Array),
            face_amounts=np.ones(3).view(Array),
            coupons=np.full((3, 2), 0.05).view(Array),
            issue_dates=DATES3.view(Array),
        ),
        2,
    ),
    (
        "foreign-byte-order",
        lambda mp: built_as_given(
            mp,
            settlement_days=np.arange(1, 4, dtype=">i8"),
            face_amounts=np.ones(3, dtype=">f8"),
            coupons=np.full(3, 0.05, dtype=">f8"),
        ),
        1,
    ),
    (
        "two-dimensional-foreign-byte-order",
        lambda mp: built_as_given(mp, coupons=np.array([[0.01, np.nan]] * 3, dtype=">f8")),
        1,
    ),
    ("strided-views", lambda mp: make_bonds(3, settlement_days=np.arange(6)[::2], coupons=np.ones((3, 4))[:, ::2]), 1),
]


@pytest.mark.parametrize("build, key", [row[1:] for row in ELEMENT_SUCCESS], ids=[row[0] for row in ELEMENT_SUCCESS])
def test_element_access_does_not_leak(build, key, monkeypatch):
    collection = build(monkeypatch)
    assert isinstance(collection[key], FixedRateBond)
    assert_no_leak(lambda: collection[key], watched_for(collection, key))


def test_isnan_through_the_namespace_does_not_leak(monkeypatch):
    collection = make_bonds(3, coupons=np.array([[0.01, np.nan, 0.02]] * 3))
    monkeypatch.setattr(bonds, "np", nan_testing_numpy())
    assert collection[0].coupons == [0.01, 0.02]
    assert_no_leak(lambda: collection[0], watched_for(collection))


SLICES = [slice(None), slice(1, None), slice(None, None, -2), slice(1, 1), slice(-2, 10**30), slice(Index(1), None)]


SLICE_CASES = [("plain", key) for key in SLICES] + [
    (source, key) for source in ("issue-dates", "two-dimensional", "subclass") for key in SLICES[:2]
]


@pytest.mark.parametrize("source, key", SLICE_CASES, ids=[f"{source}-{key!r}" for source, key in SLICE_CASES])
def test_slicing_does_not_leak(source, key):
    if source == "subclass":
        args = arguments(4)
        collection = Subclass(**args)
    else:
        overrides = {
            "issue-dates": dict(issue_dates=np.array(["2020-01-01"] * 4, dtype="datetime64[D]")),
            "two-dimensional": dict(coupons=np.ones((4, 3))),
            "plain": {},
        }[source]
        collection = make_bonds(4, **overrides)
    assert type(collection[key]) is FixedRateBonds
    assert_no_leak(lambda: collection[key][0:], watched_for(collection, key))


def test_iteration_length_text_and_properties_do_not_leak():
    collection = make_bonds(5, issue_dates=np.array(["2020-01-01"] * 5, dtype="datetime64[D]"))

    def operation():
        list(collection)
        len(collection)
        repr(collection)
        collection.settlement_days, collection.face_amounts, collection.schedules
        collection.coupons, collection.redemptions, collection.issue_dates
        0 in collection

    assert_no_leak(operation, watched_for(collection))


@pytest.mark.parametrize("operation", [len, repr, list])
@pytest.mark.parametrize("state", ["unconstructed", "failing-length"])
def test_failed_length_and_text_do_not_leak(state, operation, monkeypatch):
    collection = _unconstructed(monkeypatch) if state == "unconstructed" else _failing_length(monkeypatch)
    error = TypeError if state == "unconstructed" else ArithmeticError
    assert_no_leak(raising(lambda: operation(collection), error), watched_for(collection))


# --- element access, slicing and conversions: failures ----------------------


def _unconstructed(monkeypatch):
    return FixedRateBonds.__new__(FixedRateBonds)


def _with_namespace(namespace_factory, **overrides):
    def build(monkeypatch):
        collection = make_bonds(2, **overrides)
        namespace = namespace_factory()
        if namespace is None:
            monkeypatch.delattr(bonds, "np")
        else:
            monkeypatch.setattr(bonds, "np", namespace)
        return collection

    return build


def _day_count(days):
    return lambda mp: make_bonds(1, issue_dates=np.array([days], dtype=np.int64).view("datetime64[D]"))


class SliceTo(np.ndarray):
    """A float array whose slices are replaced by a list."""

    def __getitem__(self, key):
        if isinstance(key, slice):
            return [0.05]
        return super().__getitem__(key)


TWO_D = np.array([[0.01, np.nan]] * 2)

# id, collection factory, key, exception type
ELEMENT_FAILURES = [
    ("past-the-end", _plain, 3, IndexError),
    ("before-the-start", _plain, -5, IndexError),
    ("huge-index", _plain, 10**30, IndexError),
    ("huge-negative-index", _plain, -(10**30), IndexError),
    ("empty-collection", lambda mp: make_bonds(0), 0, IndexError),
    ("float-key", _plain, 1.0, TypeError),
    ("string-key", _plain, "1", TypeError),
    ("none-key", _plain, None, TypeError),
    ("numpy-integer-key", _plain, np.int64(1), TypeError),
    ("tuple-key", _plain, (0,), TypeError),
    ("unconstructed", _unconstructed, 0, TypeError),
    ("unconstructed-negative", _unconstructed, -1, TypeError),
    ("unconstructed-slice", _unconstructed, slice(None), TypeError),
    ("failing-length", _failing_length, 0, ArithmeticError),
    ("failing-length-negative", _failing_length, -1, ArithmeticError),
    ("refused-schedule", lambda mp: make_bonds(2, schedules=make_schedules(2, RefusingSchedules)), 0, LookupError),
    (
        "refused-schedules-slice",
        lambda mp: make_bonds(2, schedules=make_schedules(2, RefusingSchedules)),
        slice(1, None),
        LookupError,
    ),
    ("false-index-one-dimensional", lambda mp: make_bonds(1), False, TypeError),
    ("negative-settlement-days", lambda mp: make_bonds(2, settlement_days=[1, -1]), 1, OverflowError),
    ("large-settlement-days", lambda mp: make_bonds(2, settlement_days=[1, 2**32]), 1, OverflowError),
    ("two-dimensional-face-amounts", lambda mp: make_bonds(2, face_amounts=np.ones((2, 2))), 1, TypeError),
    ("convention-not-a-member", lambda mp: make_bonds(1, payment_convention=7), 0, ValueError),
    ("convention-all-bits", lambda mp: make_bonds(1, payment_convention=4294967295), 0, ValueError),
    ("serial-below-range", _day_count(-25569), 0, RuntimeError),
    ("serial-above-range", _day_count(109575 - 25569), 0, RuntimeError),
    ("day-count-overflow", _day_count(2**63 - 1), 0, OverflowError),
    ("np-missing", _with_namespace(lambda: None, coupons=TWO_D), 0, NameError),
    ("isnan-not-callable", _with_namespace(lambda: nan_testing_numpy(isnan=property()), coupons=TWO_D), 0, TypeError),
    (
        "isnan-raises",
        _with_namespace(lambda: nan_testing_numpy(isnan=raising_isnan), coupons=TWO_D),
        0,
        FloatingPointError,
    ),
    (
        "coupon-slice-not-array",
        lambda mp: built_as_given(mp, 2, coupons=np.full(2, 0.05).view(SliceTo)),
        slice(None),
        TypeError,
    ),
]


@pytest.mark.parametrize(
    "build, key, error", [row[1:] for row in ELEMENT_FAILURES], ids=[row[0] for row in ELEMENT_FAILURES]
)
def test_failed_element_access_and_slicing_do_not_leak(build, key, error, monkeypatch):
    collection = build(monkeypatch)
    assert_no_leak(raising(lambda: collection[key], error), watched_for(collection, key))


# --- conversions that depend on the enumeration module ----------------------

UNIMPORTABLE = """
import json, sys, warnings
sys.path.insert(0, {tests!r})
from helpers import make_bonds
from leak_measure import leak_figures, watched_for, raising
sys.modules["corvane.time.businessdayconvention"] = {plant}
warnings.simplefilter("ignore")
collection = make_bonds(2, payment_convention={convention})
operation = {operation}
figures = leak_figures(operation, watched_for(collection))
print(json.dumps(figures))
"""


@pytest.mark.parametrize(
    "plant, convention, operation",
    [
        # Unimportable: one warning, then every convention is an int.
        ("None", 3, "lambda: collection[1]"),
        ("None", 4294967295, "lambda: collection[1]"),
        # Failing otherwise: every access tries the import again and fails.
        (
            "type('Broken', (), {'__getattr__': lambda self, name: 1 / 0})()",
            0,
            "raising(lambda: collection[0], ZeroDivisionError)",
        ),
    ],
    ids=["unimportable", "unimportable-all-bits", "failing"],
)
def test_convention_without_enumeration_class_does_not_leak(plant, convention, operation):
    tests = SUPPORT
    script = UNIMPORTABLE.format(tests=tests, plant=plant, convention=convention, operation=operation)
    figures = json.loads(run_python(script, env={"BONDS_LEAK_REPEATS": str(REPEATS)}).stdout.splitlines()[-1])
    print("leak figures:", json.dumps(figures))
    assert not any(figures["refcount_deltas"]), figures
    assert figures["traced"] < TRACED_TOLERANCE, figures
    if not SANITIZED:
        assert figures["resident"] < RSS_TOLERANCE, figures

"""Construction of a collection: normalisation of the per-bond arguments,
the checks against the number of bonds, all-or-nothing updates of the
record, and reference counting on every path."""

from __future__ import annotations

import builtins
import gc
import sys
import warnings

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

from construction_failures import DATES3, FAILURE_IDS, FAILURES
from generated_values import (
    GENERATED,
    LEGITIMATE,
    check_element,
    constructor_arguments,
    expected_convention,
    fields_of,
    legitimate,
    state_of,
    valid_arguments,
    values,
)
from helpers import ENTRIES, Convertible, NumpySubstitute, arguments, entry_lines, make_bonds, make_schedules
from corvane.portfolio.instruments import bonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.daycounter import DayCounter

FixedRateBonds = bonds.FixedRateBonds
FIELDS = ("settlement_days", "face_amounts", "schedules", "coupons", "redemptions", "issue_dates")


ZERO_D = {"settlement-days-0d", "face-amounts-0d", "issue-dates-0d"}


def failing_call(row, monkeypatch):
    """Arguments of a row, with NumPy substituted where the row says so."""
    _, overrides, _, _, _, substitute = row
    args = arguments(**overrides)
    if substitute is not None:
        monkeypatch.setattr(bonds, "np", substitute(args))
    return args


def check_failure(error, row):
    row_id, _, exception, message, entry, _ = row
    assert type(error) is exception, error
    if row_id in ZERO_D:
        assert message in str(error)  # names the argument
    elif message is not None:
        assert str(error) == message
    assert entry_lines(error) == [entry]


@pytest.mark.parametrize("row", FAILURES, ids=FAILURE_IDS)
def test_failure_table(row, monkeypatch):
    args = failing_call(row, monkeypatch)
    with pytest.raises(BaseException) as info:
        FixedRateBonds(**args)
    check_failure(info.value, row)


def snapshot(collection):
    bond = collection[0]
    return [getattr(collection, name) for name in FIELDS] + [bond.accrual_day_counter, bond.payment_convention]


@pytest.mark.parametrize("row", FAILURES, ids=FAILURE_IDS)
def test_failed_reconstruction_changes_nothing(row, monkeypatch):
    collection = FixedRateBonds(**arguments(payment_convention=4, issue_dates=DATES3))
    before = snapshot(collection)
    args = failing_call(row, monkeypatch)
    with pytest.raises(BaseException) as info:
        collection.__init__(**args)
    check_failure(info.value, row)
    monkeypatch.undo()
    after = snapshot(collection)
    assert all(a is b for a, b in zip(before[:-2], after[:-2]))
    assert after[-2] is before[-2]
    assert after[-1] == before[-1] == 4


def test_failed_construction_leaves_fresh_instance_empty():
    instance = FixedRateBonds.__new__(FixedRateBonds)
    with pytest.raises(ValueError):
        instance.__init__(**arguments(coupons=np.ones((3, 1, 1))))
    assert all(getattr(instance, name) is None for name in FIELDS)


def test_successful_reconstruction_replaces_every_field():
    collection = FixedRateBonds(**arguments(payment_convention=4, issue_dates=DATES3, redemptions=90.0))
    new = arguments(2, coupons=np.full((2, 2), 0.03), accrual_day_counter=DayCounter("30/360"))
    collection.__init__(**new)
    assert len(collection) == 2
    for name in ("settlement_days", "face_amounts", "schedules", "coupons"):
        assert getattr(collection, name) is new[name]
    assert collection.issue_dates is None
    assert collection.redemptions.tolist() == [100.0, 100.0]
    bond = collection[1]
    assert bond.payment_convention == 0  # the default again, not the previous 4
    assert bond.accrual_day_counter is new["accrual_day_counter"]
    assert bond.coupons == [0.03, 0.03]


class FinalisedSchedules(Schedules):
    """Schedules that, when released, records what the collection holds then."""

    def __del__(self):
        self.seen.append(snapshot_fields(self.collection))


def snapshot_fields(collection):
    return [getattr(collection, name) for name in FIELDS] + [collection[0].payment_convention]


def test_previous_values_are_released_only_after_every_field_is_set():
    # The old schedules sits in the middle of the record: released at once
    # on replacement, it would see the old coupons, redemptions, issue dates
    # and convention still in place.
    seen = []
    old_schedules = FinalisedSchedules(list(make_schedules(3)))
    collection = FixedRateBonds(**arguments(schedules=old_schedules, payment_convention=4, issue_dates=DATES3))
    old_schedules.collection, old_schedules.seen = collection, seen
    del old_schedules
    new = arguments(2, coupons=np.full((2, 2), 0.03))
    collection.__init__(**new, redemptions=90.0)
    assert len(seen) == 1
    assert all(then is now for then, now in zip(seen[0], snapshot_fields(collection), strict=True))
    assert seen[0][2] is new["schedules"] and seen[0][3] is new["coupons"] and seen[0][-1] == 0


# --- normalisation -----------------------------------------------------------


def test_arrays_of_the_right_dtype_are_kept():
    args = arguments(coupons=np.full((3, 2), 0.05))
    collection = FixedRateBonds(**args)
    for name in ("settlement_days", "face_amounts", "coupons"):
        assert getattr(collection, name) is args[name]
    args["settlement_days"][1] = 9
    assert collection[1].settlement_days == 9


@pytest.mark.parametrize(
    "name, value, dtype, expected",
    [
        ("settlement_days", [1, 2, 3], np.int64, [1, 2, 3]),
        ("settlement_days", np.array([1.9, 2.0, -0.5]), np.int64, [1, 2, 0]),
        ("settlement_days", np.array([1, 2, 3], dtype=np.int32), np.int64, [1, 2, 3]),
        ("face_amounts", [100, 200, 300], np.float64, [100.0, 200.0, 300.0]),
        ("face_amounts", np.array([1, 2, 3], dtype=np.float32), np.float64, [1.0, 2.0, 3.0]),
        ("coupons", (0.01, 0.02, 0.03), np.float64, [0.01, 0.02, 0.03]),
        (
            "coupons",
            [[0.01, np.nan], [0.02, 0.03], [np.nan, np.nan]],
            np.float64,
            [[0.01, np.nan], [0.02, 0.03], [np.nan, np.nan]],
        ),
    ],
)
def test_other_inputs_become_arrays_of_fixed_dtype(name, value, dtype, expected):
    collection = FixedRateBonds(**arguments(**{name: value}))
    stored = getattr(collection, name)
    assert type(stored) is np.ndarray and stored.dtype == dtype
    np.testing.assert_array_equal(stored, np.array(expected, dtype=dtype))
    if isinstance(value, np.ndarray):
        assert not np.shares_memory(stored, value)


def test_first_extent_only_is_checked_for_settlement_days_and_face_amounts():
    collection = FixedRateBonds(
        **arguments(settlement_days=np.ones((3, 4), dtype=np.int64), face_amounts=np.ones((3, 1)))
    )
    assert len(collection) == 3


@pytest.mark.parametrize("m", [0, 1, 5])
def test_coupons_any_second_extent(m):
    coupons = np.full((3, m), np.nan)
    collection = FixedRateBonds(**arguments(coupons=coupons))
    assert collection.coupons is coupons


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, [100.0] * 3),
        (95.5, [95.5] * 3),
        (7, [7.0] * 3),
        (np.array(97.0), [97.0] * 3),
        (np.array([98.0]), [98.0] * 3),
        (np.array([1.0, 2.0, 3.0]), [1.0, 2.0, 3.0]),
        ([1, 2, 3], [1.0, 2.0, 3.0]),
        (np.array([1, 2, 3], dtype=np.int64), [1.0, 2.0, 3.0]),
    ],
    ids=repr,
)
def test_redemptions_are_always_an_owned_copy(value, expected):
    args = arguments() if value is None else arguments(redemptions=value)
    collection = FixedRateBonds(**args)
    stored = collection.redemptions
    assert type(stored) is np.ndarray and stored.dtype == np.float64 and stored.shape == (3,)
    assert stored.tolist() == expected
    assert stored.flags.owndata and stored.flags.writeable and stored.flags.c_contiguous
    if isinstance(value, np.ndarray):
        assert not np.shares_memory(stored, value)
        value[...] = -1
        assert stored.tolist() == expected


def test_issue_dates_are_converted_to_days():
    nanoseconds = np.array(["2020-01-02T23:59", "2021-03-04T00:00", "1969-12-31T12:00"], dtype="datetime64[ns]")
    collection = FixedRateBonds(**arguments(issue_dates=nanoseconds))
    stored = collection.issue_dates
    assert stored.dtype == np.dtype("datetime64[D]")
    assert stored.tolist() == np.array(["2020-01-02", "2021-03-04", "1969-12-31"], dtype="datetime64[D]").tolist()
    collection = FixedRateBonds(**arguments(issue_dates=["2020-01-02", "2021-03-04", "NaT"]))
    assert collection.issue_dates.dtype == np.dtype("datetime64[D]")
    assert np.isnat(collection.issue_dates[2])


def test_empty_collection():
    collection = FixedRateBonds(**arguments(0, face_amounts=np.empty(0), issue_dates=[]))
    assert len(collection) == 0
    assert collection.redemptions.dtype == np.float64 and collection.redemptions.shape == (0,)
    assert collection.issue_dates.shape == (0,)
    assert list(collection) == []
    with pytest.raises(ValueError, match=r"^settlement_days length 1 != schedules length 0$"):
        FixedRateBonds(**arguments(0, settlement_days=[1]))


# --- NumPy through the module namespace -------------------------------------


def test_numpy_is_looked_up_afresh(monkeypatch):
    substitute = NumpySubstitute()
    monkeypatch.setattr(bonds, "np", substitute)
    make_bonds(3, issue_dates=DATES3)
    accessed = substitute.accessed
    assert sorted(accessed[:6]) == sorted(["asarray", "int64", "asarray", "float64", "asarray", "float64"])
    assert accessed[6:] == ["broadcast_to", "asarray", "float64", "asarray"]
    monkeypatch.undo()
    make_bonds(3)
    assert len(substitute.accessed) == 10  # nothing of it was kept


def test_numpy_falls_back_to_builtins(monkeypatch):
    monkeypatch.delattr(bonds, "np")
    with pytest.raises(NameError, match=r"^name 'np' is not defined$") as info:
        make_bonds(3)
    assert entry_lines(info.value) == [ENTRIES.init.settlement_days]
    substitute = NumpySubstitute()
    monkeypatch.setattr(builtins, "np", substitute, raising=False)
    assert len(make_bonds(3)) == 3
    assert "broadcast_to" in substitute.accessed


# --- references ------------------------------------------------------------

WATCHED_NUMPY = (
    np.asarray,
    np.broadcast_to,
    np.int64,
    np.float64,
    np.ndarray,
    np.dtype(np.int64),
    np.dtype(np.float64),
)


def refcounts(objects):
    return [sys.getrefcount(o) for o in objects]


def repeat_and_compare(call, objects, times=300):
    call()  # warm-up: first-use caches of NumPy and of the module settle here
    gc.collect()  # garbage of earlier tests that holds the objects goes now, not mid-count
    before = refcounts(objects)
    for _ in range(times):
        call()
    assert refcounts(objects) == before


@pytest.mark.slow
@pytest.mark.parametrize("row", FAILURES, ids=FAILURE_IDS)
def test_failures_keep_reference_counts(row, monkeypatch):
    args = failing_call(row, monkeypatch)
    instance = FixedRateBonds.__new__(FixedRateBonds)

    def call():
        try:
            instance.__init__(**args)
        except BaseException:
            pass
        else:
            raise AssertionError("no failure")

    objects = [*args.values(), *WATCHED_NUMPY, bonds.np]
    for value in args.values():
        if isinstance(value, Convertible):
            objects.append(value.result)
    repeat_and_compare(call, objects)


class Key(str):
    def __hash__(self):
        return hash(str(self)) ^ 1


SUCCESSES = {
    "required-only": lambda: arguments(),
    "everything": lambda: arguments(
        payment_convention=Convertible(3), redemptions=np.array([1.0, 2.0, 3.0]), issue_dates=DATES3
    ),
    "converted-inputs": lambda: arguments(
        settlement_days=[1, 2, 3],
        face_amounts=np.ones(3, dtype=np.int32),
        coupons=[[0.1, np.nan]] * 3,
        redemptions=[99.0],
        issue_dates=DATES3.astype("datetime64[ns]"),
    ),
    "none-day-counter": lambda: arguments(accrual_day_counter=None, payment_convention=2.5),
    "empty": lambda: arguments(0, face_amounts=np.empty(0), redemptions=np.empty(0)),
}


@pytest.mark.slow
@pytest.mark.parametrize("name", SUCCESSES)
@pytest.mark.parametrize("form", ["fresh", "reinit", "positional", "subclass-key"])
def test_successes_keep_reference_counts(name, form):
    args = SUCCESSES[name]()
    objects = [*args.values(), *WATCHED_NUMPY]
    if form == "positional":
        defaults = dict(payment_convention=0, redemptions=100.0, issue_dates=None)
        values = list({**arguments(), **defaults, **args}.values())
        objects += values

        def call():
            FixedRateBonds(*values)
    elif form == "subclass-key":
        keyed = {Key(k): v for k, v in args.items()}
        objects += list(keyed)

        def call():
            FixedRateBonds(**keyed)
    elif form == "reinit":
        instance = FixedRateBonds(**arguments(4, issue_dates=DATES3.tolist() + [None]))
        previous = [getattr(instance, f) for f in FIELDS]
        # The other state is made once, outside the counted calls, so that
        # only the collection's own references are counted, not NumPy's.
        other = arguments(4, issue_dates=DATES3.tolist() + [None])
        objects += previous + list(other.values())

        def call():
            instance.__init__(**other)
            instance.__init__(**args)
    else:

        def call():
            collection = FixedRateBonds(**args)
            assert len(collection) == len(args["schedules"])

    repeat_and_compare(call, objects)


def test_reinit_releases_previous_values():
    first = arguments(issue_dates=DATES3)
    collection = FixedRateBonds(**first)
    redemptions = collection.redemptions
    counts = refcounts(first.values())
    owned = sys.getrefcount(redemptions)
    collection.__init__(**arguments())
    assert [c - n for c, n in zip(counts, refcounts(first.values()))] == [1] * len(first)
    assert sys.getrefcount(redemptions) == owned - 1


# --- generated arguments ------------------------------------------------------


def check_constructed(collection, n, arguments):
    assert len(collection) == n
    assert collection.schedules is arguments["schedules"]
    for name, dtype in (("settlement_days", np.int64), ("face_amounts", np.float64), ("coupons", np.float64)):
        array = getattr(collection, name)
        assert type(array) is np.ndarray and array.dtype == dtype and array.ndim >= 1 and array.shape[0] == n
    assert collection.coupons.ndim in (1, 2)
    redemptions = collection.redemptions
    assert type(redemptions) is np.ndarray and redemptions.dtype == np.float64 and redemptions.shape == (n,)
    if isinstance(arguments.get("redemptions"), np.ndarray):
        assert not np.shares_memory(redemptions, arguments["redemptions"])
    if arguments.get("issue_dates") is None:
        assert collection.issue_dates is None
    else:
        issue_dates = collection.issue_dates
        assert type(issue_dates) is np.ndarray and issue_dates.dtype == np.dtype("datetime64[D]")
        assert issue_dates.ndim >= 1 and issue_dates.shape[0] == n


@pytest.mark.slow
@GENERATED
@given(case=constructor_arguments(), warnings_are_errors=st.booleans())
def test_construction_with_generated_arguments(case, warnings_are_errors):
    n, arguments = case
    allowed = legitimate(warnings_are_errors)
    collection = make_bonds(3, coupons=np.array([[0.01, np.nan], [0.02, 0.03], [np.nan, np.nan]]))
    before = state_of(collection)
    with warnings.catch_warnings():
        warnings.simplefilter("error" if warnings_are_errors else "ignore")
        try:
            collection.__init__(**arguments)
        except allowed:
            succeeded = False
        else:
            succeeded = True
    if not succeeded:
        properties, elements = state_of(collection)
        assert all(now is then for now, then in zip(properties, before[0]))
        assert elements == before[1]
        return

    check_constructed(collection, n, arguments)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            convention = expected_convention(arguments.get("payment_convention"))
        except ValueError as error:
            convention = error
    with warnings.catch_warnings():
        warnings.simplefilter("error" if warnings_are_errors else "ignore")
        for i in range(-n, n):
            check_element(collection, i, arguments["accrual_day_counter"], convention, allowed)
        # A reversed slice holds the same bonds in reverse order.
        reversed_collection = collection[::-1]
        assert type(reversed_collection) is bonds.FixedRateBonds and len(reversed_collection) == n
        for i in range(n):
            check_element(reversed_collection, i, arguments["accrual_day_counter"], convention, allowed)


@pytest.mark.slow
@GENERATED
@given(settlement_days=values(3), face_amounts=values(3), coupons=values(3), redemptions=values(3))
def test_fresh_instance_stays_unconstructed_after_a_failed_construction(
    settlement_days, face_amounts, coupons, redemptions
):
    collection = bonds.FixedRateBonds.__new__(bonds.FixedRateBonds)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            collection.__init__(settlement_days, face_amounts, make_schedules(3), coupons, None, 0, redemptions)
        except LEGITIMATE:
            for name in ("settlement_days", "face_amounts", "schedules", "coupons", "redemptions", "issue_dates"):
                assert getattr(collection, name) is None
            with pytest.raises(TypeError):
                len(collection)
        else:
            check_constructed(collection, 3, {"schedules": collection.schedules, "redemptions": redemptions})


class Reentrant:
    """An array-like whose conversion re-constructs, indexes and slices the
    collection that is being constructed from it."""

    def __init__(self, target, result, other):
        self.target, self.result, self.other = target, result, other
        self.seen = []

    def __array__(self, dtype=None, copy=None):
        self.seen.append((len(self.target), self.target[0].settlement_days, len(self.target[:])))
        self.target.__init__(**self.other)
        self.seen.append((len(self.target), self.target[0].settlement_days))
        return np.asarray(self.result, dtype=dtype)


@pytest.mark.parametrize("parameter", ["settlement_days", "face_amounts", "coupons", "redemptions", "issue_dates"])
@pytest.mark.parametrize("outer_valid", [True, False])
def test_construction_reentered_from_an_argument_conversion(parameter, outer_valid):
    collection = make_bonds(2)
    inner = valid_arguments(4)
    inner["settlement_days"] = np.array([7, 7, 7, 7])
    outer = valid_arguments(3, with_issue_dates=True)
    length = 3 if outer_valid else 5
    result = {
        "settlement_days": np.arange(length) + 1,
        "face_amounts": np.full(length, 100.0),
        "coupons": np.full(length, 0.05),
        "redemptions": np.full(length, 100.0),
        "issue_dates": np.datetime64("2020-01-01") + np.arange(length).astype("timedelta64[D]"),
    }[parameter]
    reentrant = outer[parameter] = Reentrant(collection, result, inner)
    try:
        collection.__init__(**outer)
    except ValueError:
        assert not outer_valid
        # The inner construction stands: the outer one wrote nothing.
        assert len(collection) == 4 and collection.settlement_days is inner["settlement_days"]
    else:
        assert outer_valid
        # Inside the conversion the collection was the first one, then the
        # inner one; afterwards the outer one replaced every field.
        assert reentrant.seen == [(2, 1, 2), (4, 7)]
        assert len(collection) == 3 and collection.schedules is outer["schedules"]
        assert [bond.settlement_days for bond in collection] == [1, 2, 3]
    for bond in collection:
        fields_of(bond)

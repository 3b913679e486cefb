"""Construction of a collection: normalisation of the per-bond arguments,
the checks against the number of bonds, all-or-nothing updates of the
record, and reference counting on every path."""

from __future__ import annotations

import builtins
import gc
import sys

import numpy as np
import pytest

from construction_failures import DATES3, FAILURE_IDS, FAILURES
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
        ("coupons", [[0.01, np.nan], [0.02, 0.03], [np.nan, np.nan]], np.float64,
         [[0.01, np.nan], [0.02, 0.03], [np.nan, np.nan]]),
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
    collection = FixedRateBonds(**arguments(settlement_days=np.ones((3, 4), dtype=np.int64),
                                            face_amounts=np.ones((3, 1))))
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

WATCHED_NUMPY = (np.asarray, np.broadcast_to, np.int64, np.float64, np.ndarray, np.dtype(np.int64), np.dtype(np.float64))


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
    "everything": lambda: arguments(payment_convention=Convertible(3), redemptions=np.array([1.0, 2.0, 3.0]),
                                    issue_dates=DATES3),
    "converted-inputs": lambda: arguments(settlement_days=[1, 2, 3], face_amounts=np.ones(3, dtype=np.int32),
                                          coupons=[[0.1, np.nan]] * 3, redemptions=[99.0],
                                          issue_dates=DATES3.astype("datetime64[ns]")),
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
        objects += previous

        def call():
            instance.__init__(**arguments(4, issue_dates=DATES3.tolist() + [None]))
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

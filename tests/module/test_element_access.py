"""Indexing a FixedRateBonds collection: one bond by int, a new collection by slice."""

from __future__ import annotations

import math
import sys

import numpy as np
import pytest
from generated_values import (
    GENERATED,
    HUGE_INTS,
    LEGITIMATE,
    GeneratedError,
    IntSubclass,
    check_element,
    fields_of,
    odd_objects,
    valid_arguments,
)
from helpers import arrays_kept, ENTRIES, entry_lines, make_bonds, make_schedules
from hypothesis import given
from hypothesis import strategies as st

from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.portfolio.instruments import bonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter


class RecordingSchedules(Schedules):
    """Schedules that remembers every key it was subscripted with."""

    def __init__(self, items):
        super().__init__(items)
        self.keys = []

    def __getitem__(self, key):
        self.keys.append(key)
        return super().__getitem__(key)


class RefusingSchedules(Schedules):
    def __getitem__(self, key):
        raise LookupError("no schedule here")


class ScheduleReader(bonds.FixedRateBonds):
    """Overrides __getitem__ to give the settlement days of the bond."""

    def __getitem__(self, index):
        return super().__getitem__(index).settlement_days


# --- the element path -------------------------------------------------------


def test_bond_receives_the_eight_arguments_in_order(day_counter):
    schedules = make_schedules(3)
    collection = bonds.FixedRateBonds(
        np.array([2, 3, 4]),
        np.array([100.0, 250.0, 1000.0]),
        schedules,
        np.array([0.01, 0.02, 0.03]),
        day_counter,
        BusinessDayConvention.ModifiedPreceding,
        np.array([99.0, 100.0, 101.0]),
        np.array(["2020-01-01", "2021-06-15", "2022-12-31"], dtype="datetime64[D]"),
    )
    bond = collection[1]
    assert type(bond) is FixedRateBond
    assert type(bond.settlement_days) is int and bond.settlement_days == 3
    assert type(bond.face_amount) is float and bond.face_amount == 250.0
    assert bond.schedule is schedules[1]
    assert type(bond.coupons) is list and bond.coupons == [0.02]
    assert type(bond.coupons[0]) is float
    assert bond.accrual_day_counter is day_counter
    assert bond.payment_convention is BusinessDayConvention.ModifiedPreceding
    assert type(bond.redemption) is float and bond.redemption == 100.0
    assert type(bond.issue_date) is Date and bond.issue_date == Date(2021, 6, 15)
    # Every access builds its own bond and its own coupon list.
    again = collection[1]
    assert again is not bond and again.coupons is not bond.coupons


def test_day_counter_none_reaches_the_bond():
    assert make_bonds(2, accrual_day_counter=None)[0].accrual_day_counter is None


@pytest.mark.parametrize(
    "key, position", [(0, 0), (2, 2), (-1, 2), (-3, 0), (BusinessDayConvention.ModifiedFollowing, 1)]
)
def test_index_selects_position(three_bonds, key, position):
    assert three_bonds[key].settlement_days == position + 1
    assert three_bonds[key].schedule is three_bonds.schedules[position]


@pytest.mark.parametrize(
    "n, key, message",
    [
        (3, 3, "index 3 out of range for FixedRateBonds of length 3"),
        (3, -5, "index -2 out of range for FixedRateBonds of length 3"),
        (3, 10**30, f"index {10**30} out of range for FixedRateBonds of length 3"),
        (0, 0, "index 0 out of range for FixedRateBonds of length 0"),
        (0, -1, "index -1 out of range for FixedRateBonds of length 0"),
        (1, True, "index True out of range for FixedRateBonds of length 1"),
    ],
)
def test_index_out_of_range(n, key, message):
    with pytest.raises(IndexError) as info:
        make_bonds(n)[key]
    assert str(info.value) == message
    assert entry_lines(info.value) == [ENTRIES.getitem.out_of_range]


def test_normalised_index_is_what_every_subscription_receives():
    schedules = RecordingSchedules(list(make_schedules(3)))
    collection = make_bonds(3, schedules=schedules)
    collection[-1]
    assert schedules.keys == [2] and type(schedules.keys[0]) is int


def test_false_passes_the_range_test_and_is_used_as_the_subscript():
    schedules = RecordingSchedules(list(make_schedules(1)))
    collection = make_bonds(1, schedules=schedules)
    # NumPy reads the bool subscript as a mask, so coupons[False] is an
    # empty array that does not convert to one float.
    with pytest.raises(TypeError) as info:
        collection[False]
    assert schedules.keys == [False] and schedules.keys[0] is False
    assert entry_lines(info.value) == [ENTRIES.getitem.coupon]


@pytest.mark.parametrize("key, entry", [(0, ENTRIES.getitem.range_check), (-1, ENTRIES.getitem.count_from_end)])
def test_unconstructed_instance_fails_through_len(key, entry):
    empty = bonds.FixedRateBonds.__new__(bonds.FixedRateBonds)
    with pytest.raises(TypeError, match="has no len"):
        empty[key]
    # The length is asked of the instance itself, so __len__ reports first.
    with pytest.raises(TypeError) as info:
        empty[key]
    assert entry_lines(info.value) == [entry, ENTRIES.len.length]


class Indexable:
    def __index__(self):
        return 1


@pytest.mark.parametrize("key", [1.0, "1", None, np.int64(1), Indexable(), (0,), [0]])
def test_keys_other_than_int_or_slice_are_refused(three_bonds, key):
    with pytest.raises(TypeError) as info:
        three_bonds[key]
    assert type(info.value) is TypeError
    assert str(info.value) == "index must be int or slice"
    assert entry_lines(info.value) == [ENTRIES.getitem.classification]


@pytest.mark.parametrize(
    "row, expected",
    [
        ([0.05, 0.06, np.nan], [0.05, 0.06]),
        ([0.05, np.nan, 0.06], [0.05, 0.06]),
        ([np.nan, 0.05, 0.06], [0.05, 0.06]),
        ([np.nan, np.nan, np.nan], []),
        ([0.05, 0.06, 0.07], [0.05, 0.06, 0.07]),
    ],
)
def test_two_dimensional_coupons_drop_nan(row, expected):
    coupons = np.array([[0.01, 0.02, 0.03], row])
    bond = make_bonds(2, coupons=coupons)[1]
    assert bond.coupons == expected
    assert all(type(c) is float for c in bond.coupons)


def test_two_dimensional_coupons_without_columns():
    assert make_bonds(2, coupons=np.empty((2, 0)))[0].coupons == []


def test_one_dimensional_nan_coupon_is_kept():
    coupons = make_bonds(2, coupons=np.array([0.05, np.nan]))[1].coupons
    assert len(coupons) == 1 and type(coupons[0]) is float and math.isnan(coupons[0])


# --- failures of the element path -------------------------------------------


def test_refused_schedule_is_reported_before_any_array_element():
    collection = make_bonds(
        2,
        schedules=make_schedules(2, cls=RefusingSchedules),
        settlement_days=[-1, -1],
        face_amounts=np.ones((2, 2)),
    )
    with pytest.raises(LookupError, match="no schedule here") as info:
        collection[0]
    assert entry_lines(info.value) == [ENTRIES.getitem.schedule]


@pytest.mark.parametrize(
    "overrides, error, message, entry",
    [
        (
            {"settlement_days": [1, -1]},
            OverflowError,
            "can't convert negative value to QuantLib::Natural",
            ENTRIES.getitem.settlement_days,
        ),
        (
            {"settlement_days": [1, 2**32]},
            OverflowError,
            "value too large to convert to QuantLib::Natural",
            ENTRIES.getitem.settlement_days,
        ),
        # A settlement-day fault is reported before a face-amount fault.
        (
            {"settlement_days": [1, -1], "face_amounts": np.ones((2, 2))},
            OverflowError,
            "negative",
            ENTRIES.getitem.settlement_days,
        ),
        ({"face_amounts": np.ones((2, 2))}, TypeError, "converted to Python scalars", ENTRIES.getitem.face_amount),
    ],
)
def test_bad_element_reports_its_step(overrides, error, message, entry):
    collection = make_bonds(2, **overrides)
    with pytest.raises(error, match=message) as info:
        collection[1]
    assert entry_lines(info.value) == [entry]


# --- non-array coupons ------------------------------------------------------


class SliceTo(np.ndarray):
    """A float array whose slices are replaced by `sliced` (set on the class)."""

    sliced = None

    def __getitem__(self, key):
        if isinstance(key, slice):
            return type(self).sliced
        return super().__getitem__(key)


@pytest.fixture
def odd_coupons(monkeypatch):
    """A collection whose stored coupons is a SliceTo array (subclasses pass
    the ndarray test; np.asarray in the module namespace is bypassed for it)."""
    coupons = np.full(2, 0.05).view(SliceTo)
    monkeypatch.setattr(bonds, "np", arrays_kept())
    collection = make_bonds(2, coupons=coupons)
    monkeypatch.undo()
    assert type(collection.coupons) is SliceTo
    return collection


def test_slice_refuses_a_coupon_slice_that_is_not_an_array(odd_coupons, monkeypatch):
    monkeypatch.setattr(SliceTo, "sliced", [0.05])
    with pytest.raises(TypeError, match="Cannot convert list to numpy.ndarray") as info:
        odd_coupons[:]
    assert entry_lines(info.value) == [ENTRIES.getitem.slice_coupons]


def test_coupons_that_are_not_an_array_are_refused_at_element_access(odd_coupons, monkeypatch):
    # A None slice is stored as None, so a sliced collection can hold
    # schedules that accept the index next to coupons that are no array.
    monkeypatch.setattr(SliceTo, "sliced", None)
    sliced = odd_coupons[:]
    assert sliced.coupons is None and len(sliced) == 2
    with pytest.raises(TypeError, match="coupons must be a numpy.ndarray, not NoneType") as info:
        sliced[0]
    assert entry_lines(info.value) == [ENTRIES.getitem.coupon]


# --- the slice path ---------------------------------------------------------


def test_slice_shares_array_data_and_keeps_shared_fields(day_counter):
    collection = make_bonds(
        3,
        accrual_day_counter=day_counter,
        payment_convention=BusinessDayConvention.Nearest,
        issue_dates=np.array(["2020-01-01", "2021-01-01", "2022-01-01"], dtype="datetime64[D]"),
    )
    whole = collection[:]
    assert type(whole) is bonds.FixedRateBonds and whole is not collection
    assert len(whole) == 3
    assert whole.settlement_days is not collection.settlement_days
    whole.face_amounts[0] = 123.0
    assert collection.face_amounts[0] == 123.0
    collection.settlement_days[2] = 9
    assert whole.settlement_days[2] == 9
    assert whole[0].accrual_day_counter is day_counter
    assert whole[2].payment_convention is BusinessDayConvention.Nearest

    tail = collection[1:]
    assert len(tail) == 2
    assert tail[0].issue_date == Date(2021, 1, 1)
    assert tail[0].schedule is collection.schedules[1]
    assert tail.redemptions.base is not None


def test_slice_with_step_and_negative_bounds():
    collection = make_bonds(5)
    picked = collection[::-2]
    assert [b.settlement_days for b in picked] == [5, 3, 1]
    assert [b.settlement_days for b in collection[-2:]] == [4, 5]


def test_slice_without_issue_dates_keeps_none():
    assert make_bonds(3)[1:].issue_dates is None


def test_empty_slice():
    collection = make_bonds(3)
    empty = collection[1:1]
    assert len(empty) == 0 == len(collection.schedules[1:1])
    for array in (empty.settlement_days, empty.face_amounts, empty.coupons, empty.redemptions):
        assert array.shape == (0,)
    with pytest.raises(IndexError, match="index 0 out of range for FixedRateBonds of length 0"):
        empty[0]


def test_slice_of_subclass_is_plain_and_skips_init():
    calls = []

    class Tracked(bonds.FixedRateBonds):
        def __init__(self, *args, **kwargs):
            calls.append(args)
            super().__init__(*args, **kwargs)

    collection = Tracked(
        np.array([1, 2]), np.array([100.0, 200.0]), make_schedules(2), np.array([0.05, 0.06]), DayCounter()
    )
    calls.clear()
    sliced = collection[:1]
    assert type(sliced) is bonds.FixedRateBonds
    assert calls == []
    assert sliced[0].coupons == [0.05]


def test_slice_of_unconstructed_instance_fails():
    with pytest.raises(TypeError) as info:
        bonds.FixedRateBonds.__new__(bonds.FixedRateBonds)[:]
    assert entry_lines(info.value) == [ENTRIES.getitem.slice_settlement_days]


# --- iteration --------------------------------------------------------------


def test_iteration_yields_each_bond_in_order(three_bonds):
    seen = list(three_bonds)
    assert len(seen) == 3
    assert [b.settlement_days for b in seen] == [1, 2, 3]
    assert [b.schedule for b in seen] == [three_bonds.schedules[i] for i in range(3)]
    assert list(make_bonds(0)) == []


def test_membership_walks_the_whole_collection(three_bonds):
    assert object() not in three_bonds


def test_iteration_uses_subclass_getitem():
    collection = ScheduleReader(np.array([7, 8, 9]), np.ones(3), make_schedules(3), np.full(3, 0.05), DayCounter())
    assert list(collection) == [7, 8, 9]
    assert 8 in collection and 10 not in collection


class MissingSeventh(Schedules):
    """Schedules whose item 7 raises `error` (class attribute of a subclass)."""

    error: type[BaseException] = IndexError

    def __getitem__(self, key):
        if key == 7:
            raise self.error("schedule 7 is missing")
        return super().__getitem__(key)


def missing_seventh(error):
    return make_bonds(10, schedules=make_schedules(10, type("Missing", (MissingSeventh,), {"error": error})))


def walk(collection):
    walked = []
    for bond in collection:
        walked.append(bond)
    return walked


@pytest.mark.parametrize("error", [IndexError, StopIteration])
@pytest.mark.parametrize("how", [walk, list, lambda collection: object() in collection], ids=["for", "list", "in"])
def test_a_bond_failing_with_a_walk_ending_error_fails_the_walk(error, how):
    with pytest.raises(RuntimeError, match="^building bond 7 raised " + error.__name__ + "$") as info:
        how(missing_seventh(error))
    cause = info.value.__cause__
    assert type(cause) is error and str(cause) == "schedule 7 is missing"
    assert cause.__notes__ == ["while building bond 7 from schedules[7]"]
    assert entry_lines(cause) == [ENTRIES.getitem.schedule]
    assert info.value.__suppress_context__ and not hasattr(info.value, "__notes__")


@pytest.mark.parametrize("error", [IndexError, StopIteration])
def test_the_subscript_keeps_a_walk_ending_error_as_it_is(error):
    for key in (7, -3):
        with pytest.raises(error) as info:
            missing_seventh(error)[key]
        assert str(info.value) == "schedule 7 is missing"
        assert info.value.__notes__ == ["while building bond 7 from schedules[7]"]


def test_a_position_within_the_length_is_a_bond_even_where_schedules_ends():
    class Longer(Schedules):
        def __len__(self):
            return 12

    collection = make_bonds(12, schedules=make_schedules(10, Longer))
    with pytest.raises(RuntimeError, match="^building bond 10 raised IndexError$") as info:
        list(collection)
    assert info.value.__cause__.__notes__ == ["while building bond 10 from schedules[10]"]


def test_a_walk_ends_at_the_index_found_out_of_range_whatever_the_length_says_later():
    # The length changes between the range check that ends the walk and
    # what is read after it (as when another thread re-constructs the
    # collection): the walk still ends there, with no error.
    class Changing(Schedules):
        lengths = None

        def __len__(self):
            return next(self.lengths, 5) if self.lengths else super().__len__()

    collection = make_bonds(1, schedules=make_schedules(1, Changing))
    # Position 0 in range (1), position 1 out of range (1); then 5 ever after.
    collection.schedules.lengths = iter([1, 1])
    walked = []
    for bond in collection:
        walked.append(bond)
    assert len(walked) == 1


# --- generated keys and lying lengths ---------------------------------------


class Index:
    """An object that converts to an integer through __index__ only."""

    def __init__(self, result):
        self.result = result

    def __index__(self):
        if self.result is GeneratedError:
            raise GeneratedError("generated")
        return self.result

    def __repr__(self):
        return f"Index({self.result!r})"


class LyingInt(int):
    """An int whose comparisons, addition or text raise or lie."""

    def __new__(cls, value, behaviour):
        self = super().__new__(cls, value)
        self.behaviour = behaviour
        return self

    def _apply(self, name, fallback):
        result = self.behaviour.get(name, fallback)
        if result is GeneratedError:
            raise GeneratedError(name)
        return result

    def __lt__(self, other):
        return self._apply("lt", int(self) < other)

    def __ge__(self, other):
        return self._apply("ge", int(self) >= other)

    def __add__(self, other):
        return self._apply("add", int(self) + other)

    __iadd__ = __add__

    def __format__(self, spec):
        return self._apply("format", format(int(self), spec))


INDEX_RESULTS = st.sampled_from([GeneratedError, "x", None, 1.5, 0, 2, -1, True, 2**70, -(2**70), IntSubclass(1)])
BOUNDS = st.one_of(
    st.none(),
    st.integers(-6, 6),
    HUGE_INTS,
    st.booleans(),
    st.floats(-3, 3),
    st.text(max_size=2),
    st.sampled_from([np.int64(1), np.uint8(2), np.int32(-1), np.bool_(True), np.float64(1.0)]),
    INDEX_RESULTS.map(Index),
)
LIES = st.dictionaries(
    st.sampled_from(["lt", "ge", "add", "format"]),
    st.sampled_from([GeneratedError, True, False, "yes", None, 1.5, 0, 1, 2**70, -(2**70), [], "text"]),
    min_size=1,
    max_size=2,
)
KEYS = st.one_of(
    st.integers(-6, 6),
    st.integers(),
    HUGE_INTS,
    st.booleans(),
    st.integers(-6, 6).map(IntSubclass),
    st.builds(LyingInt, st.integers(-6, 6), LIES),
    st.sampled_from(list(BusinessDayConvention)),
    st.builds(slice, BOUNDS, BOUNDS, st.one_of(BOUNDS, st.just(0))),
    st.floats(),
    st.text(max_size=3),
    st.none(),
    st.tuples(st.integers(-3, 3)),
    st.tuples(st.integers(-3, 3), st.integers(-3, 3)),
    st.just(()),
    st.just(Ellipsis),
    st.lists(st.integers(-3, 3), max_size=2),
    st.sampled_from([np.int64(0), np.int32(-1), np.uint64(1), np.bool_(False), np.float64(0.0), np.array(0)]),
    INDEX_RESULTS.map(Index),
    odd_objects(),
)


def out_of_range_message(i, n):
    return f"index {format(i, '')} out of range for FixedRateBonds of length {n}"


@pytest.mark.filterwarnings("ignore:__index__ returned non-int:DeprecationWarning")
@pytest.mark.slow
@GENERATED
@given(
    n=st.integers(0, 4),
    two_dimensional=st.booleans(),
    with_issue_dates=st.booleans(),
    key=KEYS,
)
def test_indexing_with_generated_keys(n, two_dimensional, with_issue_dates, key):
    arguments = valid_arguments(n, two_dimensional, with_issue_dates)
    if two_dimensional and n:
        arguments["coupons"][:, 1] = np.nan
    collection = bonds.FixedRateBonds(**arguments)
    day_counter = arguments["accrual_day_counter"]

    if isinstance(key, LyingInt):
        # Whatever the lies lead to, the outcome is a bond or a legitimate error.
        try:
            bond = collection[key]
        except LEGITIMATE:
            return
        fields_of(bond)
        return

    if isinstance(key, int):
        i = key + n if key < 0 else key
        if not 0 <= i < n:
            with pytest.raises(IndexError) as raised:
                collection[key]
            assert type(raised.value) is IndexError
            assert str(raised.value) == out_of_range_message(i, n)
            return
        # The key itself (a bool included: NumPy takes it as a mask) is the
        # subscript of every array; a negative one after adding the length.
        check_element(collection, i, day_counter, BusinessDayConvention.Following, LEGITIMATE)
        if not isinstance(key, bool):
            assert fields_of(collection[key]) == fields_of(collection[int(i)])
        return

    if isinstance(key, slice):
        try:
            positions = np.arange(n)[key]
        except Exception as error:  # noqa: BLE001 - NumPy decides which keys it refuses
            with pytest.raises(type(error)):
                collection[key]
            return
        part = collection[key]
        assert type(part) is bonds.FixedRateBonds and len(part) == len(positions)
        for name in ("settlement_days", "face_amounts", "coupons", "redemptions"):
            assert np.shares_memory(getattr(part, name), getattr(collection, name)) or not len(positions)
            np.testing.assert_array_equal(getattr(part, name), getattr(collection, name)[key])
        assert (part.issue_dates is None) == (collection.issue_dates is None)
        for at, position in enumerate(positions):
            assert fields_of(part[at]) == fields_of(collection[int(position)])
        return

    with pytest.raises(TypeError, match="^index must be int or slice$"):
        collection[key]


@pytest.mark.parametrize("n", [0, 3])
def test_extreme_ints_give_the_out_of_range_error(n):
    # Ints around the machine-word bounds, where a fast path could wrap.
    collection = make_bonds(n)
    for key in (sys.maxsize, sys.maxsize + 1, -sys.maxsize - 1, -sys.maxsize - 2, 2**64, -(2**64), 2**200, -(2**200)):
        i = key + n if key < 0 else key
        with pytest.raises(IndexError) as raised:
            collection[key]
        assert str(raised.value) == out_of_range_message(i, n)


class LyingLength(bonds.FixedRateBonds):
    """A collection whose length is whatever it is told."""

    length = 0

    def __len__(self):
        if self.length is GeneratedError:
            raise GeneratedError("length")
        return self.length


class AnySchedules(Schedules):
    """Schedules that give their first schedule for every int key."""

    def __getitem__(self, key):
        if isinstance(key, int):
            return super().__getitem__(0)
        return super().__getitem__(key)


@pytest.mark.slow
@GENERATED
@given(
    length=st.one_of(st.integers(-3, 8), HUGE_INTS, st.sampled_from([GeneratedError, "3", None, 2.0, sys.maxsize])),
    key=st.one_of(st.integers(-10, 10), HUGE_INTS, st.integers(-4, 4).map(IntSubclass), st.booleans()),
    two_dimensional=st.booleans(),
    with_issue_dates=st.booleans(),
)
def test_a_length_that_lies_about_the_arrays(length, key, two_dimensional, with_issue_dates):
    arguments = valid_arguments(2, two_dimensional, with_issue_dates)
    arguments["schedules"] = make_schedules(2, AnySchedules)
    collection = LyingLength(**arguments)
    collection.length = length
    try:
        bond = collection[key]
    except LEGITIMATE:
        pass
    else:
        fields_of(bond)
    try:
        part = collection[key:]
    except LEGITIMATE:
        return
    assert type(part) is bonds.FixedRateBonds
    for bond in part:
        fields_of(bond)

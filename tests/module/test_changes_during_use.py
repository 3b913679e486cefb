"""Callers that change what a collection refers to while it is being used
(its arrays, the module's `np`, its schedules, the collection itself, cleared
or re-constructed from inside an access): each gives a result or a clean
exception, never a crash or a read of stale data."""

from __future__ import annotations

import ctypes
import math

import numpy as np
import pytest
from helpers import ENTRIES, NumpySubstitute, entry_lines, make_bonds, make_schedules

from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.portfolio.instruments import bonds
from corvane.portfolio.time.schedules import Schedules

FixedRateBonds = bonds.FixedRateBonds
GETITEM = "FixedRateBonds.__getitem__"
PROPERTIES = ("settlement_days", "face_amounts", "schedules", "coupons", "redemptions", "issue_dates")
DATES = np.array(["2020-01-01", "2021-01-01", "2022-01-01", "2023-01-01", "2024-01-01"], dtype="datetime64[D]")

TP_FLAGS_OFFSET = 168
TP_CLEAR_OFFSET = 192
CLEAR = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)


def clear(collection) -> int:
    """Calls the tp_clear slot of FixedRateBonds on ``collection``, as the
    garbage collector does."""
    assert ctypes.c_ulong.from_address(id(FixedRateBonds) + TP_FLAGS_OFFSET).value == FixedRateBonds.__flags__
    return CLEAR(ctypes.c_void_p.from_address(id(FixedRateBonds) + TP_CLEAR_OFFSET).value)(collection)


def outcome(operation):
    """("ok", result) or ("error", exception): never anything else."""
    try:
        return "ok", operation()
    except Exception as error:  # noqa: BLE001 - any clean exception is acceptable here
        return "error", error


# --- the collection cleared during its own access -----------------------------


class ClearingSchedules(Schedules):
    """Clears the collection stored in ``target`` when asked for an item or
    for its length (``on``)."""

    target = None
    on = "item"

    def _maybe_clear(self, where):
        if self.on == where and self.target is not None:
            target, self.target = self.target, None
            clear(target)

    def __len__(self):
        self._maybe_clear("len")
        return super().__len__()

    def __getitem__(self, key):
        self._maybe_clear("item")
        return super().__getitem__(key)


@pytest.mark.parametrize("on", ["item", "len"])
@pytest.mark.parametrize("key", [1, -1, slice(None)])
@pytest.mark.parametrize("coupons", [np.full(3, 0.05), np.full((3, 2), 0.05)], ids=["1d", "2d"])
def test_collection_cleared_during_its_own_access(on, key, coupons):
    collection = make_bonds(3, schedules=make_schedules(3, ClearingSchedules), coupons=coupons, issue_dates=DATES[:3])
    collection.schedules.on = on
    collection.schedules.target = collection
    kind, result = outcome(lambda: collection[key])
    if collection.schedules is not None:
        # The slice path asks for no length, so nothing was cleared.
        assert on == "len" and isinstance(key, slice) and type(result) is FixedRateBonds
        return
    # Fields read after the clear are None: the access fails cleanly.
    assert kind == "error" and isinstance(result, TypeError), result
    assert [getattr(collection, name) for name in PROPERTIES] == [None] * 6


# --- the caller's own arrays change -----------------------------------------


def test_changed_settlement_days_are_read_afresh():
    settlement_days = np.array([1, 2, 3])
    collection = make_bonds(3, settlement_days=settlement_days)
    assert collection.settlement_days is settlement_days
    settlement_days[:] = [7, 8, 9]
    assert [bond.settlement_days for bond in collection] == [7, 8, 9]
    settlement_days[1] = -1
    with pytest.raises(OverflowError):
        collection[1]
    assert collection[:][2].settlement_days == 9


def test_the_caller_changing_its_array_is_seen_by_the_next_access():
    days = np.arange(6)
    bonds = make_bonds(6, settlement_days=days, face_amounts=np.ones(6), accrual_day_counter=None)
    days[2] = 30
    assert bonds[2].settlement_days == 30
    days[2] = -1
    with pytest.raises(OverflowError, match="can't convert negative value to QuantLib::Natural"):
        bonds[2]


class WritingSchedules(Schedules):
    """Writes ``value`` into ``array[position]`` when asked for an item."""

    array = None

    def __getitem__(self, key):
        if self.array is not None:
            self.array[...] = self.value
        return super().__getitem__(key)


def test_settlement_days_changed_while_a_bond_is_built():
    settlement_days = np.array([1, 2, 3])
    collection = make_bonds(3, settlement_days=settlement_days, schedules=make_schedules(3, WritingSchedules))
    collection.schedules.array, collection.schedules.value = settlement_days, 42
    # The schedule is taken before the settlement days are read.
    assert collection[0].settlement_days == 42


@pytest.mark.parametrize("name", ["settlement_days", "face_amounts", "coupons"])
def test_resize_with_reference_check_is_refused(name):
    collection = make_bonds(3, coupons=np.full((3, 2), 0.05))
    array = getattr(collection, name)
    with pytest.raises(ValueError):
        array.resize(10)
    assert getattr(collection, name).shape[0] == 3
    assert isinstance(collection[2], FixedRateBond)


def _own(array):
    """An array that owns its data and has no views."""
    return np.array(array)


RESIZES = [
    ("settlement-days-grow", "settlement_days", (10,)),
    ("settlement-days-shrink", "settlement_days", (1,)),
    ("settlement-days-empty", "settlement_days", (0,)),
    ("face-amounts-shrink", "face_amounts", (2,)),
    ("coupons-1d-shrink", "coupons", (1,)),
    ("coupons-2d-shrink", "coupons2", (1, 2)),
    ("coupons-2d-to-1d", "coupons2", (2,)),
    ("coupons-2d-wider", "coupons2", (3, 5)),
    ("issue-dates-shrink", "issue_dates", (1,)),
]


@pytest.mark.parametrize("name, shape", [row[1:] for row in RESIZES], ids=[row[0] for row in RESIZES])
def test_resize_without_reference_check(name, shape):
    arrays = dict(
        settlement_days=_own(np.arange(3)),
        face_amounts=_own(np.ones(3)),
        coupons=_own(np.full(3, 0.05)),
        issue_dates=_own(DATES[:3]),
    )
    if name == "coupons2":
        arrays["coupons"] = _own(np.full((3, 2), 0.05))
        name = "coupons"
    collection = make_bonds(3, **arrays)
    array = getattr(collection, name)
    if array is not arrays[name]:
        # Stored as a view of the caller's array, which cannot be resized;
        # resizing the caller's array would leave any view dangling.
        with pytest.raises(ValueError):
            array.resize(shape, refcheck=False)
        return
    array.resize(shape, refcheck=False)
    for position in range(3):
        kind, result = outcome(lambda: collection[position])
        if kind == "ok":
            # Read from the array as it is now, not from its old memory.
            assert result.settlement_days == arrays["settlement_days"][position]
            assert result.face_amount == arrays["face_amounts"][position]
        else:
            assert isinstance(result, (IndexError, ValueError, TypeError)), result


# In-place changes of shape and dtype (no copy: the collection keeps the
# same array object, now of another shape or element type).
def _set(attribute, value):
    def change(array):
        setattr(array, attribute, value)

    return change


def _swap_byte_order(array):
    array.dtype = array.dtype.newbyteorder()


RESHAPES = [
    ("settlement-days-2d", "settlement_days", _set("shape", (3, 1))),
    ("settlement-days-as-float", "settlement_days", _set("dtype", np.float64)),
    ("settlement-days-swapped", "settlement_days", _swap_byte_order),
    ("settlement-days-as-int32", "settlement_days", _set("dtype", np.int32)),
    ("face-amounts-2d", "face_amounts", _set("shape", (1, 3))),
    ("face-amounts-as-int", "face_amounts", _set("dtype", np.int64)),
    ("face-amounts-swapped", "face_amounts", _swap_byte_order),
    ("coupons-1d-to-2d", "coupons", _set("shape", (3, 1))),
    ("coupons-1d-to-3d", "coupons", _set("shape", (3, 1, 1))),
    ("coupons-1d-short-rows", "coupons", _set("shape", (1, 3))),
    ("coupons-as-float32", "coupons", _set("dtype", np.float32)),
    ("coupons-as-int", "coupons", _set("dtype", np.int64)),
    ("coupons-2d-to-1d", "coupons2", _set("shape", (6,))),
    ("coupons-2d-to-3d", "coupons2", _set("shape", (3, 2, 1))),
    ("coupons-2d-transposed", "coupons2", _set("shape", (2, 3))),
    ("coupons-2d-as-float32", "coupons2", _set("dtype", np.float32)),
    ("coupons-2d-swapped", "coupons2", _swap_byte_order),
    ("redemptions-2d", "redemptions", _set("shape", (3, 1))),
    ("redemptions-as-bytes", "redemptions", _set("dtype", np.uint8)),
    ("issue-dates-2d", "issue_dates", _set("shape", (3, 1))),
    ("issue-dates-as-int", "issue_dates", _set("dtype", np.int64)),
    ("issue-dates-as-seconds", "issue_dates", _set("dtype", "datetime64[s]")),
    ("issue-dates-swapped", "issue_dates", _swap_byte_order),
    ("issue-dates-as-int32", "issue_dates", _set("dtype", np.int32)),
]


# NumPy 1 still converts a one-element array to a scalar, with a
# DeprecationWarning, where NumPy 2 refuses it with TypeError: as an error,
# the warning fails the access on both alike.
@pytest.mark.filterwarnings("ignore:Setting the:DeprecationWarning")
@pytest.mark.filterwarnings("error:Conversion of an array with ndim > 0 to a scalar:DeprecationWarning")
@pytest.mark.parametrize("name, change", [row[1:] for row in RESHAPES], ids=[row[0] for row in RESHAPES])
def test_arrays_changed_in_place(name, change):
    coupons = np.array([[0.01, np.nan]] * 3) if name == "coupons2" else np.full(3, 0.05)
    collection = make_bonds(3, coupons=coupons, issue_dates=DATES[:3].copy())
    array = getattr(collection, "coupons" if name == "coupons2" else name)
    change(array)
    settlement_days = collection.settlement_days
    plain_settlement_days = settlement_days.ndim == 1 and settlement_days.dtype == np.int64
    for key in (0, 2, -1, slice(1, None)):
        kind, result = outcome(lambda: collection[key])
        if kind == "ok" and isinstance(key, int):
            assert isinstance(result, FixedRateBond)
            if plain_settlement_days:
                assert result.settlement_days == settlement_days[key]
        elif kind == "ok":
            assert type(result) is FixedRateBonds
            for position in range(len(result)):
                kind, bond = outcome(lambda: result[position])
                assert kind == "error" or isinstance(bond, FixedRateBond)


@pytest.mark.filterwarnings("ignore:Setting the:DeprecationWarning")
def test_settlement_days_reinterpreted_in_place_are_read_as_they_are_now():
    collection = make_bonds(3, settlement_days=np.array([1, 2, 3]))
    collection.settlement_days.dtype = np.float64
    collection.settlement_days[:] = [4.0, 5.0, 6.0]
    assert [bond.settlement_days for bond in collection] == [4, 5, 6]


# --- the module's `np` and NumPy's attributes change --------------------------


class CallbackSchedules(Schedules):
    """Runs ``callback(key)`` whenever it is asked for an item."""

    callback = None

    def __getitem__(self, key):
        if self.callback is not None:
            self.callback(key)
        return super().__getitem__(key)


def Namespace(**replace):  # noqa: N802  (reads as the class it stands for)
    return NumpySubstitute(replace=replace)


def refuse(value):
    raise FloatingPointError("isnan refused")


NAMESPACE_SWAPS = [
    ("deleted", None, NameError, None),
    ("isnan-raises", Namespace(isnan=refuse), FloatingPointError, None),
    ("isnan-always-true", Namespace(isnan=lambda value: True), None, []),
    ("isnan-not-callable", Namespace(isnan=42), TypeError, None),
    ("isnan-missing", type("Empty", (), {})(), AttributeError, None),
    ("math-module", math, None, [0.01]),
]


@pytest.mark.parametrize(
    "replacement, error, later_coupons", [row[1:] for row in NAMESPACE_SWAPS], ids=[row[0] for row in NAMESPACE_SWAPS]
)
def test_np_replaced_during_iteration(replacement, error, later_coupons, monkeypatch):
    collection = make_bonds(3, coupons=np.array([[0.01, np.nan]] * 3), schedules=make_schedules(3, CallbackSchedules))
    monkeypatch.setattr(bonds, "np", bonds.np)  # restored afterwards

    def swap(key):
        if key == 1:
            if replacement is None:
                del bonds.np
            else:
                bonds.np = replacement

    collection.schedules.callback = swap
    seen = []
    if error is None:
        seen = list(collection)
        assert [bond.coupons for bond in seen] == [[0.01], later_coupons, later_coupons]
    else:
        with pytest.raises(error) as info:
            for bond in collection:
                seen.append(bond)
        assert len(seen) == 1 and seen[0].coupons == [0.01]
        assert entry_lines(info.value) == [ENTRIES.getitem.coupon_row_entries]


def test_one_dimensional_coupons_need_no_np(monkeypatch):
    collection = make_bonds(3, schedules=make_schedules(3, CallbackSchedules))
    monkeypatch.delattr(bonds, "np")
    assert len(list(collection)) == 3
    assert len(collection[1:]) == 2


class ArrayLike:
    """Converts to an array, running ``effect`` first."""

    def __init__(self, values, effect):
        self.values, self.effect = values, effect

    def __array__(self, dtype=None, copy=None):
        self.effect()
        return np.asarray(self.values, dtype=dtype)


def test_np_deleted_while_construction_converts_an_argument(monkeypatch):
    monkeypatch.setattr(bonds, "np", bonds.np)
    face_amounts = ArrayLike([100.0] * 3, lambda: delattr(bonds, "np"))
    with pytest.raises(NameError) as info:
        make_bonds(3, face_amounts=face_amounts)
    assert entry_lines(info.value) == [ENTRIES.init.coupons]


@pytest.mark.parametrize("name", ["asarray", "int64", "float64", "broadcast_to", "isnan", "ndarray", "datetime64"])
def test_numpy_attributes_deleted(name, monkeypatch):
    two_d = make_bonds(3, coupons=np.array([[0.01, np.nan]] * 3), issue_dates=DATES[:3])
    args = {field: getattr(two_d, field) for field in ("settlement_days", "face_amounts", "schedules", "coupons")}
    monkeypatch.delattr(np, name)
    kind, result = outcome(lambda: FixedRateBonds(**args, accrual_day_counter=None, issue_dates=DATES[:3]))
    assert kind == "ok" or type(result) is AttributeError, result
    if name in ("asarray", "int64", "float64", "broadcast_to"):
        assert kind == "error"
    kind, result = outcome(lambda: two_d[1])
    if name == "isnan":
        assert type(result) is AttributeError
    else:
        assert kind == "ok" and result.coupons == [0.01]
    monkeypatch.undo()
    assert two_d[2].coupons == [0.01]


# --- schedules that fail or lie during iteration ----------------------------


class StoppingSchedules(Schedules):
    """Raises ``error`` when asked for item ``at``."""

    at, error = None, None

    def __getitem__(self, key):
        if key == self.at:
            raise self.error
        return super().__getitem__(key)


@pytest.mark.parametrize("error", [RuntimeError("schedule store gone"), IndexError("no")], ids=repr)
def test_schedules_raising_in_the_middle_of_iteration(error):
    collection = make_bonds(4, schedules=make_schedules(4, StoppingSchedules))
    collection.schedules.at, collection.schedules.error = 2, error
    with pytest.raises(RuntimeError) as info:
        list(collection)
    # An IndexError within the length fails the walk rather than ending it.
    failure = info.value if type(error) is RuntimeError else info.value.__cause__
    assert failure is error and entry_lines(failure) == [ENTRIES.getitem.schedule]
    assert collection[3].settlement_days == 4


class LyingSchedules(Schedules):
    """Reports ``length`` and gives a schedule for any position."""

    length = None

    def __len__(self):
        return super().__len__() if self.length is None else self.length

    def __getitem__(self, key):
        if isinstance(key, int):
            return super().__getitem__(key % super().__len__())
        return super().__getitem__(key)


@pytest.mark.parametrize("coupons", [np.full(3, 0.05), np.full((3, 2), 0.05)], ids=["1d", "2d"])
@pytest.mark.parametrize("issue_dates", [None, DATES[:3]], ids=["no-dates", "dates"])
def test_schedules_longer_than_the_arrays(coupons, issue_dates):
    collection = make_bonds(3, schedules=make_schedules(3, LyingSchedules), coupons=coupons, issue_dates=issue_dates)
    collection.schedules.length = 1000
    assert collection[2].settlement_days == 3
    for key in (3, 999, -1, -997):
        with pytest.raises(IndexError) as info:
            collection[key]
        # NumPy refuses the position: the first array read past its end.
        assert entry_lines(info.value)[0][0] == GETITEM
    collection.schedules.length = 2
    assert [bond.settlement_days for bond in collection] == [1, 2]


# --- re-construction from inside an access ----------------------------------


def _other(n, **overrides):
    values = dict(
        settlement_days=list(range(100, 100 + n)),  # a list: stored as a new int64 array
        face_amounts=np.arange(n, dtype=np.int32) + 500,  # int32: converted to float64
        schedules=make_schedules(n),
        coupons=np.full(n, 0.07),
        accrual_day_counter=None,
    )
    values.update(overrides)
    return values


REPLACEMENTS = [
    ("shorter", lambda: _other(1)),
    ("empty", lambda: _other(0, face_amounts=np.empty(0), coupons=np.empty(0))),
    ("longer", lambda: _other(6)),
    ("two-dimensional-coupons", lambda: _other(5, coupons=np.full((5, 3), np.nan))),
    ("with-issue-dates", lambda: _other(5, issue_dates=DATES)),
    ("float-redemptions", lambda: _other(5, redemptions=np.float32(90.5))),
    ("failing", lambda: _other(5, coupons=np.ones((5, 1, 1)))),
]


class ReconstructingSchedules(Schedules):
    """Re-constructs ``target`` with ``replacement()`` when asked for an item
    or its length (``on``), once."""

    target, replacement, on = None, None, "item"

    def _maybe_rebuild(self, where):
        if self.on == where and self.target is not None:
            target, self.target = self.target, None
            target.__init__(**self.replacement())

    def __len__(self):
        self._maybe_rebuild("len")
        return super().__len__()

    def __getitem__(self, key):
        self._maybe_rebuild("item")
        return super().__getitem__(key)


@pytest.mark.parametrize("on", ["item", "len"])
@pytest.mark.parametrize("key", [0, 4, -1, slice(1, None), slice(None, None, -1)])
@pytest.mark.parametrize("replacement", [row[1] for row in REPLACEMENTS], ids=[row[0] for row in REPLACEMENTS])
def test_reconstructed_during_an_access(replacement, key, on):
    collection = make_bonds(
        5, schedules=make_schedules(5, ReconstructingSchedules), issue_dates=DATES, coupons=np.full((5, 2), 0.03)
    )
    old = {name: getattr(collection, name) for name in PROPERTIES}
    schedules = collection.schedules
    schedules.target, schedules.replacement, schedules.on = collection, replacement, on
    del old  # the old arrays live on only as long as the access holds them
    kind, result = outcome(lambda: collection[key])
    if kind == "error":
        return
    if isinstance(key, slice):
        assert type(result) is FixedRateBonds
        # A slice mixes old and new fields; using it gives bonds or a clean exception.
        for position in range(-len(result), len(result)):
            kind, bond = outcome(lambda: result[position])
            assert kind == "error" or isinstance(bond, FixedRateBond)
        return
    assert isinstance(result, FixedRateBond)
    settlement_days = collection.settlement_days
    if schedules.target is None:
        # Every array was read after the re-construction: the new values.
        position = key % 5
        if position < len(settlement_days):
            assert result.settlement_days == settlement_days[position]
            assert result.face_amount == collection.face_amounts[position]

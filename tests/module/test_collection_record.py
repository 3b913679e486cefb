"""The FixedRateBonds type object, its record and lifecycle, and its read-only views."""

from __future__ import annotations

import abc
import ctypes
import gc
import sys
import weakref

import numpy as np
import pytest

from helpers import ENTRIES, OwnedSchedules, arguments, entry_lines, make_bonds, make_schedules
from corvane.portfolio.instruments import bonds
from corvane.portfolio.time.schedules import Schedules

FixedRateBonds = bonds.FixedRateBonds

PROPERTIES = {
    "settlement_days": "1D int array of settlement days per bond.",
    "face_amounts": "1D float array of face amounts per bond.",
    "schedules": "Schedules object for all bonds.",
    "coupons": "Coupon rates: 1D (N,) or 2D (N, M) float array.",
    "redemptions": "1D float array of redemption amounts per bond.",
    "issue_dates": "1D datetime64[D] array of issue dates, or None.",
}

DOC_LINES = [
    "FixedRateBonds(settlement_days, face_amounts, Schedules schedules, coupons, DayCounter accrual_day_counter, "
    "BusinessDayConvention payment_convention=Following, redemptions=100.0, issue_dates=None)",
    "",
    "A collection of fixed-rate bonds stored as parallel arrays.",
    "",
    "Stores parameters for bulk FixedRateBond construction.",
    "Individual bonds are reconstructed on demand via indexing.",
    "",
    "Parameters",
    "----------",
    "settlement_days : ndarray[int]",
    "    Settlement days per bond, shape (N,).",
    "face_amounts : ndarray[float]",
    "    Face amounts per bond, shape (N,).",
    "schedules : Schedules",
    "    Payment schedules for all bonds.",
    "coupons : ndarray[float]",
    "    Coupon rates. Shape (N,) for a single coupon per bond,",
    "    or (N, M) for up to M coupons per bond (NaN-padded).",
    "accrual_day_counter : DayCounter",
    "    Day counter for accrual (shared across all bonds).",
    "payment_convention : BusinessDayConvention, optional",
    "    Payment convention (shared). Default: Following.",
    "redemptions : float or ndarray[float], optional",
    "    Redemption amounts, scalar or shape (N,). Default: 100.0.",
    "issue_dates : ndarray[datetime64[D]] or None, optional",
    "    Issue dates per bond, shape (N,). Default: None.",
]

# Offsets of slots in a 64-bit CPython 3.12 PyTypeObject.
TP_FLAGS_OFFSET = 168
TP_TRAVERSE_OFFSET = 184
TP_CLEAR_OFFSET = 192

LEN_ENTRY = ENTRIES.len.length
REPR_ENTRY = ENTRIES.repr.length


def allocated() -> FixedRateBonds:
    return FixedRateBonds.__new__(FixedRateBonds)


def stored_objects(collection) -> list:
    """The seven stored object references, in record order, as the collector sees them."""
    return gc.get_referents(collection)


class ResizableSchedules(Schedules):
    """A Schedules whose reported length can be changed or made to fail."""

    reported = None
    failure = None

    def __len__(self):
        if self.failure is not None:
            raise self.failure
        return super().__len__() if self.reported is None else self.reported


# ---------------------------------------------------------------------------
# The type object


def test_type_names_flags_and_layout():
    assert FixedRateBonds.__name__ == "FixedRateBonds"
    assert FixedRateBonds.__qualname__ == "FixedRateBonds"
    assert FixedRateBonds.__module__ == "corvane.portfolio.instruments.bonds"
    assert FixedRateBonds.__bases__ == (object,)
    flags = FixedRateBonds.__flags__
    assert flags & (1 << 14)  # Py_TPFLAGS_HAVE_GC
    assert flags & (1 << 10)  # Py_TPFLAGS_BASETYPE
    assert not flags & (1 << 9)  # Py_TPFLAGS_HEAPTYPE: a static type
    assert not flags & (1 << 20)  # Py_TPFLAGS_IS_ABSTRACT
    # Header plus seven references and one 32-bit convention (padded).
    assert FixedRateBonds.__basicsize__ == object.__basicsize__ + 8 * 8
    assert FixedRateBonds.__itemsize__ == 0
    assert FixedRateBonds.__dictoffset__ == 0
    assert FixedRateBonds.__weakrefoffset__ == 0


def test_type_defines_only_its_own_slots_and_properties():
    assert set(vars(FixedRateBonds)) == {
        "__new__",
        "__init__",
        "__repr__",
        "__len__",
        "__getitem__",
        "__doc__",
        *PROPERTIES,
    }
    # Everything else is object's own.
    assert FixedRateBonds.__hash__ is object.__hash__
    assert FixedRateBonds.__eq__ is object.__eq__
    assert FixedRateBonds.__str__ is object.__str__
    assert FixedRateBonds.__getattribute__ is object.__getattribute__
    assert FixedRateBonds.__setattr__ is object.__setattr__
    for absent in ("__iter__", "__setitem__", "__delitem__", "__contains__", "__add__", "__mul__"):
        assert not hasattr(FixedRateBonds, absent), absent
    assert not callable(make_bonds(1))


def test_docstring_is_exact():
    doc = FixedRateBonds.__doc__
    assert doc == "\n".join(DOC_LINES)
    assert len(doc.split("\n")) == 26
    assert not doc.endswith("\n")
    assert FixedRateBonds.__text_signature__ is None


def test_properties_are_read_only_getset_descriptors_in_order():
    names = [name for name, value in vars(FixedRateBonds).items() if type(value).__name__ == "getset_descriptor"]
    assert names == list(PROPERTIES)
    for name, doc in PROPERTIES.items():
        descriptor = vars(FixedRateBonds)[name]
        assert descriptor.__doc__ == doc
        assert descriptor.__objclass__ is FixedRateBonds
    assert not hasattr(FixedRateBonds, "accrual_day_counter")
    assert not hasattr(FixedRateBonds, "payment_convention")


# ---------------------------------------------------------------------------
# Allocation


def test_allocated_instance_has_none_properties():
    instance = FixedRateBonds.__new__(FixedRateBonds, 1, "ignored", keyword=object())
    assert type(instance) is FixedRateBonds
    for name in PROPERTIES:
        assert getattr(instance, name) is None
    assert stored_objects(instance) == [None] * 7
    assert gc.is_tracked(instance)


@pytest.mark.parametrize(
    "operation, entries",
    [
        (len, [LEN_ENTRY]),
        (lambda b: type(b).__len__(b), [LEN_ENTRY]),
        (repr, [REPR_ENTRY, LEN_ENTRY]),
        (str, [REPR_ENTRY, LEN_ENTRY]),
    ],
    ids=["len", "dunder-len", "repr", "str"],
)
def test_allocated_instance_length_and_text_fail(operation, entries):
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len()") as caught:
        operation(allocated())
    assert entry_lines(caught.value) == entries


# ---------------------------------------------------------------------------
# Length and text


@pytest.mark.parametrize("n", [0, 1, 3])
def test_repr_and_str_report_count(n):
    collection = make_bonds(n)
    assert repr(collection) == f"<FixedRateBonds with {n} bonds>"
    assert str(collection) == repr(collection)
    assert f"{collection}" == repr(collection)


@pytest.mark.parametrize("n", [0, 1, 3])
def test_every_size_operation_gives_schedules_length(n):
    collection = make_bonds(n)
    api = ctypes.pythonapi
    sizes = []
    for function in (api.PyObject_Size, api.PySequence_Size, api.PyMapping_Size):
        function.argtypes = [ctypes.py_object]
        function.restype = ctypes.c_ssize_t
        sizes.append(function(collection))
    assert sizes == [n, n, n]
    assert len(collection) == type(collection).__len__(collection) == len(collection.schedules) == n


def test_length_is_read_from_schedules_on_every_call():
    schedules = make_schedules(3, ResizableSchedules)
    collection = make_bonds(3, schedules=schedules)
    schedules.reported = 1234567890123
    assert len(collection) == 1234567890123
    assert repr(collection) == "<FixedRateBonds with 1234567890123 bonds>"


def test_failing_schedules_length_propagates_with_entries():
    schedules = make_schedules(3, ResizableSchedules)
    collection = make_bonds(3, schedules=schedules)
    failure = ZeroDivisionError("no length today")
    schedules.failure = failure
    with pytest.raises(ZeroDivisionError) as caught:
        len(collection)
    assert caught.value is failure
    assert entry_lines(caught.value) == [LEN_ENTRY]
    schedules.failure = ZeroDivisionError("again")
    with pytest.raises(ZeroDivisionError) as caught:
        repr(collection)
    assert entry_lines(caught.value) == [REPR_ENTRY, LEN_ENTRY]
    # The reference held for the size call is released on both paths.
    del caught
    schedules.failure = ZeroDivisionError  # a fresh instance (and traceback) per call
    before = sys.getrefcount(schedules)
    for _ in range(5):
        with pytest.raises(ZeroDivisionError):
            len(collection)
    schedules.failure = None
    for _ in range(5):
        len(collection)
    assert sys.getrefcount(schedules) == before


# ---------------------------------------------------------------------------
# Read-only views


def test_properties_return_the_stored_objects_themselves():
    settlement_days = np.array([1, 2, 3], dtype=np.int64)
    schedules = make_schedules(3)
    issue_dates = np.array(["2020-01-01", "2020-02-01", "2020-03-01"], dtype="datetime64[D]")
    collection = make_bonds(3, settlement_days=settlement_days, schedules=schedules, issue_dates=issue_dates)
    assert collection.settlement_days is settlement_days
    assert collection.schedules is schedules
    assert np.shares_memory(collection.issue_dates, issue_dates)
    for name in PROPERTIES:
        assert getattr(collection, name) is getattr(collection, name), name
    # The getters hand out the record's own arrays: a write shows through.
    collection.face_amounts[1] = 12.5
    collection.coupons[2] = 0.07
    collection.redemptions[0] = 99.0
    assert collection.face_amounts[1] == 12.5
    assert collection.coupons[2] == 0.07
    assert collection.redemptions[0] == 99.0
    assert stored_objects(collection)[2] is schedules


@pytest.mark.parametrize("name", [*PROPERTIES, "accrual_day_counter", "payment_convention", "other"])
def test_no_attribute_can_be_set_or_deleted(name):
    collection = make_bonds(2)
    before = getattr(collection, name, None)
    with pytest.raises(AttributeError):
        setattr(collection, name, None)
    with pytest.raises(AttributeError):
        delattr(collection, name)
    assert getattr(collection, name, None) is before


def test_instances_have_no_dict_and_no_weak_references():
    collection = make_bonds(1)
    assert not hasattr(collection, "__dict__")
    with pytest.raises(TypeError, match="cannot create weak reference"):
        weakref.ref(collection)


def test_no_item_assignment_or_deletion():
    collection = make_bonds(2)
    with pytest.raises(TypeError, match="does not support item assignment"):
        collection[0] = None
    with pytest.raises(TypeError, match="doesn't support item deletion"):
        del collection[0]


# ---------------------------------------------------------------------------
# Subclasses


def test_python_subclass_constructs_and_overrides_length():
    class Portfolio(FixedRateBonds):
        pass

    class Padded(FixedRateBonds):
        def __len__(self):
            return super().__len__() + 40

    plain = make_bonds(2)
    portfolio = Portfolio(plain.settlement_days, plain.face_amounts, plain.schedules, plain.coupons, None)
    assert isinstance(portfolio, FixedRateBonds)
    assert len(portfolio) == 2
    assert repr(portfolio) == "<FixedRateBonds with 2 bonds>"
    portfolio.note = "subclass instances get a dict"
    assert weakref.ref(portfolio)() is portfolio

    padded = Padded(plain.settlement_days, plain.face_amounts, plain.schedules, plain.coupons, None)
    assert len(padded) == 42
    assert repr(padded) == "<FixedRateBonds with 42 bonds>"


def test_subclass_length_failure_has_only_repr_entry():
    class Broken(FixedRateBonds):
        def __len__(self):
            raise LookupError("subclass length")

    with pytest.raises(LookupError) as caught:
        repr(Broken.__new__(Broken))
    assert entry_lines(caught.value) == [REPR_ENTRY]


def test_subclass_allocation_gives_allocated_state():
    class Counted(FixedRateBonds):
        def __len__(self):
            return 7

    instance = Counted.__new__(Counted)
    assert [getattr(instance, name) for name in PROPERTIES] == [None] * 6
    assert repr(instance) == "<FixedRateBonds with 7 bonds>"


def test_abstract_subclass_cannot_be_instantiated():
    class Abstract(FixedRateBonds, metaclass=abc.ABCMeta):
        @abc.abstractmethod
        def price(self): ...

    class Concrete(Abstract):
        def price(self):
            return 1.0

    with pytest.raises(TypeError, match="Can't instantiate abstract class Abstract"):
        Abstract()
    with pytest.raises(TypeError, match="Can't instantiate abstract class Abstract"):
        Abstract.__new__(Abstract)
    concrete = Concrete.__new__(Concrete)
    assert concrete.schedules is None
    assert Concrete(**arguments(2, accrual_day_counter=None)).price() == 1.0


# ---------------------------------------------------------------------------
# Garbage collection and deallocation


def _slot(offset, prototype):
    # Guard the layout assumption before calling through a slot pointer.
    assert ctypes.c_ulong.from_address(id(FixedRateBonds) + TP_FLAGS_OFFSET).value == FixedRateBonds.__flags__
    return prototype(ctypes.c_void_p.from_address(id(FixedRateBonds) + offset).value)


VISITPROC = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_void_p)
TRAVERSE = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, VISITPROC, ctypes.c_void_p)
CLEAR = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)


def test_traverse_visits_fields_in_order_and_stops_at_first_nonzero():
    collection = make_bonds(3, accrual_day_counter=None)
    expected = [
        collection.settlement_days,
        collection.face_amounts,
        collection.schedules,
        collection.coupons,
        None,
        collection.redemptions,
        collection.issue_dates,
    ]
    traverse = _slot(TP_TRAVERSE_OFFSET, TRAVERSE)
    seen = []

    @VISITPROC
    def visit_all(obj, arg):
        seen.append(obj)
        return 0

    assert traverse(collection, visit_all, None) == 0
    assert len(seen) == 7
    assert all(a is b for a, b in zip(seen, expected))

    seen.clear()

    @VISITPROC
    def stop_at_third(obj, arg):
        seen.append(obj)
        return 17 if len(seen) == 3 else 0

    assert traverse(collection, stop_at_third, None) == 17
    assert len(seen) == 3


def test_clear_puts_none_back_and_releases_references():
    collection = make_bonds(3, issue_dates=np.array(["2020-01-01"] * 3, dtype="datetime64[D]"))
    stored = stored_objects(collection)
    counts = [sys.getrefcount(obj) for obj in stored]
    assert _slot(TP_CLEAR_OFFSET, CLEAR)(collection) == 0
    assert [sys.getrefcount(obj) for obj in stored] == [count - 1 for count in counts]
    assert stored_objects(collection) == [None] * 7
    assert [getattr(collection, name) for name in PROPERTIES] == [None] * 6
    with pytest.raises(TypeError) as caught:
        repr(collection)
    assert entry_lines(caught.value) == [REPR_ENTRY, LEN_ENTRY]
    # A cleared instance is an allocated one again: it can be constructed anew.
    collection.__init__(**arguments(2, accrual_day_counter=None))
    assert len(collection) == 2


def test_reference_cycle_through_schedules_is_collected():
    schedules = make_schedules(2, OwnedSchedules)
    collection = make_bonds(2, schedules=schedules)
    schedules.owner = collection
    arrays = [weakref.ref(collection.coupons), weakref.ref(collection.redemptions)]
    schedules_ref = weakref.ref(schedules)
    del schedules, collection
    gc.collect()
    assert schedules_ref() is None
    assert [ref() for ref in arrays] == [None, None]


def clear(collection) -> int:
    """Calls the tp_clear slot on ``collection``, as the garbage collector does."""
    return _slot(TP_CLEAR_OFFSET, CLEAR)(collection)


DATES = np.array(["2020-01-01", "2021-01-01", "2022-01-01", "2023-01-01", "2024-01-01"], dtype="datetime64[D]")


class Sentinel:
    def __init__(self, log, owner=None, keep=None):
        self.log, self.owner, self.keep = log, owner, keep

    def __del__(self):
        # Runs before the collector clears anything: the collection is intact.
        self.log.append(len(self.owner) if self.owner is not None else None)
        if self.keep is not None:
            self.keep.append(self.owner)


class CollectionSubclass(FixedRateBonds):
    pass


def _direct(schedules):
    return make_bonds(3, schedules=schedules, issue_dates=DATES[:3])


def _sliced(schedules):
    return make_bonds(4, schedules=OwnedSchedules(list(make_schedules(4))))[1:]


def _reconstructed(schedules):
    collection = make_bonds(2)
    collection.__init__(
        **{name: getattr(make_bonds(3), name) for name in ("settlement_days", "face_amounts", "coupons")},
        schedules=schedules,
        accrual_day_counter=None,
    )
    return collection


def _subclass(schedules):
    collection = CollectionSubclass(np.arange(3), np.ones(3), schedules, np.ones((3, 2)), None)
    collection.itself = collection
    return collection


@pytest.mark.parametrize(
    "build", [_direct, _sliced, _reconstructed, _subclass], ids=["constructed", "sliced", "reconstructed", "subclass"]
)
def test_cycle_through_schedules_is_collected(build):
    log = []
    collection = build(OwnedSchedules(list(make_schedules(3))))
    schedules = collection.schedules
    assert type(schedules) is OwnedSchedules
    schedules.owner = collection
    schedules.sentinel = Sentinel(log, collection)
    watched = [weakref.ref(schedules), weakref.ref(collection.redemptions), weakref.ref(collection.coupons)]
    del collection, schedules
    gc.collect()
    assert [ref() for ref in watched] == [None] * 3
    assert log == [3]


def test_collection_resurrected_from_its_cycle_stays_intact():
    log, kept = [], []
    collection = make_bonds(3, schedules=make_schedules(3, OwnedSchedules), issue_dates=DATES[:3])
    collection.schedules.owner = collection
    collection.schedules.sentinel = Sentinel(log, collection, keep=kept)
    del collection
    gc.collect()
    (survivor,) = kept
    assert log == [3]
    assert [bond.issue_date.isoformat() for bond in survivor] == ["2020-01-01", "2021-01-01", "2022-01-01"]
    assert survivor.schedules.owner is survivor
    del survivor.schedules.sentinel, survivor.schedules.owner
    kept.clear()


def test_two_collections_sharing_a_cyclic_schedules_are_collected():
    schedules = make_schedules(2, OwnedSchedules)
    first, second = make_bonds(2, schedules=schedules), make_bonds(2, schedules=schedules)
    schedules.owners = [first, second]
    ref = weakref.ref(schedules)
    del schedules, first, second
    gc.collect()
    assert ref() is None


# --- cleared instances ------------------------------------------------------


@pytest.fixture(params=["plain", "subclass", "sliced"])
def cleared(request):
    if request.param == "plain":
        collection = make_bonds(3, issue_dates=DATES[:3], payment_convention=4)
    elif request.param == "subclass":
        collection = CollectionSubclass(np.arange(3), np.ones(3), make_schedules(3), np.ones(3), None)
    else:
        collection = make_bonds(4, issue_dates=DATES[:4])[1:]
    assert clear(collection) == 0
    return collection


def test_cleared_instance_reads_none_everywhere(cleared):
    assert [getattr(cleared, name) for name in PROPERTIES] == [None] * 6
    for operation in (len, repr, str, list, lambda c: c[0], lambda c: c[-1], lambda c: c[:], lambda c: 0 in c):
        with pytest.raises(TypeError):
            operation(cleared)
    # Clearing again changes nothing; construction makes it whole again.
    assert clear(cleared) == 0
    assert [getattr(cleared, name) for name in PROPERTIES] == [None] * 6
    cleared.__init__(np.arange(2), np.ones(2), make_schedules(2), np.ones(2), None)
    assert [bond.settlement_days for bond in cleared] == [0, 1]


def test_dealloc_releases_every_reference():
    collection = make_bonds(3, issue_dates=np.array(["2020-01-01"] * 3, dtype="datetime64[D]"))
    stored = stored_objects(collection)
    counts = [sys.getrefcount(obj) for obj in stored]
    redemptions = weakref.ref(collection.redemptions)
    del collection
    assert [sys.getrefcount(obj) for obj in stored] == [count - 1 for count in counts]
    del stored
    assert redemptions() is None


def test_dealloc_of_allocated_and_subclass_instances():
    none_count = sys.getrefcount(None)
    for _ in range(100):
        FixedRateBonds.__new__(FixedRateBonds)
    assert sys.getrefcount(None) == none_count  # immortal in 3.12, but nothing must break

    finalized = []

    class Finalized(FixedRateBonds):
        def __del__(self):
            finalized.append(len(self))

    values = arguments(2, accrual_day_counter=None)
    instance = Finalized(**values)
    counts = sys.getrefcount(values["schedules"])
    del instance
    after = sys.getrefcount(values["schedules"])
    assert finalized == [2]
    assert after == counts - 1

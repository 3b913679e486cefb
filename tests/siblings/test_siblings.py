"""Tests of the corvane stand-in modules built from siblings/ (installed package)."""

import ctypes
import gc
import pickle
import weakref

import pytest

from corvane.instrument import Instrument
from corvane.instruments.bond import Bond, Price
from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.observable import Observable, Observer
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date, Period
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule

TABLE_KEY = "__pyx_vtable__"

_capi = ctypes.pythonapi
_capi.PyCapsule_GetPointer.restype = ctypes.c_void_p
_capi.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
_capi.PyCapsule_GetName.restype = ctypes.c_char_p
_capi.PyCapsule_GetName.argtypes = [ctypes.py_object]


def table_pointer(type_):
    capsule = type_.__dict__[TABLE_KEY]
    assert _capi.PyCapsule_GetName(capsule) is None
    return _capi.PyCapsule_GetPointer(capsule, None)


# ---- layout ------------------------------------------------------------------


@pytest.mark.parametrize(
    "type_, size",
    [
        (Period, 32), (Date, 24), (DayCounter, 24), (Schedule, 152),
        (Observable, 24), (Observer, 80), (Instrument, 40), (Price, 32),
        (Bond, 40), (FixedRateBond, 40), (Schedules, 72),
    ],
)
def test_basicsize(type_, size):
    assert type_.__basicsize__ == size


def test_hierarchy():
    assert FixedRateBond.__mro__[:5] == (FixedRateBond, Bond, Instrument, Observable, object)


def test_method_tables_are_unnamed_capsules_whose_base_part_is_copied():
    chain = [Observable, Instrument, Bond, FixedRateBond]
    pointers = [table_pointer(t) for t in chain]
    assert all(pointers) and len(set(pointers)) == len(pointers)
    # Every table starts with Observable's, so its first function pointer is shared.
    first = {ctypes.c_void_p.from_address(p).value for p in pointers}
    assert len(first) == 1 and first != {None}
    for t in (Period, Date, DayCounter, Schedule, Observer, Price, Schedules):
        assert TABLE_KEY not in t.__dict__


# ---- Date and Period ---------------------------------------------------------


def test_null_date():
    for d in (Date(), Date.__new__(Date)):  # tp_new alone leaves the null date
        assert d.serial_number == 0
        assert repr(d) == "Date()"
        assert d == Date() and hash(d) == hash(Date())
        for attr in ("year", "month", "day"):
            with pytest.raises(ValueError):
                getattr(d, attr)
        with pytest.raises(ValueError):
            d.isoformat()


def test_date_fields_and_formatting():
    d = Date(1970, 1, 1)
    assert d.serial_number == 25569
    assert (d.year, d.month, d.day) == (1970, 1, 1)
    assert repr(d) == "Date(1970, 1, 1)"
    assert Date(year=2024, month=2, day=29).isoformat() == "2024-02-29"
    assert Date(1901, 1, 1).serial_number == 367
    assert Date(2199, 12, 31).serial_number == 109574


@pytest.mark.parametrize(
    "args, error",
    [
        ((1900, 12, 31), ValueError), ((2200, 1, 1), ValueError),
        ((2023, 2, 29), ValueError), ((2024, 0, 1), ValueError),
        ((2024, 13, 1), ValueError), ((2024, 1, 0), ValueError),
        ((2024, 4, 31), ValueError), ((10**30, 1, 1), ValueError),
        ((-(10**30), 1, 1), ValueError), ((2024, 1), TypeError),
        ((2024, 1, 1, 1), TypeError), ((2024.0, 1, 1), TypeError),
        (("2024", 1, 1), TypeError), ((None, 1, 1), TypeError),
    ],
)
def test_date_rejects(args, error):
    with pytest.raises(error):
        Date(*args)


@pytest.mark.parametrize(
    "args, message",
    [
        ((10**20, 1, 1), r"^year 100000000000000000000 is out of range \[1901, 2199\]$"),
        ((-(10**20), 1, 1), r"^year -100000000000000000000 is out of range"),
        ((2024, 2**40, 1), r"^month 1099511627776 is out of range \[1, 12\]$"),
        ((2024, 2, -(10**19)), r"^day -10000000000000000000 is out of range \[1, 29\]$"),
    ],
)
def test_date_errors_show_the_value_given(args, message):
    with pytest.raises(ValueError, match=message):
        Date(*args)


def test_date_never_changes_once_made():
    d = Date(2020, 1, 1)
    held = {d: "kept"}
    d.__init__(2021, 6, 1)  # no initialiser of its own: nothing to change
    assert d == Date(2020, 1, 1) and held[Date(2020, 1, 1)] == "kept" and d in held
    # Everything is read when the object is made, by new alone.
    assert Date.__new__(Date, 2021, 6, 1) == Date(2021, 6, 1)
    assert Date.__new__(Date).serial_number == 0


def test_date_ordering_and_hash_follow_serial_number():
    a, b = Date(2020, 1, 1), Date(2020, 1, 2)
    assert Date() < a < b and b >= a and a != b
    assert a == Date(2020, 1, 1) and hash(a) == hash(Date(2020, 1, 1)) == a.serial_number
    assert sorted([b, Date(), a]) == [Date(), a, b]
    assert len({a, Date(2020, 1, 1), b}) == 2
    assert (a == a.serial_number) is False
    with pytest.raises(TypeError):
        a < 1


def test_date_fields_are_read_only():
    d = Date(2020, 1, 1)
    for attr in ("serial_number", "year", "month", "day"):
        with pytest.raises(AttributeError):
            setattr(d, attr, 1)


def test_period():
    p = Period(6, 2)
    assert (p.length, p.units) == (6, 2)
    with pytest.raises(AttributeError):
        p.length = 1
    for bad in ((1,), (1, 99), (1.5, 2), ("1", 2)):
        with pytest.raises((TypeError, ValueError)):
            Period(*bad)


# ---- DayCounter --------------------------------------------------------------


@pytest.mark.parametrize(
    "name, expected",
    [
        ("Actual/360", 366 / 360),
        ("Actual/365 (Fixed)", 366 / 365),
        ("30/360", 1.0),
        ("Actual/Actual (ISDA)", 1.0),
    ],
)
def test_day_counter_year_fraction(name, expected):
    dc = DayCounter(name)
    assert dc.name == name
    assert dc.year_fraction(Date(2020, 1, 1), Date(2021, 1, 1)) == pytest.approx(expected)


@pytest.mark.parametrize("name", ["Actual/361", "30/360\0anything", "30/360 "])
def test_unknown_day_counter_lists_the_known_names(name):
    with pytest.raises(ValueError) as caught:
        DayCounter(name)
    assert str(caught.value) == (
        f"unknown day counter {name!r}; known: 'Actual/360', 'Actual/365 (Fixed)', '30/360', "
        "'Actual/Actual (ISDA)'")


def test_day_counter_default_and_errors():
    assert DayCounter().name == "Actual/365 (Fixed)"
    for bad in ("actual/360", "", "Actual/365"):
        with pytest.raises(ValueError):
            DayCounter(bad)
    with pytest.raises(TypeError):
        DayCounter(360)
    dc = DayCounter()
    with pytest.raises(TypeError):
        dc.year_fraction(Date(2020, 1, 1))
    with pytest.raises(TypeError):
        dc.year_fraction(Date(2020, 1, 1), "2021-01-01")
    with pytest.raises(ValueError):
        dc.year_fraction(Date(), Date(2021, 1, 1))


# ---- Schedule and Schedules --------------------------------------------------


@pytest.fixture
def dates():
    return [Date(2020, 1, 1), Date(2020, 7, 1), Date(2021, 1, 1)]


@pytest.fixture
def schedules():
    return [Schedule([Date(2020 + i, 1, 1)]) for i in range(3)]


@pytest.mark.parametrize("key, index", [(0, 0), (2, 2), (-1, 2), (-3, 0), (True, 1), (False, 0)])
def test_int_keys(dates, schedules, key, index):
    assert Schedule(dates)[key] == dates[index]  # a new Date read from the QuantLib schedule
    assert Schedules(schedules)[key] is schedules[index]


@pytest.mark.parametrize(
    "key, error",
    [
        (3, IndexError), (-4, IndexError), (10**30, IndexError), (-(10**30), IndexError),
        (1.0, TypeError), ("0", TypeError), (None, TypeError), ((0,), TypeError),
    ],
)
def test_bad_keys(dates, schedules, key, error):
    with pytest.raises(error):
        Schedules(schedules)[key]
    with pytest.raises(error):
        Schedule(dates)[key]


def test_schedule(dates):
    s = Schedule(iter(dates))
    assert len(s) == 3 and list(s) == dates
    assert s.dates == tuple(dates) and s.calendar == "NullCalendar" and s.tenor_months is None
    assert len(Schedule([])) == 0
    with pytest.raises(AttributeError):
        s.dates = ()
    for bad in ([Date(2020, 1, 1), "2020-01-01"], 5, None):
        with pytest.raises(TypeError):
            Schedule(bad)


def test_schedules_slice_gives_base_type(schedules):
    class Tagged(Schedules):
        pass

    for source in (Schedules(schedules), Tagged(schedules)):
        part = source[::-2]
        assert type(part) is Schedules
        assert list(part) == [schedules[2], schedules[0]]
        assert len(source[5:]) == 0


def test_schedules_rejects_non_schedules(dates, schedules):
    for bad in ([schedules[0], dates[0]], [None], 3):
        with pytest.raises(TypeError):
            Schedules(bad)
    assert len(Schedules([])) == 0


def test_schedules_subclass_with_state_and_cycles(schedules):
    class Book(Schedules):
        def __init__(self, items, owner=None):
            super().__init__(items)
            self.owner = owner
            self.me = self  # refers back to itself

    book = Book(schedules, owner="desk")
    assert len(book) == 3 and book[-1] is schedules[-1] and book.owner == "desk"
    assert len(Book.__new__(Book)) == 0  # usable before __init__ ran
    ref = weakref.ref(book)
    del book
    gc.collect()
    assert ref() is None


def test_schedules_are_set_once(schedules):
    made = Schedules(schedules)
    with pytest.raises(TypeError, match="immutable"):
        made.__init__(schedules[:1])
    assert list(made) == schedules

    class Book(Schedules):
        def __init__(self, items, owner=None):
            super().__init__(items)
            self.owner = owner

    book = Book(schedules, owner="desk")
    for again in (lambda: book.__init__(schedules[:1]), lambda: Schedules.__init__(book, schedules[:1])):
        with pytest.raises(TypeError, match="immutable"):
            again()
    assert len(book) == 3
    for source in (Schedules.generate(["2020-01-01"], ["2021-01-01"], 6), made[1:]):  # made without __init__
        with pytest.raises(TypeError, match="immutable"):
            source.__init__(schedules)


def test_schedules_under_a_collection_cannot_be_swapped():
    import numpy as np

    from corvane.portfolio.instruments.bonds import FixedRateBonds

    five = Schedules.generate(np.full(5, np.datetime64("2020-01-15")), np.full(5, np.datetime64("2025-01-15")), 12)
    ten = Schedules.generate(np.full(10, np.datetime64("2020-01-15")), np.full(10, np.datetime64("2030-01-15")), 12)
    bonds = FixedRateBonds(np.full(5, 2), np.full(5, 100.0), five, np.full(5, 0.05), DayCounter())
    with pytest.raises(TypeError, match="immutable"):
        five.__init__(ten)
    assert len(bonds) == len(list(bonds)) == 5
    assert all(b.schedule.dates[-1] == Date(2025, 1, 15) for b in bonds)


# ---- FixedRateBond -----------------------------------------------------------

TERMS = (
    "settlement_days", "face_amount", "schedule", "coupons",
    "accrual_day_counter", "payment_convention", "redemption", "issue_date",
)


def test_fixed_rate_bond_keeps_arguments_as_given(dates):
    args = (2, 100.0, Schedule(dates), [0.05], DayCounter(),
            BusinessDayConvention.Following, 100.0, Date(2020, 1, 1))
    for bond in (FixedRateBond(*args), FixedRateBond.__new__(FixedRateBond, *args)):
        assert [getattr(bond, name) for name in TERMS] == list(args)
        assert all(getattr(bond, name) is arg for name, arg in zip(TERMS, args))
        assert isinstance(bond, Bond)
        assert repr(bond).startswith("FixedRateBond(")
        with pytest.raises(AttributeError):
            bond.coupons = None


@pytest.mark.parametrize("count", [0, 1, 7, 9])
def test_fixed_rate_bond_wrong_argument_count(count):
    with pytest.raises(TypeError):
        FixedRateBond(*range(count))


def test_fixed_rate_bond_refuses_keywords():
    with pytest.raises(TypeError):
        FixedRateBond(*range(7), issue_date=7)
    with pytest.raises(TypeError):
        FixedRateBond(**dict(zip(TERMS, range(8))))


class Box:
    def __repr__(self):
        return f"Box({self.item!r})"


def test_fixed_rate_bond_cycles_are_collected():
    box = Box()
    bond = FixedRateBond(0, box, *range(6))
    box.item = bond
    assert gc.is_tracked(bond)
    assert "..." in repr(bond)  # the cycle does not recurse forever
    ref = weakref.ref(box)
    del bond, box
    gc.collect()
    assert ref() is None


def test_fixed_rate_bond_subclass_runs_its_init():
    class Tagged(FixedRateBond):
        def __init__(self, *args):
            self.tag = args[0]

    bond = Tagged(*range(8))
    assert bond.tag == 0 and bond.issue_date == 7


# ---- BusinessDayConvention ---------------------------------------------------


def test_business_day_convention_values():
    assert [(c.name, int(c)) for c in BusinessDayConvention] == [
        ("Following", 0), ("ModifiedFollowing", 1), ("Preceding", 2),
        ("ModifiedPreceding", 3), ("Unadjusted", 4),
        ("HalfMonthModifiedFollowing", 5), ("Nearest", 6),
    ]


# ---- bad input never crashes ------------------------------------------------

JUNK = [None, -1, 0, 10**40, 1.5, float("nan"), "x", b"\0", [], {}, (), object(), Date(), Schedule([])]


@pytest.mark.parametrize(
    "type_", [Period, Date, DayCounter, Schedule, Observable, Observer,
              Instrument, Price, Bond, FixedRateBond, Schedules],
)
def test_junk_arguments_raise_or_construct(type_):
    for value in JUNK:
        for args in ((value,), (value, value), (value,) * 3, (value,) * 8):
            try:
                obj = type_(*args)
            except (TypeError, ValueError, OverflowError):
                continue
            repr(obj)
        try:
            type_(junk=value)
        except (TypeError, ValueError):
            pass


def test_fixed_rate_bond_refuses_to_pickle_rather_than_losing_state():
    with pytest.raises(TypeError):
        pickle.dumps(FixedRateBond(*range(8)))


def test_junk_operations_on_instances(dates, schedules):
    objects = [Date(2020, 1, 1), Date(), DayCounter(), Schedule(dates), Schedules(schedules),
               FixedRateBond(*range(8)), Period(1, 2)]
    for obj in objects:
        repr(obj)
        for value in JUNK:
            for op in (lambda: obj[value], lambda: obj == value, lambda: obj < value):
                try:
                    op()
                except (TypeError, IndexError, ValueError):
                    pass

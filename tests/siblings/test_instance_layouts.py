"""The stand-ins' instance sizes, their class hierarchy and the method tables
the module reads through their capsules."""

import ctypes

import pytest

from corvane.instrument import Instrument
from corvane.instruments.bond import Bond, Price
from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.observable import Observable, Observer
from corvane.portfolio.time.schedules import Schedules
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
        (Period, 32),
        (Date, 24),
        (DayCounter, 24),
        (Schedule, 152),
        (Observable, 24),
        (Observer, 80),
        (Instrument, 40),
        (Price, 32),
        (Bond, 40),
        (FixedRateBond, 40),
        (Schedules, 72),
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

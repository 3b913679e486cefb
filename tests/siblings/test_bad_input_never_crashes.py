"""Bad input never crashes a stand-in: junk arguments to every type and junk
operations on every kind of instance raise or give a result."""

import pytest

from corvane.instrument import Instrument
from corvane.instruments.bond import Bond, Price
from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.observable import Observable, Observer
from corvane.portfolio.time.schedules import Schedules
from corvane.time.date import Date, Period
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule


JUNK = [None, -1, 0, 10**40, 1.5, float("nan"), "x", b"\0", [], {}, (), object(), Date(), Schedule([])]


@pytest.mark.parametrize(
    "type_",
    [Period, Date, DayCounter, Schedule, Observable, Observer, Instrument, Price, Bond, FixedRateBond, Schedules],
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


def test_junk_operations_on_instances():
    dates = [Date(2020, 1, 1), Date(2020, 7, 1), Date(2021, 1, 1)]
    schedules = [Schedule([Date(2020 + i, 1, 1)]) for i in range(3)]
    objects = [
        Date(2020, 1, 1),
        Date(),
        DayCounter(),
        Schedule(dates),
        Schedules(schedules),
        FixedRateBond(*range(8)),
        Period(1, 2),
    ]
    for obj in objects:
        repr(obj)
        for value in JUNK:
            for op in (lambda: obj[value], lambda: obj == value, lambda: obj < value):
                try:
                    op()
                except (TypeError, IndexError, ValueError):
                    pass

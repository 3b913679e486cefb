"""Schedule and Schedules: keys, slices, the types they take, and a Schedules
that is set once."""

import gc
import weakref

import pytest

from corvane.portfolio.time.schedules import Schedules
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule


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
        (3, IndexError),
        (-4, IndexError),
        (10**30, IndexError),
        (-(10**30), IndexError),
        (1.0, TypeError),
        ("0", TypeError),
        (None, TypeError),
        ((0,), TypeError),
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

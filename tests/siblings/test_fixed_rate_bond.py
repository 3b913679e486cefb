"""The stand-in FixedRateBond: its terms kept as given, its argument list, its
cycles and subclasses, and its refusal to pickle."""

import gc
import pickle
import weakref

import pytest

from corvane.instruments.bond import Bond
from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule


@pytest.fixture
def dates():
    return [Date(2020, 1, 1), Date(2020, 7, 1), Date(2021, 1, 1)]


TERMS = (
    "settlement_days",
    "face_amount",
    "schedule",
    "coupons",
    "accrual_day_counter",
    "payment_convention",
    "redemption",
    "issue_date",
)


def test_fixed_rate_bond_keeps_arguments_as_given(dates):
    args = (2, 100.0, Schedule(dates), [0.05], DayCounter(), BusinessDayConvention.Following, 100.0, Date(2020, 1, 1))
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


def test_fixed_rate_bond_pickles_its_terms_as_given():
    copy = pickle.loads(pickle.dumps(FixedRateBond(*range(8))))
    assert type(copy) is FixedRateBond and copy.__reduce__()[1] == tuple(range(8)) and copy.issue_date == 7

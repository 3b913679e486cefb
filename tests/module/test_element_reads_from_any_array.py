"""Direct reads of array elements give what the general path gives.

Element access reads an element straight from an array's memory when the
stored array is exactly numpy.ndarray with the stored dtype in native byte
order; an ndarray subclass, another dtype or byte order, a key that is not
an exact int, or a substituted ``np`` take the general path through NumPy.
Each test builds the same data both ways and compares what comes out.
"""

from __future__ import annotations

import enum
import math

import numpy as np
import pytest

from helpers import ENTRIES, NumpySubstitute, arguments, entry_lines, make_schedules, module_numpy, subclasses_kept
from corvane.portfolio.instruments import bonds as bonds_module
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.time.daycounter import DayCounter


class Subclass(np.ndarray):
    """Arrays of this type always take the general path."""


def both_ways(**arguments):
    """The same collection built as shipped (direct reads) and with every
    array an ndarray subclass (general path)."""
    direct = FixedRateBonds(**arguments)
    general_arguments = {
        name: (value.view(Subclass) if isinstance(value, np.ndarray) else value) for name, value in arguments.items()
    }
    n = len(arguments["schedules"])
    redemptions = arguments.get("redemptions", 100.0)
    general_arguments["redemptions"] = (
        np.broadcast_to(np.asarray(redemptions, dtype=np.float64), (n,)).copy().view(Subclass)
    )
    with module_numpy(subclasses_kept()):
        general = FixedRateBonds(**general_arguments)
    assert type(general.settlement_days) is Subclass and type(direct.settlement_days) is np.ndarray
    return direct, general


def same_float(a, b):
    return type(a) is type(b) is float and (a == b or (math.isnan(a) and math.isnan(b)))


def assert_same_bond(a, b):
    assert type(a.settlement_days) is type(b.settlement_days) is int
    assert a.settlement_days == b.settlement_days
    assert same_float(a.face_amount, b.face_amount)
    assert a.schedule is b.schedule
    assert type(a.coupons) is type(b.coupons) is list
    assert len(a.coupons) == len(b.coupons) and all(map(same_float, a.coupons, b.coupons))
    assert a.accrual_day_counter is b.accrual_day_counter
    assert a.payment_convention is b.payment_convention
    assert same_float(a.redemption, b.redemption)
    assert type(a.issue_date) is type(b.issue_date)
    assert a.issue_date.serial_number == b.issue_date.serial_number


def outcome(bonds, key):
    """The bond, or the exception's type, message and module entries."""
    try:
        return bonds[key]
    except Exception as exc:  # noqa: BLE001 - compared below
        return (type(exc), str(exc), entry_lines(exc))


def assert_same_outcome(direct, general, key):
    a, b = outcome(direct, key), outcome(general, key)
    if isinstance(a, tuple) or isinstance(b, tuple):
        assert a == b
    else:
        assert_same_bond(a, b)


N = 6
NAN = float("nan")


@pytest.fixture
def schedules():
    return make_schedules(N)


def arrays_2d():
    return np.array(
        [
            [0.05, 0.06, NAN],
            [0.05, NAN, 0.06],
            [NAN, 0.05, 0.06],
            [NAN, NAN, NAN],
            [0.01, 0.02, 0.03],
            [-0.0, 1e300, 5e-324],
        ]
    )


def issue_days():
    return np.array(["1970-01-01", "NaT", "2024-02-29", "1969-12-31", "1901-01-01", "2199-12-31"], dtype="M8[D]")


@pytest.mark.parametrize(
    "coupons",
    [
        np.array([0.05, NAN, -0.0, 1e-300, 0.07, 0.08]),
        arrays_2d(),
        np.empty((N, 0)),
        arrays_2d()[:, ::-1],
        np.where(np.arange(N * 70).reshape(N, 70) % 3 == 1, NAN, np.linspace(0.01, 0.09, N * 70).reshape(N, 70)),
    ],
    ids=["1-D", "2-D", "2-D, no columns", "2-D, strided", "2-D, long rows"],
)
@pytest.mark.parametrize("with_dates", [False, True], ids=["no dates", "dates"])
def test_every_position_gives_the_same_bond(schedules, coupons, with_dates):
    direct, general = both_ways(
        settlement_days=np.array([0, 1, 2, 3, 4294967295, 7]),
        face_amounts=np.array([100.0, -1.0, NAN, 1e6, 0.5, -0.0]),
        schedules=schedules,
        coupons=coupons,
        accrual_day_counter=DayCounter(),
        payment_convention=6,
        redemptions=np.array([100.0, 99.5, -1.0, NAN, 0.0, 1e9]),
        issue_dates=issue_days() if with_dates else None,
    )
    for key in [*range(N), *range(-N, 0)]:
        assert_same_outcome(direct, general, key)


def plain_arguments(schedules, **overrides):
    """N bonds with 1-D coupons and no day counter; keywords override."""
    plain = dict(settlement_days=np.arange(N), face_amounts=np.ones(N), schedules=schedules, accrual_day_counter=None)
    return arguments(N, **(plain | overrides))


@pytest.mark.parametrize(
    "settlement_days",
    [[-1, 0, 0, 0, 0, 0], [2**32, 0, 0, 0, 0, 0], [-(2**63), 0, 0, 0, 0, 0]],
    ids=["negative", "too large", "smallest int64"],
)
def test_bad_settlement_days_fail_the_same_way(schedules, settlement_days):
    direct, general = both_ways(**plain_arguments(schedules, settlement_days=np.array(settlement_days)))
    assert_same_outcome(direct, general, 0)
    assert outcome(direct, 0)[2] == [ENTRIES.getitem.settlement_days]


class Position(enum.IntEnum):
    second = 1


@pytest.mark.parametrize("key", [N, -N - 1, 2**62, -(2**62), 2**100, -(2**100), True, False, Position.second], ids=repr)
def test_keys_outside_the_direct_reads_give_the_same_outcome(schedules, key):
    direct, general = both_ways(**plain_arguments(schedules, coupons=arrays_2d(), issue_dates=issue_days()))
    assert_same_outcome(direct, general, key)


def test_day_counts_quantlib_refuses_fail_the_same_way(schedules):
    days = np.array([0, 2**40, -(2**40), 2**63 - 1, -(2**63) + 1, 2958465 - 25569 + 1], dtype="M8[D]")
    direct, general = both_ways(**plain_arguments(schedules, issue_dates=days))
    for key in range(N):
        assert_same_outcome(direct, general, key)


def test_arrays_of_other_byte_order_or_dtype_are_read_through_numpy(schedules):
    """A substituted np can store arrays that are not of the stored dtype in
    native byte order; their elements still come out as NumPy gives them."""

    def swapped_bytes(value, dtype=None):
        array = np.asarray(value, dtype=dtype)
        if array.dtype.kind == "M":
            return array.astype("datetime64[s]")  # another unit
        return array.astype(array.dtype.newbyteorder(">"))

    values = plain_arguments(
        schedules, face_amounts=np.linspace(1.0, 2.0, N), coupons=arrays_2d(), issue_dates=np.zeros(N, dtype="M8[D]")
    )
    with module_numpy(NumpySubstitute(replace={"asarray": swapped_bytes})):
        swapped = FixedRateBonds(**values)
    assert swapped.face_amounts.dtype.byteorder == ">"
    plain = FixedRateBonds(**values)
    for i in range(N):
        a, b = swapped[i], plain[i]
        assert a.settlement_days == b.settlement_days and a.face_amount == b.face_amount
        assert a.coupons == b.coupons
    # datetime64[s] read through its "i8" view: the seconds, not the days.
    assert swapped[0].issue_date.serial_number == 25569


def test_a_substituted_isnan_is_honoured(schedules):
    calls = []

    def isnan(value):
        calls.append(value)
        return False  # keeps NaN in the list

    bonds = FixedRateBonds(**plain_arguments(schedules, coupons=arrays_2d()))
    with module_numpy(NumpySubstitute(replace={"isnan": isnan})):
        bond = bonds[0]
    assert len(calls) == 3
    assert bond.coupons[:2] == [0.05, 0.06] and math.isnan(bond.coupons[2])
    assert bonds[0].coupons == [0.05, 0.06]  # NumPy's isnan again


def test_a_replaced_isnan_on_numpy_itself_is_honoured(schedules, monkeypatch):
    bonds = FixedRateBonds(**plain_arguments(schedules, coupons=arrays_2d()))
    monkeypatch.setattr(np, "isnan", lambda value: value > 0.055)
    coupons = bonds[0].coupons  # 0.06 is dropped, NaN kept
    assert coupons[0] == 0.05 and math.isnan(coupons[1]) and len(coupons) == 2


def test_a_missing_np_fails_only_when_a_row_has_entries(schedules):
    empty_rows = FixedRateBonds(**plain_arguments(schedules, coupons=np.empty((N, 0))))
    full_rows = FixedRateBonds(**plain_arguments(schedules, coupons=arrays_2d()))
    saved = bonds_module.np
    del bonds_module.np
    try:
        assert empty_rows[0].coupons == []
        with pytest.raises(NameError, match="name 'np' is not defined") as caught:
            full_rows[0]
        assert entry_lines(caught.value) == [ENTRIES.getitem.coupon_row_entries]
    finally:
        bonds_module.np = saved


def test_shorter_arrays_of_a_slice_are_refused_by_numpy(schedules):
    """A collection made by slicing is not checked, so an array can be
    shorter than the schedules; NumPy's own IndexError stands."""

    class LongerSchedules(type(schedules)):
        def __getitem__(self, key):
            result = super().__getitem__(key)
            return type(self)(list(result) + [result[0]]) if isinstance(key, slice) else result

    bonds = FixedRateBonds(**plain_arguments(LongerSchedules(list(schedules))))
    part = bonds[0:2]
    assert len(part) == 3
    with pytest.raises(IndexError, match="index 2 is out of bounds"):
        part[2]

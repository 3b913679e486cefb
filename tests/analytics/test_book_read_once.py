"""The kernel's Book of a collection: made at the first bulk call and kept
for the next ones, made again when the collection is re-initialised, never
served for another state, and released with the collection. Values the bond
checks when it is built are checked again at every call."""

from __future__ import annotations

import gc
import weakref

import numpy as np
import pytest

from bonds_book import _kernel
from bonds_book import analytics as ba
from corvane.compounding import Compounding
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

QUOTE = dict(
    day_counter=DayCounter("Actual/365 (Fixed)"), compounding=Compounding.Compounded, frequency=Frequency.Semiannual
)
SETTLEMENT = np.datetime64("2026-03-17", "D")


def arguments(seed: int, n: int, issue: bool = False) -> dict:
    rng = np.random.default_rng(seed)
    start = np.datetime64("2020-01-01", "D") + rng.integers(0, 2000, n).astype("timedelta64[D]")
    end = start + (rng.integers(2, 20, n) * 365 + 200).astype("timedelta64[D]")
    given = dict(
        settlement_days=np.full(n, 2),
        face_amounts=rng.uniform(100.0, 1e4, n),
        schedules=Schedules.generate(start, end, rng.choice([3, 6, 12], n), "TARGET"),
        coupons=rng.uniform(0.0, 0.08, n),
        accrual_day_counter=DayCounter("30/360"),
    )
    if issue:
        given["issue_dates"] = start
    return given


def per_bond_prices(bonds: FixedRateBonds) -> np.ndarray:
    """Each bond's own clean price: the answer the bulk call must give."""
    settlement = Date(2026, 3, 17)
    out = np.full(len(bonds), np.nan)
    for i in range(len(bonds)):
        try:
            out[i] = bonds[i].clean_price(0.035, settlement, **QUOTE)
        except Exception:
            pass
    return out


def bulk_prices(bonds: FixedRateBonds) -> np.ndarray:
    return ba.clean_prices(bonds, 0.035, SETTLEMENT, **QUOTE)


def test_later_calls_reuse_the_first_calls_book():
    bonds = FixedRateBonds(**arguments(1, 50, issue=True))
    first = ba._book(bonds).arrays
    held = bonds.redemptions  # a caller's reference to a field changes nothing
    bulk_prices(bonds)
    ba.accrued_amounts(bonds, SETTLEMENT)
    assert ba._book(bonds).arrays is first
    del held
    assert ba._book(bonds, 4).arrays is first


@pytest.mark.parametrize("held", [False, True], ids=["fields dropped", "old fields held"])
@pytest.mark.parametrize("size", [40, 25], ids=["same length", "other length"])
def test_a_reinitialised_collection_is_read_again(size, held):
    """Re-initialised with other arrays, the collection answers for them,
    bit for bit as its bonds do, and the old book is released, also while a
    caller still holds the old fields."""
    bonds = FixedRateBonds(**arguments(2, 40))
    old = weakref.ref(ba._book(bonds).arrays)
    before = bulk_prices(bonds)
    kept = (bonds.redemptions, bonds.face_amounts) if held else ()
    bonds.__init__(**arguments(3, size))
    after = bulk_prices(bonds)
    gc.collect()
    assert old() is None and len(kept) == 2 * held
    wanted = per_bond_prices(bonds)
    assert np.isfinite(wanted).sum() > size // 2
    assert after.tobytes() == wanted.tobytes()
    assert len(after) != len(before) or not np.array_equal(after, before)


def test_a_collection_dropped_releases_its_book():
    bonds = FixedRateBonds(**arguments(4, 30))
    book = weakref.ref(ba._book(bonds).arrays)
    faces = weakref.ref(bonds.redemptions)
    del bonds
    gc.collect()
    assert book() is None and faces() is None


def test_a_collection_at_a_freed_ones_address_is_read_afresh():
    """Collections made and dropped over and over take each other's
    addresses: each answers for its own arrays."""
    for seed in range(12):
        bonds = FixedRateBonds(**arguments(10 + seed, 20 + seed % 3))
        assert bulk_prices(bonds).tobytes() == per_bond_prices(bonds).tobytes()
        del bonds


WRITES = {
    "settlement days below 0": ("settlement_days", -1),
    "settlement days beyond a Natural": ("settlement_days", 2**33),
    "issue date before 1901": ("issue_dates", np.datetime64("1899-12-01", "D")),
}


@pytest.mark.parametrize("field,value", WRITES.values(), ids=WRITES.keys())
def test_a_value_written_in_place_after_the_first_call_is_seen(field, value):
    """The bond refuses to build on the value written in place; the next bulk
    call does not answer it from the book it kept."""
    given = arguments(5, 30, issue=True)
    bonds = FixedRateBonds(**given)
    book = ba._book(bonds).arrays
    _, before = ba.clean_prices(bonds, 0.035, SETTLEMENT, failures=True, **QUOTE)
    assert 7 not in [f.position for f in before]
    getattr(bonds, field)[7] = value
    with pytest.raises(Exception) as refused:
        bonds[7]
    prices, failures = ba.clean_prices(bonds, 0.035, SETTLEMENT, failures=True, **QUOTE)
    assert ba._book(bonds).arrays is book
    assert np.isnan(prices[7]) and sorted(f.position for f in failures) == sorted([7, *(f.position for f in before)])
    assert [f.reason for f in failures if f.position == 7] == [str(refused.value)]
    others = np.arange(30) != 7
    assert prices[others].tobytes() == per_bond_prices(bonds)[others].tobytes()


def test_a_field_the_kernel_reads_as_a_copy_is_read_at_every_call():
    """Face amounts in every other place of a larger array: the kernel reads
    a copy, so the book is not kept, and a write to the array is seen."""
    given = arguments(6, 30)
    wide = np.repeat(given["face_amounts"], 2)
    given["face_amounts"] = wide[::2]
    bonds = FixedRateBonds(**given)
    first = bulk_prices(bonds)
    wide[::2] *= 3.0
    assert bulk_prices(bonds).tobytes() == per_bond_prices(bonds).tobytes()
    assert not np.array_equal(first, bulk_prices(bonds))


def test_the_kernels_constants_are_the_python_sides():
    assert {name: DayCounter(name).name for name in _kernel.DAY_COUNTERS} == {n: n for n in _kernel.DAY_COUNTERS}
    assert ba._DAY_COUNTERS == _kernel.DAY_COUNTERS and len(set(_kernel.DAY_COUNTERS.values())) == 4
    statuses = (_kernel.ANSWERED, _kernel.ASK_THE_BOND, _kernel.BAD_SETTLEMENT, _kernel.NOT_TRADABLE)
    assert len(set(statuses)) == 4
    # QuantLib's first and last dates, and 1970-01-01, as its serials.
    assert (Date(1901, 1, 1).serial_number, Date(2199, 12, 31).serial_number, Date(1970, 1, 1).serial_number) == (
        _kernel.FIRST_SERIAL,
        _kernel.LAST_SERIAL,
        _kernel.EPOCH_SERIAL,
    )
    assert _kernel.NATURAL_MAX == 2**32 - 1

"""Several threads on one collection while it is re-constructed.

Readers index, slice and iterate a shared collection while a writer keeps
re-constructing it with arrays of other lengths and dtypes (1-D and 2-D
coupons, with and without issue dates) and another thread runs the garbage
collector over cycles that hold collections and their slices. A very short
switch interval makes the interpreter change threads inside the element
and slice paths, between the range check and the array reads. Every bond
must be a well-formed FixedRateBond; the only failures allowed are the
IndexErrors of a length that changed under the reader.
"""

from __future__ import annotations

import gc
import re
import sys
import threading
import time

import numpy as np
import pytest
import helpers
from helpers import make_schedules

from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.portfolio.instruments import bonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule

# How long the threads run; the test asserts nothing about time.
RUN_SECONDS = 2.0

# A length that changed between the range check and a read: the module's
# own range error, the schedules' one, or NumPy's for an array that is
# shorter than the index that passed the check.
LENGTH_CHANGED = re.compile(
    r"index -?\d+ out of range for FixedRateBonds of length \d+"
    r"|Schedules index out of range"
    r"|index -?\d+ is out of bounds for axis 0 with size \d+"
)


class PythonSchedules(Schedules):
    """Schedules whose length and items run Python code, where the
    interpreter may switch threads in the middle of an element access."""

    def __len__(self):
        time.sleep(0)  # gives up the interpreter lock
        return super().__len__()

    def __getitem__(self, key):
        time.sleep(0)
        return super().__getitem__(key)


DAY_COUNTERS = [DayCounter("Actual/360"), DayCounter("30/360"), None]


def variants():
    """Argument sets of several lengths, dtypes, coupon shapes and issue dates."""
    result = []
    for k, n in enumerate([0, 1, 2, 3, 5, 8]):
        two_dimensional = k % 2 == 1
        arguments = helpers.arguments(
            n,
            settlement_days=(np.arange(n) % 4).astype([np.int64, np.int32, np.uint8, np.float64][k % 4]),
            face_amounts=np.linspace(100.0, 200.0, n).astype([np.float64, np.float32][k % 2]),
            schedules=make_schedules(n, PythonSchedules if k % 2 else Schedules),
            coupons=np.where(np.arange(3) < 2, 0.05, np.nan) * np.ones((n, 3)) if two_dimensional else np.full(n, 0.04),
            accrual_day_counter=DAY_COUNTERS[k % 3],
            payment_convention=list(BusinessDayConvention)[k % 7],
            redemptions=np.full(n, 99.0) if k % 3 == 0 else 100.0,
        )
        if k % 3 != 1:
            arguments["issue_dates"] = np.datetime64("2021-03-01") + np.arange(n).astype("timedelta64[D]")
        result.append(arguments)
        # The same data through non-contiguous and big-endian arrays.
        strided = dict(arguments)
        strided["settlement_days"] = np.repeat(arguments["settlement_days"].astype(">i8"), 2)[::2]
        strided["face_amounts"] = np.repeat(arguments["face_amounts"], 2)[::-2]
        strided["schedules"] = make_schedules(n, Schedules if k % 2 else PythonSchedules)
        result.append(strided)
    return result


def check_bond(bond):
    assert type(bond) is FixedRateBond
    assert type(bond.settlement_days) is int and 0 <= bond.settlement_days <= 3
    assert type(bond.face_amount) is float and 100.0 <= bond.face_amount <= 200.0
    assert type(bond.schedule) is Schedule
    assert type(bond.coupons) is list and bond.coupons and all(type(c) is float for c in bond.coupons)
    assert bond.accrual_day_counter in DAY_COUNTERS
    assert type(bond.payment_convention) is BusinessDayConvention
    assert type(bond.redemption) is float and bond.redemption in (99.0, 100.0)
    assert type(bond.issue_date) is Date


class Stress:
    """Runs the threads and records every unexpected outcome."""

    def __init__(self):
        self.collection = bonds.FixedRateBonds(**variants()[4])
        self.stop = threading.Event()
        self.unexpected: list[BaseException] = []
        self.bonds_seen = 0
        self.length_errors = 0
        self.lock = threading.Lock()

    def guarded(self, body):
        def run():
            while not self.stop.is_set():
                try:
                    body()
                except IndexError as error:
                    self.length_changed(error)
                except BaseException as error:  # noqa: BLE001 - recorded and re-raised by the test
                    self.fail(error)

        return run

    def length_changed(self, error):
        if not LENGTH_CHANGED.fullmatch(str(error)):
            self.fail(error)
        with self.lock:
            self.length_errors += 1

    def fail(self, error):
        with self.lock:
            self.unexpected.append(error)
        self.stop.set()

    def seen(self, count):
        with self.lock:
            self.bonds_seen += count

    def index(self):
        for i in range(-4, 9):
            try:
                bond = self.collection[i]
            except IndexError as error:
                self.length_changed(error)
            else:
                check_bond(bond)
                self.seen(1)

    def slice(self):
        part = self.collection[1::2]
        assert type(part) is bonds.FixedRateBonds
        for i in range(len(part)):
            check_bond(part[i])
            self.seen(1)

    def iterate(self):
        count = 0
        for bond in self.collection:
            check_bond(bond)
            count += 1
        assert count <= 8
        self.seen(count)

    def reconstruct(self):
        for arguments in variants():
            self.collection.__init__(**arguments)
            # Garbage: a cycle through a collection and a slice of the shared one.
            cycle = [bonds.FixedRateBonds(**arguments), self.collection[:]]
            cycle.append(cycle)

    def collect(self):
        gc.collect()
        repr(self.collection)


@pytest.fixture
def fast_switching():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def test_readers_survive_reconstruction_and_collection(fast_switching):
    stress = Stress()
    bodies = [stress.index, stress.index, stress.slice, stress.iterate, stress.reconstruct, stress.collect]
    threads = [threading.Thread(target=stress.guarded(body), daemon=True) for body in bodies]
    for thread in threads:
        thread.start()
    stress.stop.wait(RUN_SECONDS)
    stress.stop.set()
    for thread in threads:
        thread.join()

    if stress.unexpected:
        raise stress.unexpected[0]
    assert stress.bonds_seen > 0
    # The collection is whole afterwards: every bond of its last state.
    final = stress.collection
    assert len(final) == len(final.settlement_days)
    for bond in final:
        check_bond(bond)

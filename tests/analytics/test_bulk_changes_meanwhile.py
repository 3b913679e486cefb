"""A bulk call while another Python thread changes the collection: one that
writes the face amounts in place, or one that re-initialises the collection
with other arrays. Each bond's answer comes from one state of its values,
and each call answers for one state of the collection, with no internal
error. `make test-tsan` runs this file under ThreadSanitizer."""

from __future__ import annotations

import sys
import threading

import numpy as np
import pytest

from corvane.compounding import Compounding
from bonds_book import analytics as ba
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

QUOTE = dict(
    day_counter=DayCounter("Actual/365 (Fixed)"), compounding=Compounding.Compounded, frequency=Frequency.Semiannual
)
SETTLEMENT = np.datetime64("2026-03-17", "D")


def arguments(seed: int, n: int) -> dict:
    """A collection's arguments: bonds of 2 to 20 years from 2020 to 2025."""
    rng = np.random.default_rng(seed)
    start = np.datetime64("2020-01-01", "D") + rng.integers(0, 2000, n).astype("timedelta64[D]")
    end = start + (rng.integers(2, 20, n) * 365 + 200).astype("timedelta64[D]")
    return dict(
        settlement_days=np.full(n, 2),
        face_amounts=rng.uniform(100.0, 1e4, n),
        schedules=Schedules.generate(start, end, rng.choice([3, 6, 12], n), "TARGET"),
        coupons=rng.uniform(0.0, 0.08, n),
        accrual_day_counter=DayCounter("30/360"),
    )


class Meanwhile:
    """Runs `change` over and over on a thread of its own while in the block."""

    def __init__(self, change) -> None:
        self.change, self.stop, self.rounds = change, threading.Event(), 0
        self.thread = threading.Thread(target=self.run)

    def run(self) -> None:
        while not self.stop.is_set():
            self.change(self.rounds)
            self.rounds += 1

    def __enter__(self) -> Meanwhile:
        self.thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self.stop.set()
        self.thread.join()


def same_bits(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    """Per element: the same value, NaN as NaN."""
    return (a == b) | (np.isnan(a) & np.isnan(b))


FACE_CALLS = {
    "clean_prices": lambda b: ba.clean_prices(b, 0.035, SETTLEMENT, threads=4, **QUOTE),
    "dirty_prices": lambda b: ba.dirty_prices(b, 0.035, SETTLEMENT, threads=4, **QUOTE),
    "accrued_amounts": lambda b: ba.accrued_amounts(b, SETTLEMENT, threads=4),
    "bond_yields": lambda b: ba.bond_yields(b, 98.0, SETTLEMENT, threads=4, **QUOTE),
    "basis_point_values": lambda b: ba.basis_point_values(b, 0.035, SETTLEMENT, threads=4, **QUOTE),
}


@pytest.mark.parametrize("call", FACE_CALLS.values(), ids=FACE_CALLS.keys())
def test_every_answer_is_for_one_face_amount_of_its_bond(call):
    """The face amounts written in place, between amounts a thousand times
    apart: an answer scaled by one and built on the other is far off both."""
    given = arguments(3, 40_000)
    face = given["face_amounts"]
    states = [face.copy(), face * 1000.0]
    bonds = FixedRateBonds(**given)
    wanted = []
    for state in states:
        face[:] = state
        wanted.append(call(bonds))
    assert np.isfinite(wanted[0]).mean() > 0.9 and not same_bits(wanted[0], wanted[1]).all()
    mixed = 0

    def write(k: int) -> None:
        # As Python code writes, holding the interpreter lock: NumPy lets it
        # go while it copies more than a few hundred values.
        for at in range(0, len(face), 256):
            face[at : at + 256] = states[k % 2][at : at + 256]

    with Meanwhile(write) as writer:
        for _ in range(8):
            got = call(bonds)
            mixed += int((~(same_bits(got, wanted[0]) | same_bits(got, wanted[1]))).sum())
    assert writer.rounds > 0
    assert mixed == 0


def test_a_call_answers_for_one_state_of_a_collection_reinitialised_meanwhile():
    """Two states of other lengths, some bonds of each with a face amount the
    kernel leaves to the bond itself (NaN): the bonds asked are the state's
    too, and a call's values and failures are one state's."""
    states = [arguments(5, 300), arguments(6, 3000)]
    for k, state in enumerate(states):
        state["face_amounts"][k::7] = np.nan
    bonds = FixedRateBonds(**states[0])

    def call() -> tuple[np.ndarray, list[tuple[int, str]]]:
        prices, failures = ba.clean_prices(bonds, 0.035, SETTLEMENT, failures=True, threads=2, **QUOTE)
        return prices, [(f.position, f.reason) for f in failures]

    wanted = []
    for state in states:
        bonds.__init__(**state)
        wanted.append(call())
    assert all(len(reasons) > 0 for _, reasons in wanted)
    errors, mixed = [], 0
    # The interpreter lock changes hands every 10 us: between any two steps
    # of a call, the collection may have been re-initialised.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        with Meanwhile(lambda k: bonds.__init__(**states[k % 2])) as changer:
            for _ in range(40):
                try:
                    prices, reasons = call()
                except Exception as error:  # no call may fail: counted and shown
                    errors.append(repr(error))
                    continue
                k = 0 if len(prices) == len(wanted[0][0]) else 1
                mixed += not (same_bits(prices, wanted[k][0]).all() and reasons == wanted[k][1])
    finally:
        sys.setswitchinterval(interval)
    assert changer.rounds > 0
    assert (errors, mixed) == ([], 0)

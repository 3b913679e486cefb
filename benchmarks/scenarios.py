"""Scenarios in one call against one call per scenario, run by ``make bench``.

N = 1,000,000 bonds of the demo's portfolio, one settlement date, K = 50
scenarios: the yields shifted in parallel (quotes of shape (K, 1)) for clean
prices and durations, and K parallel z-spreads on a zero curve. Each
question is asked

- as one call of ``bonds_book.scenarios`` (a (K, N) answer, the book read
  once);
- as K calls of ``bonds_book.analytics``, one per scenario (each reading the
  book);
- as the per-bond questions, ``bonds[i].clean_price(...)`` and the others,
  on a sample of SAMPLE bonds at every scenario, scaled to N bonds.

on every thread this process may use, and the clean price on one thread too
(every question with ``--one-thread-all``; the per-bond questions have one
thread). Every scenario row is checked bit-identical to its separate call.
Each figure on every thread is the lower of two interleaved rounds (one
round on one thread); the run takes about two minutes.

    .venv/bin/python -P benchmarks/scenarios.py [--bonds N] [--scenarios K] [--sample S] [--one-thread-all]
"""

from __future__ import annotations

import argparse
import os
import pathlib
import sys
import time
from collections.abc import Callable
from typing import Any

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "examples")]

import demo  # noqa: E402
import report  # noqa: E402

from bonds_book import analytics as ba  # noqa: E402
from bonds_book import scenarios  # noqa: E402
from bonds_book.portfolio import portfolio_arrays  # noqa: E402
from corvane.compounding import Compounding  # noqa: E402
from corvane.termstructures.curves import ZeroCurve  # noqa: E402
from corvane.time.daycounter import DayCounter  # noqa: E402

QUOTE = dict(day_counter=demo.YIELD_DAY_COUNTER)
# Rounds on every thread, interleaved; each figure is the lowest.
ROUNDS = 2


def curve() -> ZeroCurve:
    dates = np.array(
        ["2027-12-18", "2029-12-18", "2031-12-18", "2036-12-18", "2046-12-18", "2056-12-18"], dtype="datetime64[D]"
    )
    rates = np.array([0.025, 0.029, 0.032, 0.036, 0.04, 0.041])
    return ZeroCurve(demo.SETTLEMENT, dates, rates, DayCounter("Actual/365 (Fixed)"), Compounding.Continuous)


class Question:
    """A question as one scenario call, K bulk calls and per-bond questions."""

    def __init__(
        self,
        name: str,
        one: Callable[[Any, int], Any],
        each: Callable[[Any, int], Any],
        bond: Callable[[Any, float], float],
    ) -> None:
        self.name, self.one, self.each, self.bond = name, one, each, bond


def questions(bonds: Any, shifts: np.ndarray) -> list[Question]:
    settle, zero = demo.SETTLEMENT, curve()
    yields = demo.FLAT_YIELD + shifts
    spreads = shifts + 0.01  # parallel z-spreads of 50 to 150 basis points
    return [
        Question(
            "clean price",
            lambda b, t: scenarios.clean_prices(b, yields, settle, threads=t, **QUOTE),
            lambda b, t: [ba.clean_prices(b, y, settle, threads=t, **QUOTE) for y in yields[:, 0]],
            lambda bond, s: bond.clean_price(demo.FLAT_YIELD + s, settle, **QUOTE),
        ),
        Question(
            "duration",
            lambda b, t: scenarios.durations(b, yields, settle, threads=t, **QUOTE),
            lambda b, t: [ba.durations(b, y, settle, threads=t, **QUOTE) for y in yields[:, 0]],
            lambda bond, s: bond.duration(demo.FLAT_YIELD + s, settle, **QUOTE),
        ),
        Question(
            "clean price on curve + z-spread",
            lambda b, t: scenarios.clean_prices_on_curve(b, zero, settle, z_spreads=spreads, threads=t),
            lambda b, t: [ba.clean_prices_on_curve(b, zero, settle, z_spreads=z, threads=t) for z in spreads[:, 0]],
            lambda bond, s: bond.clean_price_on_curve(zero, settle, z_spread=s + 0.01),
        ),
    ]


def timed(call: Callable[[], Any]) -> tuple[float, Any]:
    start = time.perf_counter()
    out = call()
    return time.perf_counter() - start, out


def per_bond_seconds(bonds: Any, question: Question, shifts: np.ndarray, sample: int, n: int) -> float:
    """The per-bond questions of `sample` bonds (spread over the book) at every
    scenario, scaled to the whole book."""
    positions = np.linspace(0, n - 1, sample).astype(np.int64)
    picked = [bonds[int(i)] for i in positions]
    start = time.perf_counter()
    for s in shifts[:, 0].tolist():
        for bond in picked:
            try:
                question.bond(bond, s)
            except RuntimeError:  # a matured bond: a failure is an answer too
                pass
    return (time.perf_counter() - start) * n / sample


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bonds", type=int, default=1_000_000)
    parser.add_argument("--scenarios", type=int, default=50)
    parser.add_argument("--sample", type=int, default=1_000)
    parser.add_argument("--one-thread-all", action="store_true", help="every question on one thread too")
    args = parser.parse_args()
    n, k = args.bonds, args.scenarios
    bonds, _ = demo.load(portfolio_arrays(n, seed=demo.SEED))
    ba.clean_prices(bonds, demo.FLAT_YIELD, demo.SETTLEMENT, **QUOTE)  # the schedules' dates, read once for all
    shifts = np.linspace(-0.005, 0.005, k)[:, None]
    all_threads = len(os.sched_getaffinity(0))
    rows = []
    for question in questions(bonds, shifts):
        per_bond = per_bond_seconds(bonds, question, shifts, args.sample, n)
        for threads in (1, all_threads):
            if threads == 1 and not args.one_thread_all and question.name != "clean price":
                continue
            ones, eaches = [], []
            for _ in range(1 if threads == 1 else ROUNDS):
                one, table = timed(lambda: question.one(bonds, threads))
                each, separate = timed(lambda: question.each(bonds, threads))
                identical = sum(
                    int((table[j].view(np.int64) == row.view(np.int64)).sum()) for j, row in enumerate(separate)
                )
                assert identical == table.size, (question.name, threads, identical, table.size)
                del table, separate
                ones.append(one)
                eaches.append(each)
            rows.append((question.name, threads, min(ones), min(eaches), per_bond, identical))
    note = (
        "Not pinned: the threads of a call run on any of the usable CPUs. On every thread, the lower of "
        f"{ROUNDS} interleaved rounds; on one thread, one round. The per-bond questions ask bonds built beforehand."
    )
    with report.section("scenarios", note):
        print(
            f"\n{k} scenarios of {n:,} bonds: one (K, N) call of bonds_book.scenarios against {k} calls of "
            f"bonds_book.analytics and against the per-bond questions ({args.sample:,} bonds at every scenario, "
            "scaled to the book); seconds, and ns per bond and scenario"
        )
        print(
            "| question | threads | one (K, N) call | K calls | K calls / one call | per-bond questions | "
            "per-bond / one call | bit-identical |"
        )
        print("|---|---|---|---|---|---|---|---|")
        for name, threads, one, each, per_bond, identical in rows:
            per = 1e9 / (n * k)
            print(
                f"| {name} | {threads} | {one:.2f} s ({one * per:,.1f} ns) | {each:.2f} s ({each * per:,.1f} ns) "
                f"| {each / one:.2f} | {per_bond:,.0f} s ({per_bond * per:,.0f} ns) | {per_bond / one:,.0f} "
                f"| {identical:,} of {n * k:,} |"
            )


if __name__ == "__main__":
    main()

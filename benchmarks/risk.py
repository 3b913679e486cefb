"""What a bond's risk questions and prices on a curve cost against its clean
price, run by ``make bench``.

The demo's book (examples/demo.py), its first N = 10,000 bonds, each already
asked once so that its QuantLib bond is built: what is timed is the question
alone, asked of every bond in turn with the demo's settlement date, at the
demo's flat yield for the questions at a yield and on a made-up
upward-sloping zero curve for the others. pyperf's JSON goes to
benchmarks/results/risk.json; extra arguments are pyperf's own.
"""

from __future__ import annotations

import functools
import os
import pathlib
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import pyperf  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "examples"))
sys.path.insert(0, str(HERE))

import demo  # noqa: E402
import report  # noqa: E402

from corvane.cashflows.duration import Duration  # noqa: E402
from corvane.compounding import Compounding  # noqa: E402
from corvane.portfolio.instruments.bonds import FixedRateBonds  # noqa: E402
from bonds_book.portfolio import portfolio_arrays  # noqa: E402
from corvane.portfolio.time.schedules import Schedules  # noqa: E402
from corvane.termstructures.curves import ZeroCurve  # noqa: E402
from corvane.time.date import Date  # noqa: E402
from corvane.time.daycounter import DayCounter  # noqa: E402
from corvane.time.frequency import Frequency  # noqa: E402

N = 10_000
SETTLEMENT = demo.SETTLEMENT
YIELD = demo.FLAT_YIELD
QUOTE = dict(day_counter=demo.YIELD_DAY_COUNTER, compounding=Compounding.Compounded, frequency=Frequency.Annual)
SPREAD = 0.005
RESULTS = HERE / "results" / "risk.json"


@functools.cache
def bonds() -> list:
    a = {name: value[:N] for name, value in portfolio_arrays(demo.N, seed=demo.SEED).items()}
    schedules = Schedules.generate(
        a["effective"], a["termination"], a["tenor_months"], demo.CALENDAR, convention=demo.CONVENTION
    )
    collection = FixedRateBonds(
        a["settlement_days"],
        a["face_amounts"],
        schedules,
        a["coupons"],
        DayCounter("30/360"),
        demo.CONVENTION,
        issue_dates=a["issue_dates"],
    )
    every = list(collection)
    for bond in every:
        bond.clean_price(YIELD, SETTLEMENT, **QUOTE)  # builds the QuantLib bond
    return every


@functools.cache
def curve() -> ZeroCurve:
    dates = np.array(
        ["2027-06-16", "2027-12-16", "2028-12-16", "2031-12-16", "2036-12-16", "2046-12-16"], dtype="datetime64[D]"
    )
    return ZeroCurve(Date(2026, 12, 16), dates, [0.028, 0.030, 0.032, 0.036, 0.040, 0.043])


@functools.cache
def spread_prices() -> list[float]:
    """Each bond's clean price on the curve at SPREAD, the price its z-spread is asked for."""
    return [bond.clean_price_on_curve(curve(), SETTLEMENT, z_spread=SPREAD) for bond in bonds()]


QUESTIONS = {
    "clean_price": lambda b, c, p: b.clean_price(YIELD, SETTLEMENT, **QUOTE),
    "duration (modified)": lambda b, c, p: b.duration(YIELD, SETTLEMENT, **QUOTE),
    "duration (Macaulay)": lambda b, c, p: b.duration(YIELD, SETTLEMENT, kind=Duration.Macaulay, **QUOTE),
    "convexity": lambda b, c, p: b.convexity(YIELD, SETTLEMENT, **QUOTE),
    "basis_point_value": lambda b, c, p: b.basis_point_value(YIELD, SETTLEMENT, **QUOTE),
    "clean_price_on_curve": lambda b, c, p: b.clean_price_on_curve(c, SETTLEMENT),
    "dirty_price_on_curve": lambda b, c, p: b.dirty_price_on_curve(c, SETTLEMENT),
    "clean_price_on_curve, z_spread": lambda b, c, p: b.clean_price_on_curve(c, SETTLEMENT, z_spread=SPREAD),
    "z_spread": lambda b, c, p: b.z_spread(p, c, SETTLEMENT),
}


def time_question(loops: int, name: str) -> float:
    ask, every, c, prices = QUESTIONS[name], bonds(), curve(), spread_prices()
    start = time.perf_counter()
    for _ in range(loops):
        for bond, price in zip(every, prices):
            ask(bond, c, price)
    return time.perf_counter() - start


def main() -> None:
    runner = pyperf.Runner(processes=2, values=3, warmups=1)
    results = {}
    for name in QUESTIONS:
        benchmark = runner.bench_time_func(name, time_question, name, inner_loops=N)
        if benchmark is not None:
            results[name] = benchmark
    if runner.args.worker or not results:
        return
    RESULTS.parent.mkdir(exist_ok=True)
    pyperf.BenchmarkSuite(list(results.values())).dump(str(RESULTS), replace=True)
    base = results["clean_price"].median()
    with report.section("risk", report.pyperf_note(runner)):
        print()
        print(f"Per bond, medians, N = {N:,} (the demo's book; yield questions at {YIELD:.0%} Actual/Actual annual):")
        print("| question | per bond | / clean_price |")
        print("|---|---|---|")
        for name, benchmark in results.items():
            print(f"| `{name}` | {benchmark.median() * 1e9:,.0f} ns | {benchmark.median() / base:.2f} |")
    print(f"\npyperf JSON: {RESULTS}")


if __name__ == "__main__":
    main()

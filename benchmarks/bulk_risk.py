"""The risk questions and the curve questions of the whole book, against a
bulk clean price, run by ``make bench``.

N = 1,000,000 bonds of the demo's portfolio, one settlement date, on one
thread and on every thread this process may use: bulk clean prices, then
durations, convexities, basis-point values, clean prices on a zero curve
(with and without a z-spread) and z-spreads from the clean prices. Each
figure is the median of ROUNDS interleaved rounds, in ns per bond, with its
ratio to the clean price on the same threads.

    .venv/bin/python -P benchmarks/bulk_risk.py [--rounds R] [--bonds N]
"""

from __future__ import annotations

import argparse
import os
import pathlib
import statistics
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "examples")]

import demo  # noqa: E402
import report  # noqa: E402

from corvane.compounding import Compounding  # noqa: E402
from bonds_book import analytics as ba  # noqa: E402
from bonds_book.portfolio import portfolio_arrays  # noqa: E402
from corvane.termstructures.curves import ZeroCurve  # noqa: E402
from corvane.time.daycounter import DayCounter  # noqa: E402

QUOTE = dict(day_counter=demo.YIELD_DAY_COUNTER)
# What each question may cost at most, in bulk clean prices.
BOUNDS = {
    "duration": 2,
    "convexity": 2,
    "basis_point_value": 2,
    "clean price on curve": 3,
    "clean price on curve + z-spread": 3,
    "z-spread": 20,
}


def curve() -> ZeroCurve:
    dates = np.array(
        ["2027-12-18", "2029-12-18", "2031-12-18", "2036-12-18", "2046-12-18", "2056-12-18"], dtype="datetime64[D]"
    )
    rates = np.array([0.025, 0.029, 0.032, 0.036, 0.04, 0.041])
    return ZeroCurve(demo.SETTLEMENT, dates, rates, DayCounter("Actual/365 (Fixed)"), Compounding.Continuous)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--bonds", type=int, default=1_000_000)
    args = parser.parse_args()
    n = args.bonds
    bonds, _ = demo.load(portfolio_arrays(n, seed=demo.SEED))
    settle, y, zero = demo.SETTLEMENT, demo.FLAT_YIELD, curve()
    clean = ba.clean_prices(bonds, y, settle, **QUOTE)
    questions = {
        "clean price": lambda t: ba.clean_prices(bonds, y, settle, threads=t, **QUOTE),
        "duration": lambda t: ba.durations(bonds, y, settle, threads=t, **QUOTE),
        "convexity": lambda t: ba.convexities(bonds, y, settle, threads=t, **QUOTE),
        "basis_point_value": lambda t: ba.basis_point_values(bonds, y, settle, threads=t, **QUOTE),
        "clean price on curve": lambda t: ba.clean_prices_on_curve(bonds, zero, settle, threads=t),
        "clean price on curve + z-spread": lambda t: ba.clean_prices_on_curve(
            bonds, zero, settle, z_spreads=0.004, threads=t
        ),
        "z-spread": lambda t: ba.z_spreads(bonds, clean, zero, settle, threads=t),
    }
    all_threads = len(os.sched_getaffinity(0))
    times: dict[tuple[str, int], list[float]] = {}
    for _ in range(args.rounds):
        for threads in (1, all_threads):
            for name, call in questions.items():
                start = time.perf_counter()
                out = call(threads)
                times.setdefault((name, threads), []).append(time.perf_counter() - start)
                assert np.isfinite(out).mean() > 0.9, name
    with report.section("bulk_risk", "Not pinned: the threads of a call run on any of the usable CPUs."):
        print(
            f"\nThe risk and curve questions of {n:,} bonds in bulk, ns per bond "
            f"(median of {args.rounds}), and the cost in bulk clean prices on as many threads"
        )
        print(f"| question | 1 thread | / clean price | {all_threads} threads | / clean price | bound |")
        print("|---|---|---|---|---|---|")
        failed = []
        for name in questions:
            row = f"| {name} |"
            for threads in (1, all_threads):
                ns = statistics.median(times[(name, threads)]) / n * 1e9
                base = statistics.median(times[("clean price", threads)]) / n * 1e9
                row += f" {ns:,.1f} ns | {ns / base:.2f} |"
                if name in BOUNDS and ns / base > BOUNDS[name]:
                    failed.append((name, threads, ns / base))
            print(row + (f" {BOUNDS[name]} |" if name in BOUNDS else " |"))
        if failed:
            print("\nOver the bound: " + ", ".join(f"{name} on {t} threads ({r:.2f}x)" for name, t, r in failed))


if __name__ == "__main__":
    main()

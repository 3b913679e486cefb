"""Schedules.generate on a book of N = 10^6 rows: nanoseconds a row on 1 and
8 threads, and the bytes a row the generated collection holds.

The book: effective dates spread over twenty years, terms of 2 to 30
years, semi-annual and quarterly tenors, TARGET, ModifiedFollowing,
Backward. Each timing is the best of a few rounds, taken after one round
that builds the calendar's tables. The memory is the resident size a fresh
process gains by generating the book (the input arrays made beforehand),
and, beside it, what the collection's columns take.

    .venv/bin/python -P benchmarks/generate.py [--rows N] [--rounds R]

prints a small markdown table, which ``make bench`` writes into
docs/performance.md.
"""

from __future__ import annotations

import argparse
import gc
import os
import pathlib
import subprocess
import sys
import time

import numpy as np

from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import report  # noqa: E402


def book(rows: int):
    rng = np.random.default_rng(7)
    start = np.datetime64("2005-01-03") + rng.integers(0, 7300, rows).astype("timedelta64[D]")
    years = rng.integers(2, 31, rows)
    end = (start.astype("datetime64[M]") + (12 * years).astype("timedelta64[M]")).astype("datetime64[D]") + (
        start - start.astype("datetime64[M]").astype("datetime64[D]")
    )
    months = rng.choice([3, 6, 6, 12], rows)
    return start, end, months


def generate(arrays, threads: int):
    return Schedules.generate(*arrays, "TARGET", convention=BusinessDayConvention.ModifiedFollowing, threads=threads)


def ns_per_row(arrays, threads: int, rounds: int) -> float:
    generate(arrays, threads)
    best = float("inf")
    for _ in range(rounds):
        gc.collect()
        began = time.perf_counter_ns()
        made = generate(arrays, threads)
        best = min(best, time.perf_counter_ns() - began)
        del made
    return best / len(arrays[0])


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def memory_child(rows: int) -> None:
    """In a fresh process: the resident bytes the generated book adds, and
    its columns' bytes."""
    arrays = book(rows)
    generate(book(2000), 1)  # the tables, made before the measure
    gc.collect()
    before = resident_bytes()
    made = generate(arrays, 1)
    gc.collect()
    after = resident_bytes()
    columns = sum(len(c) for c in made.date_columns())
    print(after - before, columns, len(made))


def memory(rows: int) -> tuple[float, float]:
    out = subprocess.run(
        [sys.executable, "-P", __file__, "--memory-child", "--rows", str(rows)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.split()
    resident, columns, n = (int(x) for x in out)
    return resident / n, columns / n


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--memory-child", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.memory_child:
        memory_child(options.rows)
        return
    arrays = book(options.rows)
    timings = {threads: ns_per_row(arrays, threads, options.rounds) for threads in (1, 8)}
    resident, columns = memory(options.rows)
    with report.section("generate"):
        table(options.rows, timings, resident, columns)


def table(rows: int, timings: dict[int, float], resident: float, columns: float) -> None:
    print(f"Schedules.generate, N = {rows:,} rows (TARGET, ModifiedFollowing, Backward)\n")
    print("| measure | value |")
    print("|---|---:|")
    print(f"| ns a row, 1 thread | {timings[1]:.0f} |")
    print(f"| ns a row, 8 threads | {timings[8]:.0f} |")
    print(f"| speed-up at 8 threads | {timings[1] / timings[8]:.1f} |")
    print(f"| resident bytes a row | {resident:.0f} |")
    print(f"| bytes a row of the columns | {columns:.0f} |")


if __name__ == "__main__":
    main()

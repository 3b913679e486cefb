"""The bulk calls against the tightest program that gives their bits, side by
side in one run, run by ``make bench``.

N = 1,000,000 bonds of the demo's portfolio (1-D coupons), at the demo's flat
yield for one settlement date: ``clean_prices``, ``accrued_amounts`` and
``bond_yields`` (from those clean prices) against
benchmarks/native/tight_portfolio.cpp, the same answers from flat arrays with
no library object in the loop, each on 1 thread and on 8 (as many as the
machine has). The program's answers are compared bit for bit with the calls'
first; rounds are interleaved (each call, then the program, per question and
thread count), and each figure is the median of ROUNDS rounds, per bond, in
ns. The program times its loop alone; the calls are timed as a caller sees
them, with a collection that has made its book already.

    .venv/bin/python -P benchmarks/limit.py [--rounds R] [--bonds N] [--no-report]
"""

from __future__ import annotations

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "examples")]

import bulk  # noqa: E402
import report  # noqa: E402

from bonds_book import analytics as ba  # noqa: E402

SOURCE = HERE / "native" / "tight_portfolio.cpp"
PROGRAM = bulk.RESULTS / "tight_portfolio"
QUESTIONS = ("clean", "accrued", "yield")
TARGETS = {"clean": 1.2, "accrued": 1.5, "yield": 1.2}
CALLS = {"clean": "clean_prices", "accrued": "accrued_amounts", "yield": "bond_yields"}


def program() -> pathlib.Path:
    if not PROGRAM.exists() or PROGRAM.stat().st_mtime < SOURCE.stat().st_mtime:
        bulk.RESULTS.mkdir(exist_ok=True)
        flags = subprocess.run(
            ["pkg-config", "--cflags", "--libs", "quantlib"], check=True, capture_output=True, text=True
        ).stdout.split()
        compiler = os.environ.get("CXX", "g++")
        command = [compiler, "-std=c++20", "-O3", "-DNDEBUG", "-pthread", "-o", str(PROGRAM), str(SOURCE), *flags]
        subprocess.run(command, check=True)
    return PROGRAM


def run(folder: pathlib.Path, question: str, threads: int, out: pathlib.Path | None = None) -> float:
    args = [str(PROGRAM), str(folder), question, str(threads), *([str(out)] if out else [])]
    return float(subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()[0])


def same_bits(a: np.ndarray, b: np.ndarray) -> int:
    """The answers of the same bits (NaN as NaN)."""
    return int(((a.view(np.int64) == b.view(np.int64)) | (np.isnan(a) & np.isnan(b))).sum())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--bonds", type=int, default=1_000_000)
    parser.add_argument("--no-report", action="store_true", help="print only; leave docs/performance.md alone")
    options = parser.parse_args()
    n = options.bonds
    thread_counts = sorted({1, min(8, len(os.sched_getaffinity(0)))})
    program()
    a = bulk.arrays(n, "1d-dates")
    schedules = bulk.generate(a)
    bonds = bulk.collection(a, schedules)
    folder = bulk.write_folder("tight", a, n, schedules)
    quote = dict(bulk.QUOTE)
    clean = ba.clean_prices(bonds, bulk.YIELD, bulk.SETTLEMENT, **quote)  # the book is made here
    calls = {
        "clean": lambda t: ba.clean_prices(bonds, bulk.YIELD, bulk.SETTLEMENT, threads=t, **quote),
        "accrued": lambda t: ba.accrued_amounts(bonds, bulk.SETTLEMENT, threads=t),
        "yield": lambda t: ba.bond_yields(bonds, clean, bulk.SETTLEMENT, threads=t, **quote),
    }
    identical = {}
    with tempfile.TemporaryDirectory() as scratch:
        for question in QUESTIONS:
            out = pathlib.Path(scratch) / f"{question}.f8"
            run(folder, question, thread_counts[-1], out)
            theirs = np.fromfile(out, dtype="<f8")
            ours = calls[question](thread_counts[-1])
            identical[question] = same_bits(ours, theirs)
    rows: dict[tuple[str, int, str], list[float]] = {}
    for round_ in range(options.rounds):
        print(f"round {round_ + 1} of {options.rounds}", file=sys.stderr)
        for question in QUESTIONS:
            for threads in thread_counts:
                start = time.perf_counter()
                calls[question](threads)
                rows.setdefault((question, threads, "call"), []).append((time.perf_counter() - start) / n * 1e9)
                rows.setdefault((question, threads, "tight"), []).append(run(folder, question, threads) / n * 1e9)
    median = {key: float(np.median(values)) for key, values in rows.items()}
    note = "Not pinned: the threads of a call and of the program run on any of the usable CPUs."
    if options.no_report:
        print_table(median, n, thread_counts, identical, options.rounds)
    else:
        with report.section("limit", note):
            print_table(median, n, thread_counts, identical, options.rounds)


def print_table(median: dict, n: int, thread_counts: list[int], identical: dict, rounds: int) -> None:
    print(f"\nThe bulk calls against the tightest same-bits C++ program, N = {n:,}: per-bond medians, {rounds} rounds")
    print("\n| call | threads | bulk call | tight C++ | call / tight | target (1 thread) | same bits |")
    print("|---|---|---|---|---|---|---|")
    for question in QUESTIONS:
        for threads in thread_counts:
            ours, tight = median[(question, threads, "call")], median[(question, threads, "tight")]
            target = f"≤ {TARGETS[question]}" if threads == 1 else ""
            print(
                f"| {CALLS[question]} | {threads} | {ours:,.1f} ns | {tight:,.1f} ns | {ours / tight:.2f} | {target} "
                f"| {identical[question]:,} of {n:,} |"
            )


if __name__ == "__main__":
    main()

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

Then the whole job (the arrays to ``Schedules.generate``, ``FixedRateBonds``,
``clean_prices`` and ``accrued_amounts``, each on the same threads) against
benchmarks/native/tight_job.cpp, the plain C++ job: a table-driven schedule
generator writing offsets and 32-bit serials, then the tight pricing on
them. Its dates are compared with the generated schedules' ``date_columns()``
and its answers with the calls', bit for bit, before the rounds; each step
is timed in the same run, and the speed-up on 8 threads over 1 is given for
each.

    .venv/bin/python -P benchmarks/limit.py [--rounds R] [--job-rounds R] [--bonds N] [--no-report]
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
JOB_SOURCE = HERE / "native" / "tight_job.cpp"
JOB_PROGRAM = bulk.RESULTS / "tight_job"
SHARED = HERE / "native" / "tight_pricing.hpp"
QUESTIONS = ("clean", "accrued", "yield")
TARGETS = {"clean": 1.2, "accrued": 1.5, "yield": 1.2}
CALLS = {"clean": "clean_prices", "accrued": "accrued_amounts", "yield": "bond_yields"}


def program(source: pathlib.Path = SOURCE, built: pathlib.Path = PROGRAM) -> pathlib.Path:
    if not built.exists() or built.stat().st_mtime < max(source.stat().st_mtime, SHARED.stat().st_mtime):
        bulk.RESULTS.mkdir(exist_ok=True)
        flags = subprocess.run(
            ["pkg-config", "--cflags", "--libs", "quantlib"], check=True, capture_output=True, text=True
        ).stdout.split()
        compiler = os.environ.get("CXX", "g++")
        command = [compiler, "-std=c++20", "-O3", "-DNDEBUG", "-pthread", "-o", str(built), str(source), *flags]
        subprocess.run(command, check=True)
    return built


def run(folder: pathlib.Path, question: str, threads: int, out: pathlib.Path | None = None) -> float:
    args = [str(PROGRAM), str(folder), question, str(threads), *([str(out)] if out else [])]
    return float(subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()[0])


def same_bits(a: np.ndarray, b: np.ndarray) -> int:
    """The answers of the same bits (NaN as NaN)."""
    return int(((a.view(np.int64) == b.view(np.int64)) | (np.isnan(a) & np.isnan(b))).sum())


# ---- the whole job -------------------------------------------------------------------------

JOB_STEPS = ("job", "generate", "build", "clean", "accrued")
JOB_NAMES = {  # each step's call, and the plain C++ job's step beside it
    "job": ("the whole job", "the whole job"),
    "generate": ("Schedules.generate", "the table generator"),
    "build": ("FixedRateBonds(...)", "none"),
    "clean": ("clean_prices (the collection's first call)", "the tight clean prices"),
    "accrued": ("accrued_amounts", "the tight accrued amounts"),
}
JOB_TARGETS = {"job": 1.5, "generate": 1.5}
SPEEDUP_TARGET = 7.0


def our_job(a: dict, threads: int) -> tuple[dict[str, float], tuple]:
    """The demo's job as a caller runs it: the seconds of each step and of
    the whole, and what it made (the schedules, clean prices, accrued
    amounts)."""
    start = time.perf_counter()
    schedules = bulk.generate(a, threads)
    generated = time.perf_counter()
    bonds = bulk.collection(a, schedules)
    built = time.perf_counter()
    clean = ba.clean_prices(bonds, bulk.YIELD, bulk.SETTLEMENT, threads=threads, **bulk.QUOTE)
    priced = time.perf_counter()
    accrued = ba.accrued_amounts(bonds, bulk.SETTLEMENT, threads=threads)
    done = time.perf_counter()
    seconds = dict(
        job=done - start,
        generate=generated - start,
        build=built - generated,
        clean=priced - built,
        accrued=done - priced,
    )
    return seconds, (schedules, clean, accrued)


def tight_job(folder: pathlib.Path, threads: int, out: pathlib.Path | None = None) -> dict[str, float]:
    args = [str(JOB_PROGRAM), str(folder), str(threads), *([str(out)] if out else [])]
    words = subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()
    total, generation, pricing, accruing = (float(w) for w in words[:4])
    return dict(job=total, generate=generation, clean=pricing, accrued=accruing)


def same_rows(ours: tuple[np.ndarray, np.ndarray], theirs: tuple[np.ndarray, np.ndarray]) -> int:
    """The schedules whose dates are the same, given two pairs of offsets and
    serials columns."""
    (o1, s1), (o2, s2) = ours, theirs
    if np.array_equal(o1, o2) and len(s1) == len(s2):
        wrong = np.concatenate([[0], np.cumsum(s1 != s2)])
        return int((wrong[o1[1:]] == wrong[o1[:-1]]).sum())
    return sum(np.array_equal(s1[o1[i] : o1[i + 1]], s2[o2[i] : o2[i + 1]]) for i in range(len(o1) - 1))


def job_bits(a: dict, folder: pathlib.Path, threads: int) -> dict[str, int]:
    """The plain C++ job's dates and answers against ours, bit for bit."""
    _, (schedules, clean, accrued) = our_job(a, threads)
    offsets, serials = (np.frombuffer(c, dtype=t) for c, t in zip(schedules.date_columns()[:2], (np.int64, np.int32)))
    with tempfile.TemporaryDirectory() as scratch:
        out = pathlib.Path(scratch)
        tight_job(folder, threads, out)
        theirs = (np.fromfile(out / "offsets.i8", dtype="<i8"), np.fromfile(out / "serials.i4", dtype="<i4"))
        return dict(
            generate=same_rows((offsets, serials), theirs),
            clean=same_bits(clean, np.fromfile(out / "clean.f8", dtype="<f8")),
            accrued=same_bits(accrued, np.fromfile(out / "accrued.f8", dtype="<f8")),
        )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--job-rounds", type=int, default=5)
    parser.add_argument("--bonds", type=int, default=1_000_000)
    parser.add_argument("--no-report", action="store_true", help="print only; leave docs/performance.md alone")
    options = parser.parse_args()
    n = options.bonds
    thread_counts = sorted({1, min(8, len(os.sched_getaffinity(0)))})
    program()
    program(JOB_SOURCE, JOB_PROGRAM)
    a = bulk.arrays(n, "1d-dates")
    folder = bulk.write_folder("tight", a, n, bulk.generate(a))
    rows, identical = bulk_calls(a, folder, n, thread_counts, options.rounds)
    job_identical = {threads: job_bits(a, folder, threads) for threads in thread_counts}
    for round_ in range(options.job_rounds):
        print(f"whole job: round {round_ + 1} of {options.job_rounds}", file=sys.stderr)
        for threads in thread_counts:
            ours, made = our_job(a, threads)
            del made
            for side, seconds in (("ours", ours), ("plain", tight_job(folder, threads))):
                for step, value in seconds.items():
                    rows.setdefault((step, threads, side), []).append(value / n * 1e9)
    median = {key: float(np.median(values)) for key, values in rows.items()}
    note = "Not pinned: the threads of a call and of the program run on any of the usable CPUs."
    rounds = (options.rounds, options.job_rounds)
    if options.no_report:
        print_tables(median, n, thread_counts, identical, job_identical, rounds)
    else:
        with report.section("limit", note):
            print_tables(median, n, thread_counts, identical, job_identical, rounds)


def bulk_calls(
    a: dict, folder: pathlib.Path, n: int, thread_counts: list[int], rounds: int
) -> tuple[dict[tuple[str, int, str], list[float]], dict[str, int]]:
    """Each bulk call against the tight program, on a collection that has
    made its book: the per-bond times of every round, and the answers of
    the same bits."""
    bonds = bulk.collection(a, bulk.generate(a))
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
    for round_ in range(rounds):
        print(f"round {round_ + 1} of {rounds}", file=sys.stderr)
        for question in QUESTIONS:
            for threads in thread_counts:
                start = time.perf_counter()
                calls[question](threads)
                rows.setdefault((question, threads, "call"), []).append((time.perf_counter() - start) / n * 1e9)
                rows.setdefault((question, threads, "tight"), []).append(run(folder, question, threads) / n * 1e9)
    return rows, identical


def print_tables(
    median: dict, n: int, thread_counts: list[int], identical: dict, job_identical: dict, rounds: tuple[int, int]
) -> None:
    print_table(median, n, thread_counts, identical, rounds[0])
    print_job_table(median, n, thread_counts, job_identical, rounds[1])
    print_speedups(median, thread_counts)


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


def print_job_table(median: dict, n: int, thread_counts: list[int], job_identical: dict, rounds: int) -> None:
    print(
        f"\nThe whole job (arrays to schedules, the collection, clean prices, accrued amounts) against the plain "
        f"C++ job, N = {n:,}: per-bond medians, {rounds} rounds"
    )
    print("\n| step | plain C++ step | threads | ours | plain C++ | ours / C++ | target | same bits |")
    print("|---|---|---|---|---|---|---|---|")
    for step in JOB_STEPS:
        for threads in thread_counts:
            ours, tight = median[(step, threads, "ours")], median.get((step, threads, "plain"))
            name, theirs = JOB_NAMES[step]
            target = f"≤ {JOB_TARGETS[step]}" if step in JOB_TARGETS else ""
            same = job_identical[threads]
            bits = {
                "job": f"{min(same.values()):,} of {n:,}",
                "generate": f"{same['generate']:,} of {n:,} schedules",
                "clean": f"{same['clean']:,} of {n:,}",
                "accrued": f"{same['accrued']:,} of {n:,}",
            }.get(step, "")
            if tight is None:
                print(f"| {name} | {theirs} | {threads} | {ours:,.1f} ns | | | | |")
            else:
                print(
                    f"| {name} | {theirs} | {threads} | {ours:,.1f} ns | {tight:,.1f} ns | {ours / tight:.2f} "
                    f"| {target} | {bits} |"
                )


def print_speedups(median: dict, thread_counts: list[int]) -> None:
    if len(thread_counts) < 2:
        print("\nOne usable CPU: no speed-up to measure.")
        return
    one, many = thread_counts[0], thread_counts[-1]
    print(f"\nThe speed-up on {many} threads over 1, of each call and of the plain C++ job's same step")
    print("\n| step | ours | plain C++ | target |")
    print("|---|---|---|---|")
    for step in JOB_STEPS:
        ours = median[(step, one, "ours")] / median[(step, many, "ours")]
        tight = (
            f"{median[(step, one, 'plain')] / median[(step, many, 'plain')]:.2f}"
            if (step, one, "plain") in median
            else ""
        )
        target = "" if step == "build" else f"≥ {SPEEDUP_TARGET:g}"
        print(f"| {JOB_NAMES[step][0]} | {ours:.2f} | {tight} | {target} |")


if __name__ == "__main__":
    main()

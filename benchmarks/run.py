"""Benchmarks of FixedRateBonds, run by ``make bench``.

Every figure of the table comes from one run on one machine, and every
claim is a ratio within that run. pyperf's JSON goes to
benchmarks/results/bonds.json. Extra arguments are pyperf's own (for
example ``--fast`` or ``--rigorous``):

    .venv/bin/python -P benchmarks/run.py --fast
"""

from __future__ import annotations

import functools
import os
import pathlib
import random
import sys
import time

# OpenBLAS's idle threads spin on the other cores and disturb the timings;
# nothing here uses BLAS.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import pyperf  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
# The test suite's stand-in for `np` in the module namespace, for the general path.
sys.path.insert(1, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "support"))

from helpers import module_numpy, subclasses_kept  # noqa: E402
from peer import PyFixedRateBonds, eager_bonds  # noqa: E402
import report  # noqa: E402

from corvane.instruments.bonds.fixedratebond import FixedRateBond  # noqa: E402
from corvane.portfolio.instruments.bonds import FixedRateBonds  # noqa: E402
from corvane.portfolio.time.schedules import Schedules  # noqa: E402
from corvane.time.date import Date  # noqa: E402
from corvane.time.daycounter import DayCounter  # noqa: E402
from corvane.time.schedule import Schedule  # noqa: E402

N = 100_000
LAYOUTS = ("1d", "1d-dates", "2d-dates")
RESULTS = pathlib.Path(__file__).resolve().parent / "results" / "bonds.json"


class SubclassArray(np.ndarray):
    """An ndarray subclass: arrays of this type take the module's general path."""


@functools.cache
def layout_arguments(layout: str) -> dict:
    rng = np.random.default_rng(7)
    schedules = Schedules([Schedule([Date(2020, 1, 1 + i % 28), Date(2030, 1, 1 + i % 28)]) for i in range(N)])
    if layout.startswith("2d"):
        coupons = rng.uniform(0.01, 0.08, size=(N, 8))
        coupons[rng.random((N, 8)) < 0.5] = np.nan
    else:
        coupons = rng.uniform(0.01, 0.08, size=N)
    arguments = dict(
        settlement_days=rng.integers(0, 4, size=N).astype(np.int64),
        face_amounts=rng.uniform(1e3, 1e6, size=N),
        schedules=schedules,
        coupons=coupons,
        accrual_day_counter=DayCounter("Actual/360"),
        payment_convention=1,
        redemptions=100.0,
        issue_dates=None,
    )
    if layout.endswith("dates"):
        dates = np.datetime64("2015-01-01", "D") + rng.integers(0, 3650, size=N).astype("timedelta64[D]")
        dates[rng.random(N) < 0.05] = np.datetime64("NaT", "D")
        arguments["issue_dates"] = dates
    return arguments


@functools.cache
def collection(layout: str, implementation: str):
    arguments = layout_arguments(layout)
    if implementation == "peer":
        return PyFixedRateBonds(**arguments)
    if implementation == "general":
        as_subclass = {
            name: (value.view(SubclassArray) if isinstance(value, np.ndarray) else value)
            for name, value in arguments.items()
        }
        as_subclass["redemptions"] = np.full(N, 100.0).view(SubclassArray)
        with module_numpy(subclasses_kept()):
            built = FixedRateBonds(**as_subclass)
        assert type(built.settlement_days) is SubclassArray
        return built
    return FixedRateBonds(**arguments)


@functools.cache
def random_indexes() -> list[int]:
    return random.Random(11).choices(range(N), k=N)


def time_floor(loops: int, layout: str) -> float:
    bond = collection(layout, "module")[0]
    args = (
        bond.settlement_days,
        bond.face_amount,
        bond.schedule,
        bond.coupons,
        bond.accrual_day_counter,
        bond.payment_convention,
        bond.redemption,
        bond.issue_date,
    )
    outer = range(loops)
    inner = range(N)
    start = time.perf_counter()
    for _ in outer:
        for _ in inner:
            FixedRateBond(*args)
    return time.perf_counter() - start


def time_iteration(loops: int, layout: str, implementation: str) -> float:
    bonds = collection(layout, implementation)
    start = time.perf_counter()
    for _ in range(loops):
        for _ in bonds:
            pass
    return time.perf_counter() - start


def time_eager_build(loops: int, layout: str) -> float:
    """Building the list of N bonds up front, from the same arguments."""
    arguments = layout_arguments(layout)
    start = time.perf_counter()
    for _ in range(loops):
        eager_bonds(**arguments)
    return time.perf_counter() - start


@functools.cache
def eager_list(layout: str) -> list:
    return eager_bonds(**layout_arguments(layout))


def time_eager_walk(loops: int, layout: str) -> float:
    """Walking a list of bonds that already exists."""
    bonds = eager_list(layout)
    start = time.perf_counter()
    for _ in range(loops):
        for _ in bonds:
            pass
    return time.perf_counter() - start


def time_random_index(loops: int, layout: str, implementation: str) -> float:
    bonds = collection(layout, implementation)
    indexes = random_indexes()
    start = time.perf_counter()
    for _ in range(loops):
        for i in indexes:
            bonds[i]
    return time.perf_counter() - start


def time_ordered_index(loops: int, layout: str, implementation: str) -> float:
    """bonds[i] for i = 0, 1, 2, ...: the index path without the cost of
    jumping around in memory."""
    bonds = collection(layout, implementation)
    indexes = list(range(N))
    start = time.perf_counter()
    for _ in range(loops):
        for i in indexes:
            bonds[i]
    return time.perf_counter() - start


CONSTRUCTION_N = 1_000_000


@functools.cache
def construction_arguments() -> dict:
    rng = np.random.default_rng(3)
    schedule = Schedule([Date(2020, 1, 1), Date(2030, 1, 1)])
    return dict(
        settlement_days=rng.integers(0, 4, size=CONSTRUCTION_N).astype(np.int64),
        face_amounts=rng.uniform(1e3, 1e6, size=CONSTRUCTION_N),
        schedules=Schedules([schedule] * CONSTRUCTION_N),
        coupons=rng.uniform(0.01, 0.08, size=(CONSTRUCTION_N, 4)),
        accrual_day_counter=DayCounter("Actual/360"),
        payment_convention=0,
        redemptions=100.0,
        issue_dates=np.full(CONSTRUCTION_N, np.datetime64("2020-01-01", "D")),
    )


def time_construction_module(loops: int) -> float:
    arguments = construction_arguments()
    start = time.perf_counter()
    for _ in range(loops):
        FixedRateBonds(**arguments)
    return time.perf_counter() - start


def time_construction_numpy(loops: int) -> float:
    """The NumPy calls construction makes, made from Python."""
    a = construction_arguments()
    start = time.perf_counter()
    for _ in range(loops):
        n = len(a["schedules"])
        np.asarray(a["settlement_days"], dtype=np.int64)
        np.asarray(a["face_amounts"], dtype=np.float64)
        np.asarray(a["coupons"], dtype=np.float64)
        np.broadcast_to(np.asarray(a["redemptions"], dtype=np.float64), (n,)).copy()
        np.asarray(a["issue_dates"], dtype="datetime64[D]")
    return time.perf_counter() - start


@functools.cache
def sliceable(n: int) -> FixedRateBonds:
    schedule = Schedule([Date(2020, 1, 1), Date(2030, 1, 1)])
    return FixedRateBonds(
        np.zeros(n, dtype=np.int64),
        np.ones(n),
        Schedules([schedule] * n),
        np.full(n, 0.05),
        DayCounter(),
        issue_dates=np.zeros(n, dtype="datetime64[D]"),
    )


def time_slice(loops: int, n: int) -> float:
    bonds = sliceable(n)
    start = time.perf_counter()
    for _ in range(loops):
        bonds[10:20]
    return time.perf_counter() - start


def median(results: dict, name: str) -> float:
    return results[name].median()


def print_table(results: dict) -> None:
    def ratio(a: str, b: str) -> str:
        return f"{median(results, a) / median(results, b):.2f}"

    print()
    print("Per-bond medians (ns) and ratios, N = 100,000:")
    print(
        "| layout | floor | peer iter | general iter | module iter | random index | ordered index "
        "| iter / floor | peer / module | random / iter | ordered / iter | general / module |"
    )
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for layout in LAYOUTS:
        cells = [
            f"{median(results, f'{kind}-{layout}') * 1e9:.0f}"
            for kind in ("floor", "peer-iter", "general-iter", "module-iter", "module-index", "module-ordered")
        ]
        print(
            f"| {layout} | " + " | ".join(cells) + " | "
            f"{ratio(f'module-iter-{layout}', f'floor-{layout}')} | "
            f"{ratio(f'peer-iter-{layout}', f'module-iter-{layout}')} | "
            f"{ratio(f'module-index-{layout}', f'module-iter-{layout}')} | "
            f"{ratio(f'module-ordered-{layout}', f'module-iter-{layout}')} | "
            f"{ratio(f'general-iter-{layout}', f'module-iter-{layout}')} |"
        )
    print()
    print("The eager list against the module, per bond (ns):")
    print("| layout | eager build | eager walk | module walk | walks after which the list pays off |")
    print("|---|---|---|---|---|")
    for layout in LAYOUTS:
        build, walk, module = (
            median(results, f"{kind}-{layout}") * 1e9 for kind in ("eager-build", "eager-walk", "module-iter")
        )
        # build + k * walk = k * module
        pays_off = f"{build / (module - walk):.1f}" if module > walk else "never"
        print(f"| {layout} | {build:.0f} | {walk:.0f} | {module:.0f} | {pays_off} |")
    print()
    print("| figure | module | reference | ratio |")
    print("|---|---|---|---|")
    print(
        f"| construction N = 10^6 vs the same NumPy calls from Python "
        f"| {median(results, 'construction-module') * 1e3:.2f} ms "
        f"| {median(results, 'construction-numpy') * 1e3:.2f} ms "
        f"| {ratio('construction-module', 'construction-numpy')} |"
    )
    print(
        f"| slicing bonds[10:20], N = 10^7 vs N = 10^3 "
        f"| {median(results, 'slice-1e7') * 1e9:.0f} ns "
        f"| {median(results, 'slice-1e3') * 1e9:.0f} ns "
        f"| {ratio('slice-1e7', 'slice-1e3')} |"
    )


def main() -> None:
    runner = pyperf.Runner(processes=4, values=3, warmups=1)
    results = {}

    def add(name, func, *args, inner_loops=None):
        benchmark = runner.bench_time_func(name, func, *args, inner_loops=inner_loops)
        if benchmark is not None:
            results[name] = benchmark

    for layout in LAYOUTS:
        add(f"floor-{layout}", time_floor, layout, inner_loops=N)
        add(f"peer-iter-{layout}", time_iteration, layout, "peer", inner_loops=N)
        add(f"general-iter-{layout}", time_iteration, layout, "general", inner_loops=N)
        add(f"module-iter-{layout}", time_iteration, layout, "module", inner_loops=N)
        add(f"module-index-{layout}", time_random_index, layout, "module", inner_loops=N)
        add(f"module-ordered-{layout}", time_ordered_index, layout, "module", inner_loops=N)
        add(f"eager-build-{layout}", time_eager_build, layout, inner_loops=N)
        add(f"eager-walk-{layout}", time_eager_walk, layout, inner_loops=N)
    add("construction-module", time_construction_module)
    add("construction-numpy", time_construction_numpy)
    add("slice-1e3", time_slice, 1_000)
    add("slice-1e7", time_slice, 10_000_000)

    if runner.args.worker or not results:
        return
    RESULTS.parent.mkdir(exist_ok=True)
    pyperf.BenchmarkSuite(list(results.values())).dump(str(RESULTS), replace=True)
    with report.section("run", report.pyperf_note(runner)):
        print_table(results)
    print(f"\npyperf JSON: {RESULTS}")


if __name__ == "__main__":
    main()

"""The whole book in one call, side by side in one run, run by ``make bench``.

N = 1,000,000 bonds of the demo's portfolio, in two layouts (1-D coupons
with issue dates; 2-D coupons, M = 8, half NaN), each priced at a flat yield
for one settlement date by:

- bulk: ``bonds_analytics.clean_prices`` (and accrued amounts, yields) on
  1, 2, 4 and 8 threads (as many as the machine has), and the reading of the
  schedules' dates that a collection's first call adds (later calls reuse
  them);
- the per-bond walk: ``for bond in bonds: bond.clean_price(...)``, timed on a
  sample of the bonds (bond_yield on a smaller one);
- C++ QuantLib: benchmarks/native/price_portfolio.cpp on the first 100,000
  bonds (QuantLib bonds built and priced in a C++ loop);
- C++ kernel: benchmarks/native/kernel_portfolio.cpp, the bulk kernel's
  arithmetic in a plain C++ loop on the same arrays and schedule dates, one
  thread (the limit of this work is benchmarks/limit.py's tight program).

Schedules.generate (on a business-day table, on 1, 2, 4 and 8 threads) is
compared with QuantLib's own generation in a C++ loop on one thread, and the
whole job (arrays to schedules, the collection, clean prices and accrued
amounts, every step on the same number of threads) with today's way
(QuantLib's generation, then the walk asking each bond). Rounds are interleaved; each
figure is the median of ROUNDS rounds, per bond, in ns.

    .venv/bin/python -P benchmarks/bulk.py [--rounds R] [--bonds N]
"""

from __future__ import annotations

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path[:0] = [str(HERE), str(ROOT / "examples")]

import demo  # noqa: E402
import job  # noqa: E402
import report  # noqa: E402

from bonds_book import analytics as ba  # noqa: E402
from corvane.portfolio.instruments.bonds import FixedRateBonds  # noqa: E402
from bonds_book.portfolio import portfolio_arrays  # noqa: E402
from corvane.portfolio.time.schedules import Schedules  # noqa: E402

RESULTS = HERE / "results"
KERNEL_SOURCE = HERE / "native" / "kernel_portfolio.cpp"
KERNEL_PROGRAM = RESULTS / "kernel_portfolio"
KERNEL_DIR = ROOT / "analytics" / "src" / "kernel"
QUANTLIB_BONDS = 100_000  # the C++ QuantLib program's share of the book
WALK_SAMPLE = 20_000
YIELD_SAMPLE = 200
YIELD, SETTLEMENT, ACCRUAL, CONVENTION = job.YIELD, job.SETTLEMENT, job.ACCRUAL, job.CONVENTION
QUOTE = dict(day_counter=ACCRUAL)  # the C++ programs' quote: 30/360, compounded annually


def arrays(n: int, layout: str) -> dict:
    columns = dict(portfolio_arrays(n, seed=demo.SEED))
    if layout == "1d-dates":
        columns["coupons"] = np.ascontiguousarray(columns["coupons"][:, 0])
    else:
        rng = np.random.default_rng(8)
        coupons = rng.uniform(0.01, 0.08, size=(n, 8))
        coupons[:, 1:][rng.random((n, 7)) < 4 / 7] = np.nan
        columns["coupons"] = coupons
        columns["issue_dates"] = None
    return columns


def generate(a: dict, threads: int | None = None) -> Schedules:
    return Schedules.generate(
        a["effective"], a["termination"], a["tenor_months"], demo.CALENDAR, convention=CONVENTION, threads=threads
    )


def collection(a: dict, schedules: Schedules) -> FixedRateBonds:
    return FixedRateBonds(
        a["settlement_days"],
        a["face_amounts"],
        schedules,
        a["coupons"],
        ACCRUAL,
        CONVENTION,
        issue_dates=a["issue_dates"],
    )


# ---- the C++ programs ----------------------------------------------------------------------


def kernel_program() -> pathlib.Path:
    sources = [KERNEL_SOURCE, *KERNEL_DIR.glob("*.h"), KERNEL_DIR / "book.cpp", KERNEL_DIR / "pricing.cpp"]
    if not KERNEL_PROGRAM.exists() or KERNEL_PROGRAM.stat().st_mtime < max(s.stat().st_mtime for s in sources):
        RESULTS.mkdir(exist_ok=True)
        flags = subprocess.run(
            ["pkg-config", "--cflags", "--libs", "quantlib"], check=True, capture_output=True, text=True
        ).stdout.split()
        subprocess.run(
            [
                os.environ.get("CXX", "g++"),
                "-std=c++20",
                "-O3",
                "-DNDEBUG",
                f"-I{ROOT / 'include'}",
                f"-I{KERNEL_DIR}",
                "-o",
                str(KERNEL_PROGRAM),
                str(KERNEL_SOURCE),
                str(KERNEL_DIR / "book.cpp"),
                str(KERNEL_DIR / "pricing.cpp"),
                *flags,
            ],
            check=True,
        )
    return KERNEL_PROGRAM


def write_folder(name: str, a: dict, n: int, schedules: Schedules | None) -> pathlib.Path:
    """The first n bonds' arrays as the raw files the C++ programs read."""
    folder = RESULTS / name
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    coupons = a["coupons"].reshape(len(a["face_amounts"]), -1)[:n]
    (folder / "meta.txt").write_text(f"{n} {coupons.shape[1]} {demo.CALENDAR} {SETTLEMENT.serial_number} {YIELD!r}\n")
    for field in ("effective", "termination", "issue_dates"):
        if a[field] is not None:
            a[field][:n].astype("datetime64[D]").view(np.int64).astype("<i8").tofile(folder / f"{field}.i8")
    a["tenor_months"][:n].astype("<i8").tofile(folder / "tenor.i8")
    a["settlement_days"][:n].astype("<i8").tofile(folder / "settlement_days.i8")
    a["face_amounts"][:n].astype("<f8").tofile(folder / "face_amounts.f8")
    np.ascontiguousarray(coupons, dtype="<f8").tofile(folder / "coupons.f8")
    if schedules is not None:
        for column, file in zip(
            schedules.date_columns(),
            ("offsets.i8", "serials.i4", "calendar.i1", "convention.i1", "tenor.i4", "flags.u1"),
        ):
            (folder / file).write_bytes(bytes(column))
    return folder


def run(program: pathlib.Path, *args: object) -> tuple[float, float]:
    out = subprocess.run([str(program), *map(str, args)], check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1])


# ---- the timed rows ----------------------------------------------------------------------------


def timed(call, *args, **kwargs) -> tuple[float, object]:
    start = time.perf_counter()
    result = call(*args, **kwargs)
    return time.perf_counter() - start, result


def walk(bonds: FixedRateBonds, positions: np.ndarray) -> float:
    start = time.perf_counter()
    for i in positions.tolist():
        bonds[i].clean_price(YIELD, SETTLEMENT, **QUOTE)
    return (time.perf_counter() - start) / len(positions)


def walk_job(bonds: FixedRateBonds, positions: np.ndarray) -> float:
    start = time.perf_counter()
    for i in positions.tolist():
        bond = bonds[i]
        try:
            bond.clean_price(YIELD, SETTLEMENT, **QUOTE)
            bond.accrued_amount(SETTLEMENT)
        except RuntimeError:
            pass  # matured
    return (time.perf_counter() - start) / len(positions)


def yield_walk(bonds: FixedRateBonds, clean: np.ndarray, positions: np.ndarray) -> float:
    start = time.perf_counter()
    for i in positions.tolist():
        bonds[i].bond_yield(float(clean[i]), SETTLEMENT, **QUOTE)
    return (time.perf_counter() - start) / len(positions)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--bonds", type=int, default=1_000_000)
    options = parser.parse_args()
    n = options.bonds
    cores = len(os.sched_getaffinity(0))
    thread_counts = [t for t in (1, 2, 4, 8) if t <= cores]
    rng = np.random.default_rng(3)
    program = kernel_program()
    quantlib_program = job.native_program()
    rows: dict[str, list[float]] = {}

    def note(name: str, seconds_per_bond: float) -> None:
        rows.setdefault(name, []).append(seconds_per_bond * 1e9)

    layouts = {}
    for layout in job.LAYOUTS:
        a = arrays(n, layout)
        schedules = generate(a)
        bonds = collection(a, schedules)
        layouts[layout] = (
            a,
            schedules,
            bonds,
            write_folder(f"bulk-{layout}", a, n, schedules),
            write_folder(f"bulk-quantlib-{layout}", a, min(n, QUANTLIB_BONDS), None),
        )
    sums = {}
    for round_ in range(options.rounds):
        print(f"round {round_ + 1} of {options.rounds}", file=sys.stderr)
        for layout, (a, schedules, bonds, folder, quantlib_folder) in layouts.items():
            clean = None
            for threads in thread_counts:
                seconds, clean = timed(ba.clean_prices, bonds, YIELD, SETTLEMENT, threads=threads, **QUOTE)
                note(f"{layout} bulk clean_prices, {threads} threads", seconds / n)
                seconds, _ = timed(ba.accrued_amounts, bonds, SETTLEMENT, threads=threads)
                note(f"{layout} bulk accrued_amounts, {threads} threads", seconds / n)
                seconds, _ = timed(ba.bond_yields, bonds, clean, SETTLEMENT, threads=threads, **QUOTE)
                note(f"{layout} bulk bond_yields, {threads} threads", seconds / n)
                # A collection reads its schedules' dates on its first call only:
                # a slice of its own is a collection that has not read them yet.
                seconds, _ = timed(schedules[:].date_columns, None, threads)
                note(f"{layout} bulk first read of the schedules, {threads} threads", seconds / n)
            sums[layout] = float(np.nansum(clean))
            seconds, total = run(program, folder, 1)
            note(f"{layout} C++ kernel program, 1 thread", seconds / n)
            sums[f"{layout} kernel"] = total
            seconds, _ = run(quantlib_program, quantlib_folder, "price", 1)
            note(f"{layout} C++ QuantLib program", seconds / min(n, QUANTLIB_BONDS))
            sample = rng.choice(n, min(n, WALK_SAMPLE), replace=False)
            note(f"{layout} per-bond walk (sampled)", walk(bonds, sample))
            live = np.flatnonzero(np.isfinite(clean))
            note(
                f"{layout} per-bond bond_yield (sampled)",
                yield_walk(bonds, clean, rng.choice(live, min(len(live), YIELD_SAMPLE), replace=False)),
            )
        a, _, bonds, _, quantlib_folder = layouts[job.LAYOUTS[0]]
        for threads in thread_counts:
            seconds, made = timed(generate, a, threads)
            note(f"Schedules.generate, {threads} threads", seconds / n)
            del made
        seconds, _ = run(quantlib_program, quantlib_folder, "schedules", 1)
        note("QuantLib's generation (C++ loop)", seconds / min(n, QUANTLIB_BONDS))
        for threads in (1, max(thread_counts)):
            start = time.perf_counter()
            whole = collection(a, generate(a, threads))
            ba.clean_prices(whole, YIELD, SETTLEMENT, threads=threads, **QUOTE)
            ba.accrued_amounts(whole, SETTLEMENT, threads=threads)
            note(f"whole job, bulk, {threads} threads", (time.perf_counter() - start) / n)
            del whole  # freeing a million schedules is not part of the next job
        note(
            "whole job, today's way (walk sampled)",
            rows["QuantLib's generation (C++ loop)"][-1] / 1e9
            + walk_job(bonds, rng.choice(n, min(n, WALK_SAMPLE), replace=False)),
        )
    with report.section("bulk", "Not pinned: the threads of a call run on any of the usable CPUs."):
        print_table(rows, n, thread_counts, sums)


def print_table(rows: dict[str, list[float]], n: int, thread_counts: list[int], sums: dict) -> None:
    median = {name: float(np.median(values)) for name, values in rows.items()}
    print(f"\nThe whole book in one call, N = {n:,}: per-bond medians (ns), {len(next(iter(rows.values())))} rounds")
    for layout in job.LAYOUTS:
        walk_ns = median[f"{layout} per-bond walk (sampled)"]
        kernel_ns = median[f"{layout} C++ kernel program, 1 thread"]
        print(f"\n{layout}:")
        print("| way | per bond | walk / this | this / C++ kernel |")
        print("|---|---|---|---|")
        for name in (
            f"{layout} per-bond walk (sampled)",
            f"{layout} C++ QuantLib program",
            f"{layout} C++ kernel program, 1 thread",
            *(f"{layout} bulk clean_prices, {t} threads" for t in thread_counts),
        ):
            ns = median[name]
            print(f"| {name.removeprefix(layout + ' ')} | {ns:,.1f} ns | {walk_ns / ns:,.1f} | {ns / kernel_ns:.2f} |")
        print(
            "\n| bulk call | " + " | ".join(f"{t} threads" for t in thread_counts) + " | speed-up at "
            f"{thread_counts[-1]} |"
        )
        print("|---|" + "---|" * (len(thread_counts) + 1))
        for call in ("clean_prices", "accrued_amounts", "bond_yields", "first read of the schedules"):
            values = [median[f"{layout} bulk {call}, {t} threads"] for t in thread_counts]
            print(f"| {call} | " + " | ".join(f"{v:,.1f} ns" for v in values) + f" | {values[0] / values[-1]:.2f} |")
        per_bond_yield = median[f"{layout} per-bond bond_yield (sampled)"]
        bulk_yield = median[f"{layout} bulk bond_yields, 1 threads"]
        print(
            f"\nbond_yields: per-bond {per_bond_yield:,.0f} ns, bulk on 1 thread {bulk_yield:,.0f} ns: "
            f"{per_bond_yield / bulk_yield:,.0f}x"
        )
        print(f"sum of clean prices: bulk {sums[layout]:,.6f}, C++ kernel {sums[layout + ' kernel']:,.6f}")
    quantlib = median["QuantLib's generation (C++ loop)"]
    generated = [median[f"Schedules.generate, {t} threads"] for t in thread_counts]
    print("\n| Schedules.generate | " + " | ".join(f"{t} threads" for t in thread_counts) + " |")
    print("|---|" + "---|" * len(thread_counts))
    print("| per schedule | " + " | ".join(f"{g:,.0f} ns" for g in generated) + " |")
    print("| speed-up | " + " | ".join(f"{generated[0] / g:.2f}" for g in generated) + " |")
    print(
        "| QuantLib's generation (C++ loop, 1 thread) / this | "
        + " | ".join(f"{quantlib / g:,.1f}x" for g in generated)
        + " |"
    )
    print(f"\nQuantLib's generation: {quantlib:,.0f} ns per schedule")
    today = median["whole job, today's way (walk sampled)"]
    print("\n| whole job (arrays to clean prices and accrued) | per bond | today / this |")
    print("|---|---|---|")
    print(f"| today's way (QuantLib generation, walk) | {today:,.0f} ns | 1.0 |")
    for threads in (1, thread_counts[-1]):
        ns = median[f"whole job, bulk, {threads} threads"]
        print(f"| bulk, {threads} threads | {ns:,.0f} ns | {today / ns:,.1f} |")


if __name__ == "__main__":
    main()

"""The whole pricing job, side by side in one run, run by ``make bench``.

The demo's portfolio of N = 100,000 bonds (examples/demo.py), in two layouts:
1-D coupons with issue dates, and 2-D coupons (M = 8, half NaN) without.
Every bond is priced at one flat yield for one settlement date, by

- C++: benchmarks/native/price_portfolio.cpp builds and prices the same
  bonds with QuantLib straight from the same arrays, the physical limit of
  this stack;
- the module: ``for bond in bonds: bond.clean_price(...)``;
- the bare sibling calls: ``FixedRateBond(*terms).clean_price(...)`` for
  terms made beforehand, that is the walk without the module's own work;
- the eager way: a list of N FixedRateBond built from the arrays by the
  best plain Python we can write (benchmarks/peer.py), then each priced.

Schedules are generated in bulk by ``Schedules.generate`` and, beside it, by
the same QuantLib calls in a C++ loop. pyperf's JSON goes to
benchmarks/results/job.json; extra arguments are pyperf's own.
"""

from __future__ import annotations

import functools
import os
import pathlib
import shutil
import subprocess
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import pyperf  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "examples")]

import demo  # noqa: E402
from peer import eager_bonds  # noqa: E402
import report  # noqa: E402

from corvane.instruments.bonds.fixedratebond import FixedRateBond  # noqa: E402
from corvane.portfolio.instruments.bonds import FixedRateBonds  # noqa: E402
from bonds_book.portfolio import portfolio_arrays  # noqa: E402
from corvane.portfolio.time.schedules import Schedules  # noqa: E402
from corvane.time.businessdayconvention import BusinessDayConvention  # noqa: E402
from corvane.time.daycounter import DayCounter  # noqa: E402

N = 100_000
LAYOUTS = ("1d-dates", "2d")
YIELD = demo.FLAT_YIELD
SETTLEMENT = demo.SETTLEMENT
CONVENTION = BusinessDayConvention.ModifiedFollowing
ACCRUAL = DayCounter("30/360")
RESULTS = HERE / "results"
PROGRAM = RESULTS / "price_portfolio"
SHARED_HEADERS = HERE.parent / "include" / "corvane"
SOURCE = HERE / "native" / "price_portfolio.cpp"


@functools.cache
def arrays(layout: str) -> dict[str, np.ndarray]:
    columns = dict(portfolio_arrays(N, seed=demo.SEED))
    rng = np.random.default_rng(8)
    if layout == "1d-dates":
        columns["coupons"] = np.ascontiguousarray(columns["coupons"][:, 0])
    else:
        coupons = rng.uniform(0.01, 0.08, size=(N, 8))
        # Half of the rates are NaN; the first of each row never is, so that
        # every bond has a coupon.
        coupons[:, 1:][rng.random((N, 7)) < 4 / 7] = np.nan
        columns["coupons"] = coupons
        columns["issue_dates"] = None
    return columns


@functools.cache
def schedules() -> Schedules:
    a = arrays(LAYOUTS[0])
    return generate(a)


def generate(a: dict) -> Schedules:
    """On one thread, as the C++ loop it is compared with."""
    return Schedules.generate(
        a["effective"], a["termination"], a["tenor_months"], demo.CALENDAR, convention=CONVENTION, threads=1
    )


@functools.cache
def collection(layout: str) -> FixedRateBonds:
    a = arrays(layout)
    return FixedRateBonds(
        a["settlement_days"],
        a["face_amounts"],
        schedules(),
        a["coupons"],
        ACCRUAL,
        CONVENTION,
        issue_dates=a["issue_dates"],
    )


# ---- C++ -------------------------------------------------------------------------------


def native_program() -> pathlib.Path:
    # The program includes the shared headers of QuantLib's values (include/corvane).
    inputs = [SOURCE, *SHARED_HEADERS.rglob("*.h")]
    if not PROGRAM.exists() or PROGRAM.stat().st_mtime < max(p.stat().st_mtime for p in inputs):
        RESULTS.mkdir(exist_ok=True)
        flags = subprocess.run(
            ["pkg-config", "--cflags", "--libs", "quantlib"], check=True, capture_output=True, text=True
        ).stdout.split()
        subprocess.run(
            [
                os.environ.get("CXX", "g++"),
                "-std=c++20",
                "-O2",
                f"-I{SHARED_HEADERS.parent}",
                "-o",
                str(PROGRAM),
                str(SOURCE),
                *flags,
            ],
            check=True,
        )
    return PROGRAM


@functools.cache
def array_folder(layout: str) -> pathlib.Path:
    """The layout's arrays as the raw files price_portfolio reads."""
    folder = RESULTS / f"job-{layout}"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    a = arrays(layout)
    coupons = a["coupons"].reshape(N, -1)
    (folder / "meta.txt").write_text(f"{N} {coupons.shape[1]} {demo.CALENDAR} {SETTLEMENT.serial_number} {YIELD!r}\n")
    days = {name: a[name] for name in ("effective", "termination", "issue_dates") if a[name] is not None}
    for name, values in days.items():
        values.astype("datetime64[D]").view(np.int64).astype("<i8").tofile(folder / f"{name}.i8")
    a["tenor_months"].astype("<i8").tofile(folder / "tenor.i8")
    a["settlement_days"].astype("<i8").tofile(folder / "settlement_days.i8")
    a["face_amounts"].astype("<f8").tofile(folder / "face_amounts.f8")
    np.ascontiguousarray(coupons, dtype="<f8").tofile(folder / "coupons.f8")
    return folder


def run_native(layout: str, mode: str, loops: int) -> tuple[float, float]:
    out = subprocess.run(
        [str(native_program()), str(array_folder(layout)), mode, str(loops)], check=True, capture_output=True, text=True
    ).stdout.split()
    return float(out[0]), float(out[1])


def time_native(loops: int, layout: str, mode: str) -> float:
    return run_native(layout, mode, loops)[0]


# ---- Python ------------------------------------------------------------------------------


def time_schedules_module(loops: int) -> float:
    a = arrays(LAYOUTS[0])
    start = pyperf.perf_counter()
    for _ in range(loops):
        generate(a)
    return pyperf.perf_counter() - start


def time_module(loops: int, layout: str) -> float:
    bonds = collection(layout)
    start = pyperf.perf_counter()
    for _ in range(loops):
        for bond in bonds:
            bond.clean_price(YIELD, SETTLEMENT)
    return pyperf.perf_counter() - start


@functools.cache
def terms(layout: str) -> list[tuple]:
    """The eight terms of every bond, as the module gives them."""
    return [
        (
            b.settlement_days,
            b.face_amount,
            b.schedule,
            b.coupons,
            b.accrual_day_counter,
            b.payment_convention,
            b.redemption,
            b.issue_date,
        )
        for b in collection(layout)
    ]


def time_bare(loops: int, layout: str) -> float:
    all_terms = terms(layout)
    start = pyperf.perf_counter()
    for _ in range(loops):
        for t in all_terms:
            FixedRateBond(*t).clean_price(YIELD, SETTLEMENT)
    return pyperf.perf_counter() - start


def eager(layout: str) -> list[FixedRateBond]:
    a = arrays(layout)
    return eager_bonds(
        a["settlement_days"],
        a["face_amounts"],
        schedules(),
        a["coupons"],
        ACCRUAL,
        CONVENTION,
        issue_dates=a["issue_dates"],
    )


def time_eager_build(loops: int, layout: str) -> float:
    schedules()
    start = pyperf.perf_counter()
    for _ in range(loops):
        eager(layout)
    return pyperf.perf_counter() - start


def time_eager(loops: int, layout: str) -> float:
    schedules()
    start = pyperf.perf_counter()
    for _ in range(loops):
        for bond in eager(layout):
            bond.clean_price(YIELD, SETTLEMENT)
    return pyperf.perf_counter() - start


# ---- the table ------------------------------------------------------------------------


def print_table(results: dict) -> None:
    def ns(name: str) -> float:
        return results[name].median() * 1e9  # pyperf's values are per bond (inner_loops=N)

    print()
    print(f"The whole job, N = {N:,}: per-bond medians (ns) and ratios")
    print(
        "| layout | C++ build + price | module walk + price | module / C++ | bare sibling calls "
        "| module's share | eager build | eager build + price | eager / module |"
    )
    print("|---|---|---|---|---|---|---|---|---|")
    for layout in LAYOUTS:
        cpp, module, bare = ns(f"cpp-{layout}"), ns(f"module-{layout}"), ns(f"bare-{layout}")
        build, eager = ns(f"eager-build-{layout}"), ns(f"eager-{layout}")
        print(
            f"| {layout} | {cpp:,.0f} | {module:,.0f} | {module / cpp:.2f} | {bare:,.0f} "
            f"| {(module - bare) / module:.1%} | {build:,.0f} | {eager:,.0f} | {eager / module:.2f} |"
        )
    module, cpp = ns("schedules-module"), ns("schedules-cpp")
    print()
    print("| schedules, N = 100,000 | Schedules.generate | C++ loop | ratio |")
    print("|---|---|---|---|")
    print(f"| per schedule ({demo.CALENDAR}) | {module:,.0f} ns | {cpp:,.0f} ns | {module / cpp:.2f} |")
    for layout in LAYOUTS:
        native_sum = run_native(layout, "price", 1)[1]
        module_sum = sum(b.clean_price(YIELD, SETTLEMENT) for b in collection(layout))
        print(f"\n{layout}: sum of clean prices, C++ {native_sum:,.6f}, module {module_sum:,.6f}")


def main() -> None:
    runner = pyperf.Runner(processes=2, values=3, warmups=1)
    results = {}

    def add(name, func, *args):
        benchmark = runner.bench_time_func(name, func, *args, inner_loops=N)
        if benchmark is not None:
            results[name] = benchmark

    if not runner.parse_args().worker:
        native_program()
    add("schedules-cpp", time_native, LAYOUTS[0], "schedules")
    add("schedules-module", time_schedules_module)
    for layout in LAYOUTS:
        add(f"cpp-{layout}", time_native, layout, "price")
        add(f"module-{layout}", time_module, layout)
        add(f"bare-{layout}", time_bare, layout)
        add(f"eager-build-{layout}", time_eager_build, layout)
        add(f"eager-{layout}", time_eager, layout)

    if runner.args.worker or not results:
        return
    RESULTS.mkdir(exist_ok=True)
    pyperf.BenchmarkSuite(list(results.values())).dump(str(RESULTS / "job.json"), replace=True)
    with report.section("job", report.pyperf_note(runner)):
        print_table(results)
    print(f"\npyperf JSON: {RESULTS / 'job.json'}")


if __name__ == "__main__":
    main()

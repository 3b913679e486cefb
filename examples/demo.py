"""Price a portfolio of 1,000,000 fixed-rate bonds loaded from arrays.

Run with ``make demo``. The job a desk does with a FixedRateBonds collection:
generate every bond's schedule in one call, build the collection from the
arrays in another, then price the whole book in one call per question
(bonds_book.analytics: clean prices, accrued amounts, the yields back from the
prices) at a flat yield for one settlement date, on every core.
"""

from __future__ import annotations

import ctypes
import gc
import os
import time
import tracemalloc
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt

from corvane.compounding import Compounding
from corvane.instruments.bonds.fixedratebond import FixedRateBond
from bonds_book import analytics as bonds_analytics
from corvane.portfolio.instruments.bonds import FixedRateBonds
from bonds_book.check import check
from bonds_book.plot import plot_book
from bonds_book.portfolio import portfolio_arrays
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

N = 1_000_000
SEED = 20261218  # of the book's random values
CALENDAR = "TARGET"
CONVENTION = BusinessDayConvention.ModifiedFollowing
SETTLEMENT = Date(2026, 12, 18)
FLAT_YIELD = 0.04
# The yield is quoted Actual/Actual, compounded annually.
YIELD_DAY_COUNTER = DayCounter("Actual/Actual (ISDA)")


def clean_price(bond: FixedRateBond) -> float:
    return bond.clean_price(
        FLAT_YIELD,
        SETTLEMENT,
        day_counter=YIELD_DAY_COUNTER,
        compounding=Compounding.Compounded,
        frequency=Frequency.Annual,
    )


def dirty_price(bond: FixedRateBond) -> float:
    return bond.dirty_price(
        FLAT_YIELD,
        SETTLEMENT,
        day_counter=YIELD_DAY_COUNTER,
        compounding=Compounding.Compounded,
        frequency=Frequency.Annual,
    )


def resident_bytes() -> int:
    """This process's resident memory, as the kernel counts it."""
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class _MallInfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in (
            "arena",
            "ordblks",
            "smblks",
            "hblks",
            "hblkhd",
            "usmblks",
            "fsmblks",
            "uordblks",
            "fordblks",
            "keepcost",
        )
    ]


def held_bytes() -> int:
    """The memory in use by live objects: what C and C++ hold through malloc
    (glibc's count, which freed memory kept for reuse does not inflate, as
    it inflates the resident size after the bulk steps) plus what Python's
    own allocator holds."""
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = _MallInfo2
    info = libc.mallinfo2()
    python = tracemalloc.get_traced_memory()[0] if tracemalloc.is_tracing() else 0
    tracing = tracemalloc.get_tracemalloc_memory()  # the tracer's own records, in malloc's count
    return int(info.uordblks + info.hblkhd) - tracing + python


def load(arrays: dict[str, npt.NDArray[Any]]) -> tuple[FixedRateBonds, int]:
    """The collection, and the memory its schedules take."""
    start = time.perf_counter()
    before = resident_bytes()
    schedules = Schedules.generate(
        arrays["effective"], arrays["termination"], arrays["tenor_months"], CALENDAR, convention=CONVENTION
    )
    generated = time.perf_counter() - start
    schedule_bytes = resident_bytes() - before
    portfolio = FixedRateBonds(
        settlement_days=arrays["settlement_days"],
        face_amounts=arrays["face_amounts"],
        schedules=schedules,
        coupons=arrays["coupons"],
        accrual_day_counter=DayCounter("30/360"),
        payment_convention=CONVENTION,
        issue_dates=arrays["issue_dates"],
    )
    built = time.perf_counter() - start - generated
    dates = sum(len(s) for s in schedules)
    print(f"  {N:,} schedules ({dates:,} dates, {CALENDAR} calendar) generated in one call: {generated:.2f} s")
    print(f"  the collection built from the arrays in one call:               {built:.3f} s")
    return portfolio, schedule_bytes


def check_before_walking(portfolio: FixedRateBonds) -> FixedRateBonds:
    """The up-front check on the portfolio, then on a copy with bad values
    planted, which it returns."""
    print(f"  the portfolio: {check(portfolio, CONVENTION)}")
    days = portfolio.settlement_days.copy()
    days[[3, 70_000]] = -1
    issued = portfolio.issue_dates.copy() if portfolio.issue_dates is not None else None
    if issued is not None:
        issued[[7, 12]] = np.datetime64("1899-12-31", "D")
    coupons = portfolio.coupons.copy()
    coupons[42] = np.nan
    planted = FixedRateBonds(
        days, portfolio.face_amounts, portfolio.schedules, coupons, DayCounter("30/360"), CONVENTION, issue_dates=issued
    )
    print("  a copy with bad values planted:")
    for problem in check(planted, CONVENTION):
        print(f"    {problem}")
    return planted


def timed(what: str, call: Any, *args: Any, **kwargs: Any) -> Any:
    start = time.perf_counter()
    result = call(*args, **kwargs)
    seconds = time.perf_counter() - start
    print(f"  {what + ':':<34}{seconds:7.3f} s, {N / seconds / 1e6:6.2f} million bonds per second")
    return result


def price(portfolio: FixedRateBonds, planted: FixedRateBonds) -> None:
    """The whole book in one call per question, then a sample asked bond by
    bond, and the failures of the copy with bad values planted."""
    threads = len(os.sched_getaffinity(0))
    print(f"  on {threads} threads (the cores this process may use)")
    clean, failures = timed(
        "clean prices",
        bonds_analytics.clean_prices,
        portfolio,
        FLAT_YIELD,
        SETTLEMENT,
        failures=True,
        day_counter=YIELD_DAY_COUNTER,
        compounding=Compounding.Compounded,
        frequency=Frequency.Annual,
    )
    accrued = timed("accrued amounts", bonds_analytics.accrued_amounts, portfolio, SETTLEMENT)
    yields = timed(
        "yields back from the clean prices",
        bonds_analytics.bond_yields,
        portfolio,
        clean,
        SETTLEMENT,
        day_counter=YIELD_DAY_COUNTER,
        compounding=Compounding.Compounded,
        frequency=Frequency.Annual,
    )
    priced = np.isfinite(clean)
    market_value = float(np.sum((clean + accrued)[priced] / 100.0 * portfolio.face_amounts[priced]))
    print(f"  bonds priced:        {int(priced.sum()):,}")
    print(f"  total market value:  {market_value:,.2f}")
    print(f"  face amount:         {portfolio.face_amounts.sum():,.2f}")
    print(
        f"  yields found again:  largest distance from {FLAT_YIELD:.2%} is {np.nanmax(np.abs(yields - FLAT_YIELD)):.1e}"
    )
    print(f"  not priced:          {len(failures):,}")
    sample = np.random.default_rng(1).choice(np.flatnonzero(priced), 1_000, replace=False)
    same = sum(clean_price(portfolio[int(i)]) == clean[i] for i in sample)
    print(f"  asking {len(sample):,} of them one by one: {same:,} of {len(sample):,} prices bit-identical")
    _, failures = bonds_analytics.clean_prices(
        planted, FLAT_YIELD, Date(2033, 6, 1), failures=True, day_counter=YIELD_DAY_COUNTER
    )
    print(f"  the copy with bad values planted, for settlement on 2033-06-01: {len(failures):,} not priced")
    for reason, count in failures.by_kind().items():
        print(f"    {count:>7,} x {reason}")


def show(portfolio: FixedRateBonds, i: int) -> None:
    bond = portfolio[i]
    coupons = ", ".join(f"{c:.2%}" for c in bond.coupons)
    clean = clean_price(bond)
    accrued = bond.accrued_amount(SETTLEMENT)
    print(
        f"bonds[{i}]: face {bond.face_amount:,.0f}, coupons [{coupons}], issued {bond.issue_date.isoformat()}, "
        f"matures {bond.maturity_date.isoformat()}"
    )
    print(f"  clean {clean:.4f}, accrued {accrued:.4f}, dirty {clean + accrued:.4f} per 100")
    flows = bond.cashflows()
    upcoming = [(d, a) for d, a in flows if d > SETTLEMENT]
    print(f"  {len(flows)} cash flows, {len(upcoming)} still to come:")
    shown = upcoming if len(upcoming) <= 5 else [*upcoming[:2], None, *upcoming[-2:]]
    for flow in shown:
        print("    ..." if flow is None else f"    {flow[0].isoformat()}  {flow[1]:>16,.2f}")


def memory(portfolio: FixedRateBonds, schedule_bytes: int) -> None:
    columns = (
        portfolio.settlement_days,
        portfolio.face_amounts,
        portfolio.coupons,
        portfolio.redemptions,
        portfolio.issue_dates,
    )
    arrays = sum(a.nbytes for a in columns if a is not None)
    # What N separate bonds hold, measured on a sample: each one priced once,
    # so that it keeps its QuantLib bond as an eager list of priced bonds does.
    sample = 10_000
    gc.collect()
    tracemalloc.start()
    before = held_bytes()
    kept = [portfolio[i] for i in range(sample)]
    for bond in kept:
        bond.clean_price(FLAT_YIELD, SETTLEMENT)
    per_bond = (held_bytes() - before) / sample
    tracemalloc.stop()
    del kept
    print(f"  the collection's arrays:                   {arrays / 2**20:8.1f} MiB")
    print(f"  its {N:,} schedules (shared by both):   {schedule_bytes / 2**20:8.1f} MiB")
    print(
        f"  {N:,} separate bonds, each priced:      {per_bond * N / 2**20:8.1f} MiB "
        f"({per_bond * N / arrays:.0f} x the arrays)"
    )


def main() -> None:
    print(f"Loading a portfolio of {N:,} bonds from arrays")
    portfolio, schedule_bytes = load(portfolio_arrays(N, seed=SEED))
    print(f"  {portfolio!r}")

    print("\nChecking the arrays before pricing")
    planted = check_before_walking(portfolio)

    print(
        f"\nPricing the whole book at a flat {FLAT_YIELD:.2%} yield (Actual/Actual, annual) "
        f"for settlement on {SETTLEMENT.isoformat()}"
    )
    price(portfolio, planted)

    print("\nA few bonds with their cash flows")
    for i in (0, 1, N - 1):
        show(portfolio, i)

    print("\nMemory held")
    memory(portfolio, schedule_bytes)

    picture = Path(__file__).resolve().parents[1] / "docs" / "book.png"
    start = time.perf_counter()
    plot_book(portfolio, SETTLEMENT, FLAT_YIELD, picture, day_counter=YIELD_DAY_COUNTER)
    print(f"\nThe picture of the book: {picture.parent.name}/{picture.name} ({time.perf_counter() - start:.2f} s)")
    book_risk(portfolio)


def book_risk(portfolio: FixedRateBonds) -> None:
    """Market value, the value of a basis point and the market-value-weighted
    modified duration of the whole book, at the flat yield and on an
    upward-sloping zero curve, and the z-spreads of the flat-yield prices
    over that curve."""
    from corvane.termstructures.curves import ZeroCurve

    print(f"\nThe book's risk for settlement on {SETTLEMENT.isoformat()}")
    face = portfolio.face_amounts
    start = time.perf_counter()
    dc, annual = YIELD_DAY_COUNTER, Frequency.Annual  # compounded annually, as the prices above
    clean = bonds_analytics.clean_prices(portfolio, FLAT_YIELD, SETTLEMENT, day_counter=dc, frequency=annual)
    dirty = bonds_analytics.dirty_prices(portfolio, FLAT_YIELD, SETTLEMENT, day_counter=dc, frequency=annual)
    duration = bonds_analytics.durations(portfolio, FLAT_YIELD, SETTLEMENT, day_counter=dc, frequency=annual)
    bpv = bonds_analytics.basis_point_values(portfolio, FLAT_YIELD, SETTLEMENT, day_counter=dc, frequency=annual)
    value = dirty / 100.0 * face
    ok = np.isfinite(value) & np.isfinite(duration) & np.isfinite(bpv)
    print(f"  at a flat {FLAT_YIELD:.2%} yield ({time.perf_counter() - start:.2f} s for prices, durations and BPVs):")
    print(f"    market value:                       {value[ok].sum():,.2f}")
    print(f"    value of a basis point:             {np.sum(bpv[ok] / 100.0 * face[ok]):,.2f}")
    print(f"    modified duration (value-weighted): {np.average(duration[ok], weights=value[ok]):.4f} years")

    # A made-up curve: zero rates rising from 2.5% at one year to 4.1% at 30.
    years = np.array([1, 2, 3, 5, 7, 10, 15, 20, 30])
    dates = np.array([f"{2026 + y}-12-18" for y in years], dtype="datetime64[D]")
    rates = 0.025 + 0.016 * np.log(years) / np.log(30)
    curve = ZeroCurve(SETTLEMENT, dates, rates, DayCounter("Actual/365 (Fixed)"), Compounding.Continuous)
    start = time.perf_counter()
    on_curve = bonds_analytics.dirty_prices_on_curve(portfolio, curve, SETTLEMENT)
    up = bonds_analytics.dirty_prices_on_curve(portfolio, curve, SETTLEMENT, z_spreads=0.0001)
    down = bonds_analytics.dirty_prices_on_curve(portfolio, curve, SETTLEMENT, z_spreads=-0.0001)
    spreads = bonds_analytics.z_spreads(portfolio, clean, curve, SETTLEMENT)
    seconds = time.perf_counter() - start
    curve_value = on_curve / 100.0 * face
    ok = np.isfinite(curve_value) & np.isfinite(up) & np.isfinite(down)
    # The curve's risk: the whole curve shifted by a basis point (a z-spread of +-1bp, compounded annually).
    shifted = (up - on_curve) / 100.0 * face
    effective = -(up - down) / (2 * 0.0001 * on_curve)
    print(
        f"  on a zero curve rising from {rates[0]:.2%} (1y) to {rates[-1]:.2%} (30y) ({seconds:.2f} s for three "
        "prices and the z-spreads):"
    )
    print(f"    market value:                       {curve_value[ok].sum():,.2f}")
    print(f"    value of a basis point:             {shifted[ok].sum():,.2f}")
    print(f"    duration (value-weighted):          {np.average(effective[ok], weights=curve_value[ok]):.4f} years")
    found = spreads[np.isfinite(spreads)] * 1e4
    quantiles = np.percentile(found, [1, 10, 50, 90, 99])
    print(f"    z-spreads of the flat-yield prices over the curve, {len(found):,} bonds (basis points):")
    print("      " + "  ".join(f"{q}%: {v:7.2f}" for q, v in zip(("1", "10", "50", "90", "99"), quantiles)))


if __name__ == "__main__":
    main()

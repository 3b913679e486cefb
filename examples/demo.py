"""A portfolio of 100,000 fixed-rate bonds, loaded from arrays in one call.

Run with ``make demo``. Shows what a user does with a FixedRateBonds
collection: build it, look at it, slice it, rebuild single bonds, walk all
of them, and compare the memory it holds with N separate bond objects.
"""

from __future__ import annotations

import sys
import time
import tracemalloc

import numpy as np

from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule

N = 100_000
MAX_COUPONS = 8


def build_schedules(rng: np.random.Generator, n: int) -> tuple[Schedules, np.ndarray]:
    """n annual schedules of 1 to 8 periods starting in 2015-2024; the
    number of periods of each bond is returned as well."""
    periods = rng.integers(1, MAX_COUPONS + 1, size=n)
    start_years = rng.integers(2015, 2025, size=n)
    months = rng.integers(1, 13, size=n)
    days = rng.integers(1, 29, size=n)
    schedules = [
        Schedule([Date(int(year) + k, int(month), int(day)) for k in range(int(count) + 1)])
        for year, month, day, count in zip(start_years, months, days, periods)
    ]
    return Schedules(schedules), periods


def build_portfolio(rng: np.random.Generator) -> FixedRateBonds:
    schedules, periods = build_schedules(rng, N)
    # One coupon rate per period, NaN-padded to 8 columns.
    coupons = np.round(rng.uniform(0.01, 0.08, size=(N, MAX_COUPONS)), 4)
    coupons[np.arange(MAX_COUPONS) >= periods[:, None]] = np.nan
    issue_dates = (np.datetime64("2015-01-01") + rng.integers(0, 3650, size=N)).astype("datetime64[D]")
    issue_dates[rng.random(N) < 0.05] = np.datetime64("NaT", "D")  # some bonds have no issue date
    return FixedRateBonds(
        settlement_days=rng.choice([0, 1, 2, 3], size=N),
        face_amounts=rng.choice([1_000.0, 10_000.0, 100_000.0, 1_000_000.0], size=N),
        schedules=schedules,
        coupons=coupons,
        accrual_day_counter=DayCounter("Actual/Actual (ISDA)"),
        payment_convention=BusinessDayConvention.ModifiedFollowing,
        redemptions=100.0,
        issue_dates=issue_dates,
    )


def describe(bond) -> str:
    coupons = ", ".join(f"{c:.2%}" for c in bond.coupons)
    return (
        f"  settlement {bond.settlement_days}d, face {bond.face_amount:>12,.2f}, "
        f"{len(bond.schedule)} dates, coupons [{coupons}], issued {bond.issue_date}, "
        f"convention {bond.payment_convention.name}"
    )


def main() -> None:
    rng = np.random.default_rng(20261218)
    print(f"Building a portfolio of {N:,} bonds from NumPy arrays...")
    start = time.perf_counter()
    portfolio = build_portfolio(rng)
    print(f"  built in {time.perf_counter() - start:.2f} s (mostly the {N:,} stand-in schedules)")
    print(f"  len(portfolio) = {len(portfolio):,}")
    print(f"  repr(portfolio) = {portfolio!r}")

    print("\nA slice shares the arrays of its source:")
    window = portfolio[10:15]
    print(f"  portfolio[10:15] = {window!r}")
    print(f"  shares face amounts with the source: {np.shares_memory(window.face_amounts, portfolio.face_amounts)}")

    print("\nA few bonds, each rebuilt on demand by indexing:")
    for i in (0, 1, -1):
        print(f"portfolio[{i}]:")
        print(describe(portfolio[i]))

    print(f"\nWalking all {N:,} bonds...")
    start = time.perf_counter()
    total_face = 0.0
    coupon_count = 0
    for bond in portfolio:
        total_face += bond.face_amount
        coupon_count += len(bond.coupons)
    elapsed = time.perf_counter() - start
    print(f"  {N:,} bonds in {elapsed:.2f} s: {N / elapsed:,.0f} bonds per second")
    print(f"  total face amount {total_face:,.0f}, {coupon_count:,} coupons")

    print("\nMemory:")
    held = sum(a.nbytes for a in (portfolio.settlement_days, portfolio.face_amounts, portfolio.coupons,
                                   portfolio.redemptions, portfolio.issue_dates))
    # What N separate bonds would hold, measured on a sample of them.
    sample = 2_000
    tracemalloc.start()
    some_bonds = [portfolio[i] for i in range(sample)]
    per_bond, _ = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    del some_bonds
    objects = per_bond / sample * N
    print(f"  the collection's arrays:           {held / 2**20:8.1f} MiB")
    print(f"  {N:,} separate bond objects:   {objects / 2**20:8.1f} MiB "
          f"({objects / held:.1f} x; both share the same schedules)")
    return None


if __name__ == "__main__":
    sys.exit(main())

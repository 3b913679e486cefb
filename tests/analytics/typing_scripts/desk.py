"""A desk's script on the bulk answers, as a user writes it: checked with
``mypy --strict`` by tests/analytics/test_typed_results.py, which also plants
type errors in it. Every line here must stay free of type errors; the types
the calls give are pinned with ``assert_type``."""

from __future__ import annotations

import datetime
from typing import assert_type

import numpy as np
import numpy.typing as npt

import bonds_book
from bonds_book import analytics as ba
from bonds_book import scenarios
from bonds_book.analytics import Cashflows, DateArray, Failure, Failures, FloatArray, WithFailures
from corvane.cashflows.duration import Duration
from corvane.compounding import Compounding
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.termstructures.curves import ZeroCurve
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency


def book() -> FixedRateBonds:
    """Three bonds; the last has matured by the desk's settlement date."""
    schedules = Schedules.generate(
        np.array(["2024-03-15", "2025-01-15", "2016-06-30"], dtype="datetime64[D]"),
        np.array(["2031-03-15", "2035-01-15", "2026-06-30"], dtype="datetime64[D]"),
        np.array([12, 6, 6]),
        "TARGET",
    )
    return FixedRateBonds(
        np.array([2, 2, 2]), np.array([1e6, 5e5, 2e6]), schedules, np.array([0.035, 0.045, 0.05]), DayCounter("30/360")
    )


def clean(bonds: FixedRateBonds, settlement: datetime.date) -> npt.NDArray[np.float64]:
    return ba.clean_prices(bonds, 0.04, settlement)  # typed: no Any returned


def prices(bonds: FixedRateBonds) -> float:
    settlement = datetime.date(2026, 12, 18)
    yields = np.array([0.04, 0.041, 0.042])
    clean_prices = ba.clean_prices(bonds, yields, settlement, compounding=Compounding.Compounded)
    assert_type(clean_prices, FloatArray)
    dirty = ba.dirty_prices(bonds, [0.04, 0.041, 0.042], np.datetime64("2026-12-18"), frequency=Frequency.Semiannual)
    accrued = ba.accrued_amounts(bonds, Date(2026, 12, 18))
    found = ba.bond_yields(bonds, clean_prices, "2026-12-18", accuracy=1e-12, max_iterations=50)
    maturities = ba.maturity_dates(bonds, threads=2)
    assert_type(maturities, DateArray)
    flows = ba.cashflows(bonds)
    assert_type(flows, Cashflows)
    assert_type(flows.amount, npt.NDArray[np.float64])
    return float(np.sum(dirty - accrued) + np.sum(found) + flows.amount.sum())


def with_failures(bonds: FixedRateBonds, settlement: datetime.date) -> list[str]:
    values, failures = ba.clean_prices(bonds, 0.04, settlement, failures=True)
    assert_type(values, FloatArray)
    assert_type(failures, Failures)
    result = ba.durations(bonds, 0.04, settlement, kind=Duration.Macaulay, failures=True)
    assert_type(result, WithFailures[FloatArray])
    durations: FloatArray = result.values
    first: Failure = result.failures[0]
    positions: npt.NDArray[np.int64] = result.failures.positions
    dates, _ = ba.maturity_dates(bonds, failures=True)
    assert_type(dates, DateArray)
    flows = ba.cashflows(bonds, failures=True).values
    assert_type(flows, Cashflows)
    keep = len(values) > 1
    either = ba.accrued_amounts(bonds, settlement, failures=keep)
    assert_type(either, FloatArray | WithFailures[FloatArray])
    reasons = [f.reason for f in failures] + [first.field, str(durations.sum()), str(positions.size)]
    return reasons + list(failures.by_kind())


def risk(bonds: FixedRateBonds) -> FloatArray:
    settlement = datetime.date(2026, 12, 18)
    curve = ZeroCurve(
        Date(2026, 12, 16),
        np.array(["2027-12-16", "2036-12-16"], dtype="datetime64[D]"),
        np.array([0.030, 0.042]),
        DayCounter("Actual/365 (Fixed)"),
        Compounding.Continuous,
    )
    convexity = ba.convexities(bonds, 0.04, settlement, day_counter=DayCounter("Actual/360"))
    bpv = ba.basis_point_values(bonds, np.float64(0.04), np.datetime64("2026-12-18"))
    on_curve = ba.clean_prices_on_curve(bonds, curve, settlement, z_spreads=0.001)
    dirty_on_curve = ba.dirty_prices_on_curve(bonds, curve, [settlement, settlement, settlement])
    spreads = ba.z_spreads(bonds, on_curve, curve, settlement, errors="nan")
    # The per-bond risk questions take a datetime.date and a numpy.datetime64 as well.
    bond = bonds[0]
    single = (
        bond.duration(0.04, settlement, kind=Duration.Modified)
        + bond.convexity(0.04, np.datetime64("2026-12-18"))
        + bond.basis_point_value(0.04, settlement)
        + bond.clean_price_on_curve(curve, settlement)
        + bond.dirty_price_on_curve(curve, settlement, z_spread=0.001)
        + bond.z_spread(98.0, curve, settlement)
    )
    return convexity + bpv + on_curve + dirty_on_curve + spreads + single


# ---- frames and scenarios ---------------------------------------------------------


def desk(bonds: FixedRateBonds, curve: ZeroCurve) -> float:
    """Scenarios at five parallel yields and on two curves, a frame, the flows."""
    day = datetime.date(2026, 12, 18)
    shifts = 0.04 + np.linspace(-0.01, 0.01, 5)[:, None]
    scenario_prices: npt.NDArray[np.float64] = scenarios.clean_prices(bonds, shifts, day)
    scenario_risk = scenarios.durations(bonds, shifts, np.datetime64("2026-12-18"), failures=True)
    failed: npt.NDArray[np.bool_] = scenario_risk.failed()
    spread = scenarios.clean_prices_on_curve(bonds, [curve, curve], day, z_spreads=[[0.0], [0.001]])
    table = bonds_book.frame(bonds, day, answers=("clean", "yield", "bpv"), yields=0.04, ids=None)
    flows = bonds_book.cashflow_frame(bonds, failures=True)
    return float(scenario_prices.sum() + spread.sum()) + len(table) + len(flows.failures) + int(failed.sum())


if __name__ == "__main__":
    bonds = book()
    print(clean(bonds, datetime.date(2026, 12, 18)), prices(bonds), with_failures(bonds, datetime.date(2026, 12, 18)))
    print(risk(bonds))

"""Generated books for comparing the bulk answers with the per-bond ones.

Each book is one collection (one accrual day counter and payment convention)
on schedules of one calendar and generation rule, with settlement dates
placed on coupon dates, on payment dates, a day either side of them and in
between, and a yield quote of its own.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np

from corvane.compounding import Compounding
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date
from corvane.time.dategeneration import DateGeneration
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency
from corvane.time.schedule import Schedule

CALENDARS = [
    "NullCalendar",
    "TARGET",
    "UnitedStates/GovernmentBond",
    "UnitedStates/Settlement",
    "UnitedKingdom/Exchange",
    "WeekendsOnly",
]
DAY_COUNTERS = ["Actual/360", "Actual/365 (Fixed)", "30/360", "Actual/Actual (ISDA)"]
FREQUENCIES = [
    Frequency.Annual,
    Frequency.Semiannual,
    Frequency.Quarterly,
    Frequency.Monthly,
    Frequency.EveryFourthMonth,
    Frequency.Bimonthly,
    Frequency.Weekly,
    Frequency.Daily,
    Frequency.OtherFrequency,
]
EPOCH_SERIAL = 25569


@dataclass
class Book:
    bonds: FixedRateBonds
    settlement: np.ndarray  # datetime64[D], one per bond
    yields: np.ndarray
    quote: dict[str, Any]  # day_counter, compounding, frequency
    label: str


def _schedules(rng: np.random.Generator, n: int, calendar: str, rule: DateGeneration) -> Schedules:
    start = np.datetime64("2015-01-01") + rng.integers(0, 4000, n).astype("timedelta64[D]")
    # Whole tenors, tenors and a bit (stubs), and short bonds.
    months = rng.choice([1, 3, 4, 6, 12, 24], n)
    span = (months * rng.integers(1, 30, n) * 30.44 + rng.choice([0, 0, 17, -11, 45], n)).astype(np.int64)
    end = start + np.maximum(span, 20).astype("timedelta64[D]")
    if rule in (DateGeneration.Zero,):
        months = np.full(n, 12)
    options = dict(
        convention=BusinessDayConvention(int(rng.integers(0, 7))),
        termination_convention=BusinessDayConvention(int(rng.integers(0, 7))) if rng.random() < 0.5 else None,
        rule=rule,
        end_of_month=bool(rng.random() < 0.4),
    )
    try:
        return Schedules.generate(start, end, months, calendar, **options)
    except (RuntimeError, ValueError):
        pass
    # Some rows of some rules are refused by QuantLib: keep the others.
    rows = []
    for s, e, m in zip(start.tolist(), end.tolist(), months.tolist()):
        try:
            rows.append(
                Schedule.generate(
                    Date(s.year, s.month, s.day), Date(e.year, e.month, e.day), int(m), calendar, **options
                )
            )
        except (RuntimeError, ValueError):
            continue
    return Schedules(rows)


def _date_lists(rng: np.random.Generator, n: int) -> Schedules:
    """Schedules from lists of dates: no rule, no tenor, no regularity."""
    rows = []
    for _ in range(n):
        start = int(rng.integers(42000, 47000))
        steps = np.cumsum(rng.integers(20, 400, int(rng.integers(2, 12))))
        serials = [start, *(start + steps).tolist()]
        rows.append(Schedule([_date(s) for s in serials]))
    return Schedules(rows)


def _date(serial: int) -> Date:
    day = np.datetime64(serial - EPOCH_SERIAL, "D").item()
    return Date(day.year, day.month, day.day)


def _settlements(rng: np.random.Generator, bonds: FixedRateBonds) -> np.ndarray:
    """A settlement per bond: a schedule date, a payment date, a day either
    side, or anywhere in the bond's life (and a little past it)."""
    n = len(bonds)
    out = np.empty(n, dtype="datetime64[D]")
    schedules = bonds.schedules
    for i in range(n):
        dates = [d.serial_number for d in schedules[i].dates]
        pick = rng.integers(0, 5)
        if pick == 0:
            serial = dates[int(rng.integers(0, len(dates)))]
        elif pick in (1, 2):
            serial = dates[int(rng.integers(0, len(dates)))] + int(rng.choice([-2, -1, 1, 2, 3]))
        else:
            serial = int(rng.integers(dates[0] - 30, dates[-1] + 10))
        out[i] = np.datetime64(serial - EPOCH_SERIAL, "D")
    return out


def make_book(rng: np.random.Generator, n: int, label: str = "") -> Book:
    calendar = CALENDARS[int(rng.integers(0, len(CALENDARS)))]
    rule = DateGeneration(int(rng.choice([0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9])))
    schedules = _date_lists(rng, n) if rng.random() < 0.08 else _schedules(rng, n, calendar, rule)
    m = len(schedules)
    if rng.random() < 0.5:
        coupons = rng.uniform(0.0, 0.09, m)
    else:
        coupons = rng.uniform(0.0, 0.09, (m, int(rng.integers(1, 9))))
        coupons[rng.random(coupons.shape) < 0.4] = np.nan
        coupons[:, 0] = rng.uniform(0.0, 0.09, m)
    issue = None
    if rng.random() < 0.6:
        issue = np.datetime64("2014-01-01") + rng.integers(0, 5000, m).astype("timedelta64[D]")
        issue[rng.random(m) < 0.2] = np.datetime64("NaT", "D")
    bonds = FixedRateBonds(
        settlement_days=rng.integers(0, 4, m),
        face_amounts=rng.choice([100.0, 1000.0, 5e6, 123456.78], m),
        schedules=schedules,
        coupons=coupons,
        accrual_day_counter=DayCounter(DAY_COUNTERS[int(rng.integers(0, 4))]),
        payment_convention=BusinessDayConvention(int(rng.integers(0, 7))),
        redemptions=rng.choice([100.0, 101.5, 99.0], m),
        issue_dates=issue,
    )
    compounding = Compounding(int(rng.integers(0, 5)))
    frequency = FREQUENCIES[int(rng.integers(0, len(FREQUENCIES)))]
    day_counter = None if rng.random() < 0.5 else DayCounter(DAY_COUNTERS[int(rng.integers(0, 4))])
    quote = dict(day_counter=day_counter, compounding=compounding, frequency=frequency)
    yields = rng.uniform(-0.01, 0.12, m)
    return Book(
        bonds,
        _settlements(rng, bonds),
        yields,
        quote,
        label or f"{calendar} {rule.name} {bonds[0].accrual_day_counter.name if m else ''}",
    )


def same(a: float, b: float) -> bool:
    """Bit for bit, NaN equal to NaN."""
    return np.float64(a).tobytes() == np.float64(b).tobytes() or (np.isnan(a) and np.isnan(b))

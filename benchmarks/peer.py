"""What a careful user writes without the module, for the benchmarks.

- ``PyFixedRateBonds`` is the best lazy collection we can write in plain
  Python: indexing reads each field with ``ndarray.item`` (a Python scalar,
  no NumPy scalar in between) and a coupon row with ``tolist``; iteration
  converts the arrays a block of rows at a time with ``tolist``, so that a
  walk pays NumPy's per-call cost once per block, not once per bond, while
  memory stays bounded.
- ``eager_bonds`` is the other common way: a list of N bonds built from the
  arrays up front, each array converted by one ``tolist`` call.

Neither is used outside the benchmarks.
"""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any

import numpy as np

from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date

BLOCK = 1024
NO_DATE = Date()


def coupon_lists(coupons: np.ndarray) -> list[list[float]]:
    """One list of rates per row, NaN dropped (NaN is the one value != itself)."""
    if coupons.ndim == 1:
        return [[c] for c in coupons.tolist()]
    return [[c for c in row if c == c] for row in coupons.tolist()]


def issue_date_objects(issue_dates: np.ndarray | None, n: int) -> list[Date]:
    """One Date per bond; NaT and no array at all give the null date."""
    if issue_dates is None:
        return [NO_DATE] * n
    return [NO_DATE if d is None else Date(d.year, d.month, d.day) for d in issue_dates.tolist()]


class PyFixedRateBonds:
    def __init__(
        self,
        settlement_days: Any,
        face_amounts: Any,
        schedules: Any,
        coupons: Any,
        accrual_day_counter: Any,
        payment_convention: Any = BusinessDayConvention.Following,
        redemptions: Any = 100.0,
        issue_dates: Any = None,
    ) -> None:
        n = len(schedules)
        self.settlement_days = np.asarray(settlement_days, dtype=np.int64)
        self.face_amounts = np.asarray(face_amounts, dtype=np.float64)
        self.coupons = np.asarray(coupons, dtype=np.float64)
        if len(self.settlement_days) != n or len(self.face_amounts) != n or len(self.coupons) != n:
            raise ValueError("array lengths differ from the schedules length")
        if self.coupons.ndim not in (1, 2):
            raise ValueError("coupons must be 1D or 2D array")
        self.schedules = schedules
        self.accrual_day_counter = accrual_day_counter
        self.payment_convention = BusinessDayConvention(payment_convention)
        self.redemptions = np.broadcast_to(np.asarray(redemptions, dtype=np.float64), (n,)).copy()
        self.issue_dates = None if issue_dates is None else np.asarray(issue_dates, dtype="datetime64[D]")

    def __len__(self) -> int:
        return len(self.schedules)

    def _bond(
        self, days: int, face: float, schedule: Any, rates: list[float], redemption: float, issue: Date
    ) -> FixedRateBond:
        return FixedRateBond(
            days, face, schedule, rates, self.accrual_day_counter, self.payment_convention, redemption, issue
        )

    def __getitem__(self, index: int) -> FixedRateBond:
        n = len(self)
        if index < 0:
            index += n
        if not 0 <= index < n:
            raise IndexError(f"index {index} out of range for FixedRateBonds of length {n}")
        coupons = self.coupons
        rates = [coupons.item(index)] if coupons.ndim == 1 else [c for c in coupons[index].tolist() if c == c]
        issue = NO_DATE
        if self.issue_dates is not None:
            day = self.issue_dates.item(index)
            if day is not None:
                issue = Date(day.year, day.month, day.day)
        return self._bond(
            self.settlement_days.item(index),
            self.face_amounts.item(index),
            self.schedules[index],
            rates,
            self.redemptions.item(index),
            issue,
        )

    def __iter__(self) -> Iterator[FixedRateBond]:
        n = len(self)
        for start in range(0, n, BLOCK):
            block = slice(start, min(start + BLOCK, n))
            dates = None if self.issue_dates is None else self.issue_dates[block]
            rows = zip(
                self.settlement_days[block].tolist(),
                self.face_amounts[block].tolist(),
                self.schedules[block],
                coupon_lists(self.coupons[block]),
                self.redemptions[block].tolist(),
                issue_date_objects(dates, block.stop - block.start),
            )
            for row in rows:
                yield self._bond(*row)


def eager_bonds(
    settlement_days: Any,
    face_amounts: Any,
    schedules: Any,
    coupons: Any,
    accrual_day_counter: Any,
    payment_convention: Any = BusinessDayConvention.Following,
    redemptions: Any = 100.0,
    issue_dates: Any = None,
) -> list[FixedRateBond]:
    """Every bond built up front from the arrays, the constructor's arguments."""
    n = len(schedules)
    convention = BusinessDayConvention(payment_convention)
    redemption_values = np.broadcast_to(np.asarray(redemptions, dtype=np.float64), (n,)).tolist()
    dates = None if issue_dates is None else np.asarray(issue_dates, dtype="datetime64[D]")
    return [
        FixedRateBond(days, face, schedule, rates, accrual_day_counter, convention, redemption, issue)
        for days, face, schedule, rates, redemption, issue in zip(
            np.asarray(settlement_days, dtype=np.int64).tolist(),
            np.asarray(face_amounts, dtype=np.float64).tolist(),
            schedules,
            coupon_lists(np.asarray(coupons, dtype=np.float64)),
            redemption_values,
            issue_date_objects(dates, n),
        )
    ]

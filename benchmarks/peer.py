"""The same collection in plain Python, as a user without the module would
write it: elements read with ``arr[i]``, NaN dropped with ``np.isnan``.

The benchmarks compare the module against it; it is not used elsewhere.
"""

from __future__ import annotations

import numpy as np

from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date


class PyFixedRateBonds:
    def __init__(self, settlement_days, face_amounts, schedules, coupons, accrual_day_counter,
                 payment_convention=BusinessDayConvention.Following, redemptions=100.0, issue_dates=None):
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

    def __len__(self):
        return len(self.schedules)

    def __getitem__(self, index):
        if isinstance(index, slice):
            new = object.__new__(PyFixedRateBonds)
            new.settlement_days = self.settlement_days[index]
            new.face_amounts = self.face_amounts[index]
            new.schedules = self.schedules[index]
            new.coupons = self.coupons[index]
            new.accrual_day_counter = self.accrual_day_counter
            new.payment_convention = self.payment_convention
            new.redemptions = self.redemptions[index]
            new.issue_dates = None if self.issue_dates is None else self.issue_dates[index]
            return new
        n = len(self)
        if index < 0:
            index += n
        if not 0 <= index < n:
            raise IndexError(f"index {index} out of range for FixedRateBonds of length {n}")
        if self.coupons.ndim == 1:
            coupons = [float(self.coupons[index])]
        else:
            coupons = [float(c) for c in self.coupons[index] if not np.isnan(c)]
        issue_date = Date()
        if self.issue_dates is not None:
            day = self.issue_dates[index]
            if not np.isnat(day):
                d = day.astype(object)
                issue_date = Date(d.year, d.month, d.day)
        return FixedRateBond(int(self.settlement_days[index]), float(self.face_amounts[index]),
                             self.schedules[index], coupons, self.accrual_day_counter,
                             self.payment_convention, float(self.redemptions[index]), issue_date)

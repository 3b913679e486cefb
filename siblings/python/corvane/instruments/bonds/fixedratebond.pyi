from typing import Any

from corvane.compounding import Compounding
from corvane.instruments.bond import Bond
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

class FixedRateBond(Bond):
    # The terms are kept exactly as given; the first question that needs
    # QuantLib checks them (a Schedule, a DayCounter, a Date, numbers).
    def __new__(
        cls,
        settlement_days: Any,
        face_amount: Any,
        schedule: Any,
        coupons: Any,
        accrual_day_counter: Any,
        payment_convention: Any,
        redemption: Any,
        issue_date: Any,
        /,
    ) -> FixedRateBond: ...
    @property
    def settlement_days(self) -> Any: ...
    @property
    def face_amount(self) -> Any: ...
    @property
    def schedule(self) -> Any: ...
    @property
    def coupons(self) -> Any: ...
    @property
    def accrual_day_counter(self) -> Any: ...
    @property
    def payment_convention(self) -> Any: ...
    @property
    def redemption(self) -> Any: ...
    @property
    def issue_date(self) -> Any: ...
    @property
    def maturity_date(self) -> Date: ...
    def cashflows(self) -> list[tuple[Date, float]]: ...
    def accrued_amount(self, settlement_date: Date) -> float: ...
    def clean_price(
        self,
        yield_rate: float,
        settlement_date: Date,
        *,
        day_counter: DayCounter | None = None,
        compounding: Compounding | int = ...,
        frequency: Frequency | int = ...,
    ) -> float: ...
    def dirty_price(
        self,
        yield_rate: float,
        settlement_date: Date,
        *,
        day_counter: DayCounter | None = None,
        compounding: Compounding | int = ...,
        frequency: Frequency | int = ...,
    ) -> float: ...
    def bond_yield(
        self,
        clean_price: float,
        settlement_date: Date,
        *,
        day_counter: DayCounter | None = None,
        compounding: Compounding | int = ...,
        frequency: Frequency | int = ...,
        accuracy: float = 1e-10,
        max_iterations: int = 100,
    ) -> float: ...

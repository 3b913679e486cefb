# Type stub of the stand-in corvane.instruments.bonds.fixedratebond: FixedRateBond,
# its eight terms, prices, yields, cash flows, risk and prices on curves.

from corvane.cashflows.duration import Duration
from corvane.compounding import Compounding
from corvane.instruments.bond import Bond
from corvane.termstructures.curves import YieldCurve
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date, DateLike
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency
from corvane.time.schedule import Schedule

class FixedRateBond(Bond):
    """A fixed-rate bond: its eight terms, kept as given, and the QuantLib bond
    built from them at the first question that needs QuantLib. The types are
    those of a bond that can answer; other terms are kept too, and fail the
    first question with TypeError or ValueError. A bond's schedule dates must
    increase, its issue date (the null Date for none) must be before its
    maturity, and a settlement date before the issue date is refused."""

    def __new__(
        cls,
        settlement_days: int,
        face_amount: float,
        schedule: Schedule,
        coupons: list[float],
        accrual_day_counter: DayCounter | None,
        payment_convention: BusinessDayConvention | int,
        redemption: float,
        issue_date: Date,
        /,
    ) -> FixedRateBond: ...
    @property
    def settlement_days(self) -> int: ...
    @property
    def face_amount(self) -> float: ...
    @property
    def schedule(self) -> Schedule: ...
    @property
    def coupons(self) -> list[float]: ...
    @property
    def accrual_day_counter(self) -> DayCounter | None: ...
    @property
    def payment_convention(self) -> BusinessDayConvention: ...
    @property
    def redemption(self) -> float: ...
    @property
    def issue_date(self) -> Date: ...
    @property
    def maturity_date(self) -> Date: ...
    def cashflows(self) -> list[tuple[Date, float]]: ...
    def accrued_amount(self, settlement_date: DateLike) -> float: ...
    def clean_price(
        self,
        yield_rate: float,
        settlement_date: DateLike,
        *,
        day_counter: DayCounter | None = None,
        compounding: Compounding | int = ...,
        frequency: Frequency | int = ...,
    ) -> float: ...
    def dirty_price(
        self,
        yield_rate: float,
        settlement_date: DateLike,
        *,
        day_counter: DayCounter | None = None,
        compounding: Compounding | int = ...,
        frequency: Frequency | int = ...,
    ) -> float: ...
    def bond_yield(
        self,
        clean_price: float,
        settlement_date: DateLike,
        *,
        day_counter: DayCounter | None = None,
        compounding: Compounding | int = ...,
        frequency: Frequency | int = ...,
        accuracy: float = 1e-10,
        max_iterations: int = 100,
    ) -> float: ...
    def duration(
        self,
        yield_rate: float,
        settlement_date: DateLike,
        *,
        kind: Duration | int = ...,
        day_counter: DayCounter | None = None,
        compounding: Compounding | int = ...,
        frequency: Frequency | int = ...,
    ) -> float: ...
    def convexity(
        self,
        yield_rate: float,
        settlement_date: DateLike,
        *,
        day_counter: DayCounter | None = None,
        compounding: Compounding | int = ...,
        frequency: Frequency | int = ...,
    ) -> float: ...
    def basis_point_value(
        self,
        yield_rate: float,
        settlement_date: DateLike,
        *,
        day_counter: DayCounter | None = None,
        compounding: Compounding | int = ...,
        frequency: Frequency | int = ...,
    ) -> float: ...
    def clean_price_on_curve(
        self,
        curve: YieldCurve,
        settlement_date: DateLike,
        *,
        z_spread: float = 0.0,
        day_counter: DayCounter | None = None,
        compounding: Compounding | int = ...,
        frequency: Frequency | int = ...,
    ) -> float: ...
    def dirty_price_on_curve(
        self,
        curve: YieldCurve,
        settlement_date: DateLike,
        *,
        z_spread: float = 0.0,
        day_counter: DayCounter | None = None,
        compounding: Compounding | int = ...,
        frequency: Frequency | int = ...,
    ) -> float: ...
    def z_spread(
        self,
        clean_price: float,
        curve: YieldCurve,
        settlement_date: DateLike,
        *,
        day_counter: DayCounter | None = None,
        compounding: Compounding | int = ...,
        frequency: Frequency | int = ...,
        accuracy: float = 1e-10,
        max_iterations: int = 100,
    ) -> float: ...

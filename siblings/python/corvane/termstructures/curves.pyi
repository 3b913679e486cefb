# Type stub of the stand-in corvane.termstructures.curves: YieldCurve and its
# ZeroCurve and DiscountCurve.

import datetime
from typing import final

import numpy as np
import numpy.typing as npt

from corvane.compounding import Compounding
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

_DateLike = Date | datetime.date | np.datetime64

class YieldCurve:
    """A yield curve on a reference date of its own: a ZeroCurve or a DiscountCurve."""

    @property
    def reference_date(self) -> Date: ...
    @property
    def max_date(self) -> Date: ...
    @property
    def dates(self) -> npt.NDArray[np.datetime64]: ...
    @property
    def day_counter(self) -> DayCounter: ...
    def discount(self, date: _DateLike) -> float: ...
    def zero_rate(
        self,
        date: _DateLike,
        *,
        compounding: Compounding | int | None = None,
        frequency: Frequency | int | None = None,
    ) -> float: ...

@final
class ZeroCurve(YieldCurve):
    def __new__(
        cls,
        reference_date: _DateLike,
        dates: npt.ArrayLike,
        zero_rates: npt.ArrayLike,
        day_counter: DayCounter | None = None,
        compounding: Compounding | int = ...,
        frequency: Frequency | int = ...,
    ) -> ZeroCurve: ...
    @property
    def zero_rates(self) -> npt.NDArray[np.float64]: ...
    @property
    def compounding(self) -> Compounding: ...
    @property
    def frequency(self) -> Frequency: ...

@final
class DiscountCurve(YieldCurve):
    def __new__(
        cls,
        reference_date: _DateLike,
        dates: npt.ArrayLike,
        discount_factors: npt.ArrayLike,
        day_counter: DayCounter | None = None,
    ) -> DiscountCurve: ...
    @property
    def discount_factors(self) -> npt.NDArray[np.float64]: ...

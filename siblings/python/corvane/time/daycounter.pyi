# Type stub of the stand-in corvane.time.daycounter: DayCounter.

from typing import final

from corvane.time.date import DateLike

@final
class DayCounter:
    def __new__(cls, name: str = "Actual/365 (Fixed)") -> DayCounter: ...
    @property
    def name(self) -> str: ...
    def year_fraction(self, start: DateLike, end: DateLike, /) -> float: ...

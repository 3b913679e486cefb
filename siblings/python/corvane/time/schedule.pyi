# Type stub of the stand-in corvane.time.schedule: Schedule, one bond's dates.

from collections.abc import Iterable, Iterator
from typing import final

from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date, DateLike
from corvane.time.dategeneration import DateGeneration

# Calendars by name: "NullCalendar", "TARGET", "UnitedStates/GovernmentBond",
# "UnitedStates/Settlement", "UnitedKingdom/Exchange", "WeekendsOnly".

@final
class Schedule:
    def __new__(cls, dates: Iterable[Date]) -> Schedule: ...
    @classmethod
    def generate(
        cls,
        effective_date: DateLike,
        termination_date: DateLike,
        tenor_months: int,
        calendar: str = "NullCalendar",
        *,
        convention: BusinessDayConvention | int = ...,
        termination_convention: BusinessDayConvention | int | None = None,
        rule: DateGeneration | int = ...,
        end_of_month: bool = False,
    ) -> Schedule: ...
    @property
    def dates(self) -> tuple[Date, ...]: ...
    @property
    def calendar(self) -> str | None: ...
    @property
    def tenor_months(self) -> int | None: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> Date: ...
    def __iter__(self) -> Iterator[Date]: ...

# Type stub of the stand-in corvane.portfolio.time.schedules: Schedules, the
# schedules of a book, made one by one or generated in bulk.

from collections.abc import Iterable, Iterator
from typing import Any, Self, overload

import numpy as np
import numpy.typing as npt

from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.dategeneration import DateGeneration
from corvane.time.schedule import Schedule

class Schedules:
    """An immutable sequence of Schedule: set once, when it is made."""

    def __init__(self, schedules: Iterable[Schedule]) -> None: ...
    @classmethod
    def generate(
        cls,
        effective_dates: npt.ArrayLike,
        termination_dates: npt.ArrayLike,
        tenor_months: int | npt.NDArray[np.integer[Any]] | Iterable[int],
        calendar: str = "NullCalendar",
        *,
        convention: BusinessDayConvention | int = ...,
        termination_convention: BusinessDayConvention | int | None = None,
        rule: DateGeneration | int = ...,
        end_of_month: bool = False,
        threads: int | None = None,
    ) -> Self: ...
    def _date_columns(self, rows: Iterable[object] | None = None, threads: int = 1, /) -> tuple[bytearray, ...]: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, key: int, /) -> Schedule: ...
    @overload
    def __getitem__(self, key: slice, /) -> Schedules: ...
    def __iter__(self) -> Iterator[Schedule]: ...

# Type stub of the stand-in corvane.portfolio.time.schedules: Schedules, the
# schedules of a book, made one by one or generated in bulk.

from collections.abc import Callable, Iterable, Iterator
from typing import Any, Self, SupportsIndex, overload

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
        progress: Callable[[int, int], object] | None = None,
    ) -> Self:
        """One schedule per row of the date arrays, generated natively as QuantLib
        generates them, on ``threads`` threads (None: the cores this process may
        run on; the result is the same on any number).

        Where the rows are made on the calendar's tables (the Backward, Forward
        and Zero rules on a calendar known by name), the result holds them as
        its date columns (see ``date_columns``, which returns them at once): a
        row's Schedule is made each time it is asked for (indexing, iteration,
        slicing, pickling), equal to the one QuantLib's own generation makes,
        and is not kept. Other rules and calendars give Schedule objects made
        by QuantLib.

        ``progress``, if given, is called as ``progress(done, total)`` on the
        calling thread about every 20 ms while the rows are made, and once at
        the end with ``done == total``; an exception it raises stops the call
        and propagates.
        """
    def date_columns(self, rows: Iterable[object] | None = None, threads: int = 1, /) -> tuple[bytearray, ...]:
        """Every schedule's dates and the facts a bond's leg reads from it, as six
        flat columns, each a bytearray of native-endian values:

        - offsets (int64, one more than the rows): row i's dates are
          ``serials[offsets[i]:offsets[i + 1]]``;
        - serials (int32): QuantLib serial numbers;
        - calendar (int8): 0 NullCalendar, 1 TARGET, 2 UnitedStates/GovernmentBond,
          3 UnitedStates/Settlement, 4 UnitedKingdom/Exchange, 5 WeekendsOnly,
          -1 a calendar not known by name;
        - convention (int8): the schedule's BusinessDayConvention;
        - tenor_months (int32): the tenor in months, 0 without one or in other units;
        - flags (uint8): 1 the regular periods are known, 2 the first period is
          regular, 4 the last is, 128 the row is not a Schedule and has no dates.

        ``rows`` None reads the collection's own schedules once and keeps the
        columns: later calls return the same tuple, which no caller writes.
        Otherwise ``rows`` is a sequence whose items are read instead (as a
        subclass's item access gives them). ``threads`` (at least 1) only
        changes how fast they are read.
        """
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, key: int, /) -> Schedule: ...
    @overload
    def __getitem__(self, key: slice, /) -> Schedules: ...
    def __iter__(self) -> Iterator[Schedule]: ...
    def take(self, indices: Iterable[SupportsIndex] | npt.NDArray[np.integer[Any]], /) -> Schedules:
        """A new Schedules of the rows at ``indices`` (integers, negative ones
        from the end; a row may come more than once), in their order: an
        IndexError for one outside the collection. The rows of a generated
        collection are copied as its date columns, without making their
        ``Schedule``; the result is a plain ``Schedules``, as a slice is."""

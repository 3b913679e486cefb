"""Vectorized FixedRateBond collection for bulk bond construction."""

from collections.abc import Iterator
from typing import SupportsInt, overload

import numpy as np
import numpy.typing as npt

from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.portfolio.time.schedules import Schedules
from corvane.time.daycounter import DayCounter

__all__ = ["FixedRateBonds"]

class FixedRateBonds:
    """A collection of fixed-rate bonds stored as parallel arrays.

    The arrays are kept as given when they already have the stored dtype
    (shared with the caller, not copied); ``redemptions`` is always a copy
    the collection owns. Slices are views. Each index builds a new bond.

    The properties are typed as a constructed collection holds them; one
    made by ``FixedRateBonds.__new__`` alone, before ``__init__``, holds None.
    """

    def __init__(
        self,
        settlement_days: npt.ArrayLike,
        face_amounts: npt.ArrayLike,
        schedules: Schedules,
        coupons: npt.ArrayLike,
        accrual_day_counter: DayCounter | None,
        payment_convention: SupportsInt = ...,
        redemptions: npt.ArrayLike = 100.0,
        issue_dates: npt.ArrayLike | None = None,
    ) -> None: ...
    @property
    def settlement_days(self) -> npt.NDArray[np.int64]:
        """1D int array of settlement days per bond."""
    @property
    def face_amounts(self) -> npt.NDArray[np.float64]:
        """1D float array of face amounts per bond."""
    @property
    def schedules(self) -> Schedules:
        """Schedules object for all bonds."""
    @property
    def coupons(self) -> npt.NDArray[np.float64]:
        """Coupon rates: 1D (N,) or 2D (N, M) float array."""
    @property
    def redemptions(self) -> npt.NDArray[np.float64]:
        """1D float array of redemption amounts per bond."""
    @property
    def issue_dates(self) -> npt.NDArray[np.datetime64] | None:
        """1D datetime64[D] array of issue dates, or None."""
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: int, /) -> FixedRateBond: ...
    @overload
    def __getitem__(self, index: slice, /) -> FixedRateBonds: ...
    # The type has no __iter__ slot: iteration asks __getitem__ for 0, 1,
    # 2, ... until the IndexError past the end; a bond within the length
    # that fails with IndexError or StopIteration fails the walk with
    # RuntimeError instead. Declared so that type checkers see it.
    def __iter__(self) -> Iterator[FixedRateBond]: ...

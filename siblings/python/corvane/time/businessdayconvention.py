"""Business day conventions, numbered as QuantLib numbers them."""

import enum

__all__ = ["BusinessDayConvention"]


class BusinessDayConvention(enum.IntEnum):
    Following = 0
    ModifiedFollowing = 1
    Preceding = 2
    ModifiedPreceding = 3
    Unadjusted = 4
    HalfMonthModifiedFollowing = 5
    Nearest = 6

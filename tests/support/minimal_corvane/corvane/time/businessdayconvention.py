"""The business-day conventions by the native values the module gives them."""

import enum


class BusinessDayConvention(enum.IntEnum):
    Following = 0
    ModifiedFollowing = 1
    Preceding = 2
    ModifiedPreceding = 3
    Unadjusted = 4
    HalfMonthModifiedFollowing = 5
    Nearest = 6

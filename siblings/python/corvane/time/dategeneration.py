"""Rules for generating the dates of a schedule, numbered as QuantLib numbers them."""

import enum

__all__ = ["DateGeneration"]


class DateGeneration(enum.IntEnum):
    Backward = 0
    Forward = 1
    Zero = 2
    ThirdWednesday = 3
    ThirdWednesdayInclusive = 4
    Twentieth = 5
    TwentiethIMM = 6
    OldCDS = 7
    CDS = 8
    CDS2015 = 9

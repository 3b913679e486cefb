"""Period and Date of the sizes the module checks; a Date is the object
header and one QuantLib::Date, which the module writes."""

from corvane._native import raw_type


class Period:  # 32 bytes
    __slots__ = ("_length", "_units")


class Date(raw_type("corvane.time.date._DateRecord", 24)):  # 24 bytes
    __slots__ = ()

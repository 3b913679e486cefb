"""DayCounter of the size the module checks; the module only passes it on."""


class DayCounter:  # 24 bytes
    __slots__ = ("_name",)

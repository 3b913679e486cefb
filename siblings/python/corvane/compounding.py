"""How interest compounds, numbered as QuantLib numbers it."""

import enum

__all__ = ["Compounding"]


class Compounding(enum.IntEnum):
    Simple = 0
    Compounded = 1
    Continuous = 2
    SimpleThenCompounded = 3
    CompoundedThenSimple = 4

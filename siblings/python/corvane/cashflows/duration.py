"""Kinds of duration, numbered as QuantLib numbers them."""

import enum

__all__ = ["Duration"]


class Duration(enum.IntEnum):
    Simple = 0
    Macaulay = 1
    Modified = 2

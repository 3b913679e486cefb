"""FixedRateBond of the size the module checks, with its method table: made
with the eight terms the module passes, which it keeps."""

from corvane._native import method_table
from corvane.instruments.bond import Bond


class FixedRateBond(Bond):  # 40 bytes
    """Keeps the eight terms it is made with."""

    __slots__ = ()
    __pyx_vtable__ = method_table()

    def __new__(cls, *terms):
        self = super().__new__(cls)
        self._terms = terms
        return self

    @property
    def terms(self) -> tuple:
        return self._terms

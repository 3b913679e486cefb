"""Price and Bond of the sizes the module checks, Bond with its method table."""

from corvane._native import method_table
from corvane.instrument import Instrument


class Price:  # 32 bytes
    __slots__ = ("_amount", "_kind")


class Bond(Instrument):  # 40 bytes
    __slots__ = ()
    __pyx_vtable__ = method_table()

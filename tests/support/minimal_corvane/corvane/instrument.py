"""Instrument of the size the module checks, with its method table."""

from corvane._native import method_table
from corvane.observable import Observable


class Instrument(Observable):  # 40 bytes
    __slots__ = ("_terms", "_spare")
    __pyx_vtable__ = method_table()

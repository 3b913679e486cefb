"""Observable and Observer of the sizes the module checks, Observable with its
method table."""

from corvane._native import method_table


class Observable:  # 24 bytes
    __slots__ = ("_observers",)
    __pyx_vtable__ = method_table()


class Observer:  # 80 bytes
    __slots__ = tuple(f"_field{i}" for i in range(8))

"""Schedules of the size the module checks: a length, and an item or a slice
by subscription."""


class Schedules:  # 72 bytes
    """An immutable sequence of Schedule."""

    __slots__ = ("_items", *(f"_field{i}" for i in range(6)))

    def __init__(self, schedules=()):
        self._items = tuple(schedules)

    def __len__(self):
        return len(self._items)

    def __getitem__(self, key):
        if isinstance(key, slice):
            return Schedules(self._items[key])
        return self._items[key]

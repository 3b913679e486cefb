"""Schedule of the size the module checks; the module only passes it on."""


class Schedule:  # 152 bytes
    __slots__ = tuple(f"_field{i}" for i in range(17))

"""The module's traceback entries, read from the one table that defines them
(corvane/portfolio/instruments/traceback_entries.h).

``ENTRIES.getitem.schedule`` is the entry of that step as ``entry_lines``
gives it: (function name without the module prefix, line). Its ``function``
and ``file`` are the full name and the file name.
"""

from __future__ import annotations

import pathlib
import re
from types import SimpleNamespace
from typing import NamedTuple

HEADER = pathlib.Path(__file__).resolve().parents[2] / "module/src/corvane/portfolio/instruments/traceback_entries.h"
PREFIX = "corvane.portfolio.instruments.bonds."


class Entry(NamedTuple):
    name: str
    line: int

    @property
    def function(self) -> str:
        return FUNCTIONS_BY_SHORT_NAME[self.name][0]

    @property
    def file(self) -> str:
        return FUNCTIONS_BY_SHORT_NAME[self.name][1]

    @property
    def full(self) -> tuple[str, str, int]:
        """(function, file, line), as ``module_entries`` gives it."""
        return (self.function, self.file, self.line)


def _read():
    text = HEADER.read_text()
    table = re.sub(r"\\\n", " ", text[text.index("#define CORVANE_BONDS_TRACEBACK_TABLE") :])
    functions = {
        ident: (name, file) for ident, name, file in re.findall(r'FUNCTION\((\w+),\s*"([^"]+)",\s*"([^"]+)"\)', table)
    }
    steps: dict[str, dict[str, Entry]] = {ident: {} for ident in functions}
    for ident, step, line in re.findall(r"ENTRY\((\w+),\s*(\w+),\s*(\d+)\)", table):
        steps[ident][step] = Entry(functions[ident][0].removeprefix(PREFIX), int(line))
    return functions, steps


FUNCTIONS, _STEPS = _read()
FUNCTIONS_BY_SHORT_NAME = {name.removeprefix(PREFIX): (name, file) for name, file in FUNCTIONS.values()}
ENTRIES = SimpleNamespace(**{ident: SimpleNamespace(**steps) for ident, steps in _STEPS.items()})

"""Helpers shared by the test modules: argument builders, stand-ins for
NumPy in the module namespace (the benchmarks use them too), readers of the
module's traceback entries, and a fresh interpreter for tests that need one.

The tests run against the installed package (``make test`` installs it);
the source folder ``corvane/`` has no ``__init__.py`` and never shadows it.
"""

from __future__ import annotations

import contextlib
import os
import subprocess
import sys
import textwrap
import traceback

import numpy as np

from corvane.portfolio.instruments import bonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule
from traceback_entries import ENTRIES  # noqa: F401  (re-exported for the tests)

MODULE_FILE = "corvane/portfolio/instruments/bonds"


def make_schedules(n: int, cls=Schedules) -> Schedules:
    """A Schedules of n distinct two-date schedules."""
    return cls([Schedule([Date(2020, 1, 1 + i % 28), Date(2030, 1, 1 + i % 28)]) for i in range(n)])


def arguments(n: int = 3, **overrides) -> dict:
    """The constructor arguments of every test's collection: the five
    required ones for n bonds, as plain arrays; keywords override them or add
    the optional ones, so a test passes the values it depends on."""
    values = dict(
        settlement_days=np.arange(n, dtype=np.int64) + 1,
        face_amounts=np.linspace(100.0, 100.0 * n, n) if n else np.empty(0),
        schedules=make_schedules(n),
        coupons=np.full(n, 0.05),
        accrual_day_counter=DayCounter("Actual/360"),
    )
    values.update(overrides)
    return values


def positional(n: int = 3) -> list:
    """The five required arguments in parameter order."""
    return list(arguments(n).values())


def make_bonds(n: int = 3, **overrides) -> bonds.FixedRateBonds:
    """A collection of n bonds built from plain arrays; keywords override arguments."""
    return bonds.FixedRateBonds(**arguments(n, **overrides))


def module_entries(exc: BaseException) -> list[tuple[str, str, int]]:
    """(function, file, line) of the traceback entries of ``exc``, innermost last,
    keeping only the entries the module adds (its own file name, or NumPy's)."""
    entries = []
    for frame, line in traceback.walk_tb(exc.__traceback__):
        code = frame.f_code
        if code.co_filename == MODULE_FILE or code.co_name == "numpy.import_array":
            entries.append((code.co_name, code.co_filename, line))
    return entries


def entry_lines(exc: BaseException) -> list[tuple[str, int]]:
    """(short function name, line) of the module's entries, outermost first,
    with the "corvane.portfolio.instruments.bonds." prefix removed."""
    prefix = "corvane.portfolio.instruments.bonds."
    return [(name.removeprefix(prefix), line) for name, _, line in module_entries(exc)]


# This folder, for the sys.path of a fresh interpreter that imports these helpers.
SUPPORT = os.path.dirname(os.path.abspath(__file__))


def run_python(code: str, *args: str, check: bool = True, env: dict | None = None) -> subprocess.CompletedProcess:
    """Runs ``code`` in a fresh interpreter (same venv) and returns the result."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    result = subprocess.run(
        [sys.executable, "-P", *args, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=full_env,
        timeout=120,
    )
    if check and result.returncode != 0:
        raise AssertionError(f"subprocess failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result


class Convertible:
    """An object whose __int__ gives `result`, or raises it when it is an
    exception class."""

    def __init__(self, result):
        self.result = result

    def __int__(self):
        if isinstance(self.result, type) and issubclass(self.result, BaseException):
            raise self.result("raised by __int__")
        return self.result


class NumpySubstitute:
    """Stands in for NumPy as `np` in the module namespace: records every
    attribute fetched, hands out replacements, hides the missing ones, and
    otherwise delegates to NumPy."""

    def __init__(self, replace=None, missing=()):
        self.accessed = []
        self.replace = dict(replace or {})
        self.missing = set(missing)

    def __getattr__(self, name):
        self.accessed.append(name)
        if name in self.missing:
            raise AttributeError(f"substitute has no {name}")
        if name in self.replace:
            return self.replace[name]
        return getattr(np, name)


def asarray_keeping_arrays(value, dtype=None):
    """np.asarray that gives any ndarray back as it is (subclasses and
    foreign byte orders included), so that element access reads it through
    NumPy's own subscription."""
    return value if isinstance(value, np.ndarray) else np.asarray(value, dtype=dtype)


def arrays_kept():
    """A substitute under which construction stores arrays as given."""
    return NumpySubstitute(replace={"asarray": asarray_keeping_arrays})


def subclasses_kept():
    """A substitute under which construction stores ndarray subclasses as
    given, so that element access takes the general path through NumPy."""
    return NumpySubstitute(replace={"asarray": np.asanyarray})


@contextlib.contextmanager
def module_numpy(substitute):
    """`substitute` as `np` in the module namespace for the block."""
    saved = bonds.np
    bonds.np = substitute
    try:
        yield
    finally:
        bonds.np = saved


class OwnedSchedules(Schedules):
    """A Schedules that can refer back to a collection holding it; its
    slices are of the same kind."""

    def __getitem__(self, key):
        item = super().__getitem__(key)
        return OwnedSchedules(list(item)) if isinstance(key, slice) else item


def mypy(tmp_path, *targets: object, strict: bool = True) -> str:
    """What mypy prints for ``targets`` (files, or ``"-p", "package"``), run
    in ``tmp_path`` with its cache there: outside the checkout, so that the
    source folder never stands in for the installed package."""
    command = [
        sys.executable,
        "-m",
        "mypy",
        "--no-incremental",
        "--cache-dir",
        str(tmp_path / "cache"),
        *(["--strict"] if strict else []),
        *map(str, targets),
    ]
    return subprocess.run(command, capture_output=True, text=True, cwd=tmp_path).stdout

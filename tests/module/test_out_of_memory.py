"""Allocation failure: every operation on a built collection either succeeds
or raises MemoryError when the k-th allocation fails, for every k, and
leaves every reference count as it was.

The sweep runs in a fresh interpreter with CPython's ``_testcapi.set_nomemory``
hook, once with only the k-th allocation failing and once with the k-th and
every later one failing (so that making the traceback entry fails as well).

Construction is left out: it calls ``numpy.broadcast_to``, which itself
corrupts memory when an allocation fails, also without this module loaded.
"""

from __future__ import annotations

import json

import pytest

from helpers import SUPPORT, run_python

SWEEP = r"""
import gc, json, sys
from functools import partial
from operator import getitem
sys.path.insert(0, {tests!r})
import _testcapi
import numpy as np
from helpers import NumpySubstitute, arrays_kept, make_bonds
from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.portfolio.instruments import bonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date

FixedRateBonds = bonds.FixedRateBonds


class Array(np.ndarray):
    pass


def as_given(**overrides):
    bonds.np = arrays_kept()
    try:
        return make_bonds(3, **overrides)
    finally:
        bonds.np = np


DATES = np.array(["2020-01-01", "NaT", "2021-06-15"], dtype="datetime64[D]")
TWO_D = np.array([[0.01, np.nan, 0.02]] * 3)
plain = make_bonds(3)
two_d = make_bonds(3, coupons=TWO_D)
dated = make_bonds(3, issue_dates=DATES, payment_convention=6)
general = as_given(settlement_days=np.arange(1, 4).view(Array), face_amounts=np.ones(3, dtype=">f8"),
                   coupons=TWO_D.view(Array), issue_dates=DATES.view(Array))
allocated = FixedRateBonds.__new__(FixedRateBonds)

# name: (collection, operation, the exception it raises without a failure)
CASES = {{
    "element": (plain, partial(getitem, plain, 1), None),
    "element-negative": (plain, partial(getitem, plain, -1), None),
    "element-huge-negative": (plain, partial(getitem, plain, -10**30), IndexError),
    "element-two-dimensional": (two_d, partial(getitem, two_d, 2), None),
    "element-isnan-through-namespace": (two_d, partial(getitem, two_d, 0), None),
    "element-issue-date": (dated, partial(getitem, dated, 0), None),
    "element-issue-date-nat": (dated, partial(getitem, dated, 1), None),
    "element-through-numpy": (general, partial(getitem, general, 2), None),
    "past-the-end": (plain, partial(getitem, plain, 3), IndexError),
    "refused-key": (plain, partial(getitem, plain, 1.0), TypeError),
    "slice": (dated, partial(getitem, dated, slice(1, None)), None),
    "slice-through-numpy": (general, partial(getitem, general, slice(None, None, -1)), None),
    "len": (plain, partial(len, plain), None),
    "len-unconstructed": (allocated, partial(len, allocated), TypeError),
    "repr": (plain, partial(repr, plain), None),
    "repr-unconstructed": (allocated, partial(repr, allocated), TypeError),
    "iteration": (dated, partial(list, dated), None),
}}


def watched(collection):
    objects = [collection, FixedRateBonds, FixedRateBond, Date, Schedules, *BusinessDayConvention, bonds.np]
    for name in ("settlement_days", "face_amounts", "schedules", "coupons", "redemptions", "issue_dates"):
        value = getattr(collection, name)
        objects.append(value)
        if type(value) is Schedules:
            objects += list(value)
    return objects


def attempt(operation, start, stop):
    # Nothing allocates between the hook and the operation, or between the
    # operation and the removal of the hook. The operations are native
    # callables and this frame's object exists beforehand: the interpreter
    # itself turns a failed frame allocation into SystemError.
    frame = sys._getframe()  # noqa: F841
    _testcapi.set_nomemory(start, stop)
    try:
        operation()
        error = None
    except BaseException as caught:
        error = caught
    _testcapi.remove_mem_hooks()
    return error


def sweep(name, limit=5000):
    collection, operation, expected = CASES[name]
    if name == "element-isnan-through-namespace":
        bonds.np = NumpySubstitute()  # not NumPy's module: NaN tested by np.isnan
    objects = watched(collection)
    attempt(operation, 10**9, 0)  # warm-up, every cache filled: no allocation fails
    problems = []

    def check(mode, k, start, stop):
        gc.collect()
        before = [sys.getrefcount(o) for o in objects]
        error = attempt(operation, start, stop)
        kind = None if error is None else type(error)
        del error
        gc.collect()
        after = [sys.getrefcount(o) for o in objects]
        moved = [i for i in range(len(objects)) if after[i] != before[i]]
        if kind not in (expected, MemoryError) or moved:
            problems.append([mode, k, getattr(kind, "__name__", None), moved])
        return kind

    # The k-th and every later allocation fail, until the operation needs
    # fewer than k allocations; then the k-th alone, for each such k.
    allocations = next((k for k in range(1, limit) if check("from", k, k, 0) is expected), limit)
    for k in range(1, allocations):
        check("once", k, k, k + 1)
    bonds.np = np
    return problems


import os
print("RESULT " + json.dumps(sweep(os.environ["SWEEP_CASE"])))
"""


CASES = [
    "element",
    "element-negative",
    "element-huge-negative",
    "element-two-dimensional",
    "element-isnan-through-namespace",
    "element-issue-date",
    "element-issue-date-nat",
    "element-through-numpy",
    "past-the-end",
    "refused-key",
    "slice",
    "slice-through-numpy",
    "len",
    "len-unconstructed",
    "repr",
    "repr-unconstructed",
    "iteration",
]


@pytest.mark.parametrize("case", CASES)
def test_allocation_failure_gives_memory_error_and_keeps_counts(case):
    """Each problem is [mode, k, exception name or None, indexes of watched objects whose count moved]."""
    tests = SUPPORT
    result = run_python(SWEEP.format(tests=tests), env={"SWEEP_CASE": case})
    line = next(line for line in result.stdout.splitlines() if line.startswith("RESULT "))
    assert json.loads(line.removeprefix("RESULT ")) == []

"""Measuring leaks: an operation run many times over, after which the
reference counts of the objects involved must be what they were, and the
traced and resident memory must not have grown beyond noise.

Each operation is repeated ``REPEATS`` times (environment variable
``BONDS_LEAK_REPEATS``, default 10000) after a warm-up. Under
AddressSanitizer freed memory is held in a quarantine, so there the resident
set size is reported but not compared.
"""

from __future__ import annotations

import gc
import json
import os
import resource
import sys
import tracemalloc

from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.portfolio.instruments import bonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date

FixedRateBonds = bonds.FixedRateBonds

REPEATS = int(os.environ.get("BONDS_LEAK_REPEATS", "10000"))
WARMUP = max(REPEATS // 50, 50)
TRACED_TOLERANCE = 4 * 1024  # bytes of Python allocations
RSS_TOLERANCE = 512 * 1024  # bytes of resident memory (a leak of 64 bytes a run exceeds it)
PAGE_SIZE = resource.getpagesize()
FixedRateBonds = bonds.FixedRateBonds


def _under_address_sanitizer() -> bool:
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


SANITIZED = _under_address_sanitizer()


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE_SIZE


def leak_figures(operation, watched) -> dict:
    """Runs ``operation`` REPEATS times after a warm-up; returns the reference
    count deltas of ``watched`` and the growth of traced and resident memory."""
    # Objects that exist already are left out of the collections below,
    # which then only look at what the operation made.
    gc.collect()
    gc.freeze()
    for _ in range(WARMUP):
        operation()
    gc.collect()
    counts = [sys.getrefcount(obj) for obj in watched]
    tracemalloc.start()
    try:
        for _ in range(WARMUP):
            operation()
        gc.collect()
        traced = tracemalloc.get_traced_memory()[0]
        resident = resident_bytes()
        for _ in range(REPEATS):
            operation()
        gc.collect()
        traced_growth = tracemalloc.get_traced_memory()[0] - traced
        resident_growth = resident_bytes() - resident
    finally:
        tracemalloc.stop()
        gc.unfreeze()
    # Read the same way as before (no pair tuple holding the objects).
    deltas = [sys.getrefcount(obj) for obj in watched]
    deltas = [after - before for after, before in zip(deltas, counts)]
    return {"repeats": REPEATS, "refcount_deltas": deltas, "traced": traced_growth, "resident": resident_growth}


def _memory_grew(figures: dict) -> bool:
    return figures["traced"] >= TRACED_TOLERANCE or (not SANITIZED and figures["resident"] >= RSS_TOLERANCE)


def assert_no_leak(operation, watched):
    figures = leak_figures(operation, watched)
    print("leak figures:", json.dumps(figures))
    moved = [(repr(obj)[:60], delta) for obj, delta in zip(watched, figures["refcount_deltas"]) if delta]
    assert moved == [], f"reference counts moved: {moved}"
    if _memory_grew(figures):
        # A leak grows in every measurement; a cache that fills up, or the
        # allocator taking another arena, grows memory once. Measure again.
        figures = leak_figures(operation, watched)
        print("leak figures, measured again:", json.dumps(figures))
    assert figures["traced"] < TRACED_TOLERANCE, figures
    if not SANITIZED:
        assert figures["resident"] < RSS_TOLERANCE, figures


def raising(call, error):
    """An operation that must raise ``error`` (exactly that type)."""

    def operation():
        try:
            call()
        except BaseException as caught:
            if type(caught) is not error:
                raise
            return
        raise AssertionError(f"{call} did not raise {error.__name__}")

    return operation


def contents(collection) -> list:
    """The objects a collection refers to (its properties, schedule items and
    the day counter of its first bond), for reference counting."""
    stored = [
        getattr(collection, name)
        for name in ("settlement_days", "face_amounts", "schedules", "coupons", "redemptions", "issue_dates")
    ]
    objects = [obj for obj in stored if obj is not None]
    if type(collection.schedules) is Schedules:
        objects += list(collection.schedules)
    return objects


# Objects that every element access touches.
SHARED = [FixedRateBonds, FixedRateBond, Date, Schedules, *BusinessDayConvention]


def watched_for(collection, *extra) -> list:
    return [collection, *contents(collection), *SHARED, vars(bonds).get("np"), *extra]

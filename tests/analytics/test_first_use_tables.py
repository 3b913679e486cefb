"""A process fills its business-day tables at first use, and only for the
days its calls span: a book whose dates lie far from those of the calls
before it (late in QuantLib's range and early in it, on several threads)
must still get QuantLib's schedules and QuantLib's answers, from the
kernel itself, after a small book has warmed the tables for a few years
only. Each calendar is checked in a fresh process, where nothing else has
filled the tables."""

from __future__ import annotations

import json

import pytest

from bulk_portfolios import CALENDARS
from helpers import run_python

CHILD = """
import json, os
import numpy as np
from bonds_book import _kernel, analytics as ba
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule

calendar = os.environ["TABLES_CALENDAR"]
rng = np.random.default_rng(abs(hash(calendar)) % 2**32)
convention = BusinessDayConvention.ModifiedFollowing
options = dict(convention=convention, end_of_month=True)

def as_date(day):
    d = day.item()
    return Date(d.year, d.month, d.day)

def book(start, end, months, threads):
    schedules = Schedules.generate(start, end, months, calendar, threads=threads, **options)
    n = len(start)
    return schedules, FixedRateBonds(
        np.full(n, 2), np.full(n, 100.0), schedules, rng.uniform(0.01, 0.08, n), DayCounter("30/360"), convention
    )

def between(first, last, n):
    days = (np.datetime64(last) - np.datetime64(first)).astype(int)
    return np.datetime64(first) + rng.integers(0, days, n).astype("timedelta64[D]")

# The small book warms a few years of every table.
start = between("2024-01-01", "2025-01-01", 1000)
_, small = book(start, start + np.timedelta64(3 * 365, "D"), 6, 1)
ba.clean_prices(small, 0.04, Date(2025, 6, 18))

# Then rows late and early in the range, mixed; some mature in its last month
# (QuantLib's end-of-month rule reads the day after the last date).
n = 1200
start = np.where(rng.random(n) < 0.5, between("2150-01-01", "2190-01-01", n), between("1903-01-01", "1940-01-01", n))
end = start + rng.integers(300, 10 * 365, n).astype("timedelta64[D]")
end = np.minimum(end, np.datetime64("2199-11-30"))
end[:20] = np.datetime64("2199-11-30")
start[:20] = between("2185-01-01", "2199-01-01", 20)
months = rng.choice([1, 3, 6, 12], n)
schedules, bonds = book(start, end, months, 4)
settle = start + ((end - start) * rng.random(n)).astype("timedelta64[D]")

report = dict(rows=n, schedules=0, answers=0, kernel=0, mismatches=[])
for i in range(n):
    want = Schedule.generate(as_date(start[i]), as_date(end[i]), int(months[i]), calendar, **options)
    if schedules[i].__reduce__()[1] == want.__reduce__()[1]:
        report["schedules"] += 1
    else:
        report["mismatches"].append(("schedule", i))

def same(a, b):
    return np.float64(a).tobytes() == np.float64(b).tobytes() or (np.isnan(a) and np.isnan(b))

def per_bond(bond, question, *args):
    try:
        return getattr(bond, question)(*args)
    except Exception:
        return float("nan")

clean = ba.clean_prices(bonds, 0.04, settle, threads=4)
accrued = ba.accrued_amounts(bonds, settle, threads=4)
for i in range(n):
    day = as_date(settle[i])
    got = (clean[i], accrued[i])
    want = (per_bond(bonds[i], "clean_price", 0.04, day), per_bond(bonds[i], "accrued_amount", day))
    if all(same(g, w) for g, w in zip(got, want)):
        report["answers"] += 1
    else:
        report["mismatches"].append(("answer", i, got, want))

# The kernel's own status of each bond's accrued amount (0: it answered),
# not its fallback to the per-bond question.
serials = (settle.astype(np.int64) + 25569).astype(np.int32)
status = np.zeros(n, dtype=np.uint8)
_kernel.accrued(ba._book(bonds).arrays, serials, np.empty(n), status, 4, None)
report["kernel"] = int((status == 0).sum())
report["mismatches"] = report["mismatches"][:5]
print(json.dumps(report, default=float))
"""


@pytest.mark.parametrize("calendar", CALENDARS)
def test_late_and_early_books_after_a_small_one_get_quantlibs_answers(calendar):
    report = json.loads(run_python(CHILD, env={"TABLES_CALENDAR": calendar}).stdout)
    n = report["rows"]
    assert report["mismatches"] == []
    assert report["schedules"] == n and report["answers"] == n
    assert report["kernel"] == n

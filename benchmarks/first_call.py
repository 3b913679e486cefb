"""What a fresh process pays at first use, step by step, run by ``make bench``.

Each round starts a new interpreter that imports the packages, generates
the schedules of N = 1,000 bonds of the demo's portfolio
(``Schedules.generate``), builds the ``FixedRateBonds``, then asks the bulk
calls ``clean_prices`` and ``accrued_amounts`` once each, and a second time
(the same calls with every table already made). Each step is timed in the
child; the table gives the median over ROUNDS fresh processes, in ms.

    .venv/bin/python -P benchmarks/first_call.py [--rounds R] [--bonds N] [--threads T]
"""

from __future__ import annotations

import argparse
import json
import pathlib
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import report  # noqa: E402

# The child: one fresh process, its steps timed in order, printed as JSON.
CHILD = r"""
import json, os, sys, time
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
t = time.perf_counter
marks = {}
start = t()
import numpy as np
marks["import numpy"] = t() - start
s = t()
from corvane.portfolio.time.schedules import Schedules
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.daycounter import DayCounter
from corvane.time.date import Date
from bonds_book import analytics as ba
marks["import corvane, bonds_book"] = t() - s
n, threads = int(sys.argv[1]), int(sys.argv[2])
sys.path.insert(0, sys.argv[3])
import demo
from bonds_book.portfolio import portfolio_arrays
a = dict(portfolio_arrays(n, seed=demo.SEED))
a["coupons"] = np.ascontiguousarray(a["coupons"][:, 0])
convention = BusinessDayConvention.ModifiedFollowing
accrual = DayCounter("30/360")
s = t()
schedules = Schedules.generate(a["effective"], a["termination"], a["tenor_months"], demo.CALENDAR,
                               convention=convention, threads=threads)
marks["Schedules.generate"] = t() - s
s = t()
bonds = FixedRateBonds(a["settlement_days"], a["face_amounts"], schedules, a["coupons"], accrual, convention,
                       issue_dates=a["issue_dates"])
marks["FixedRateBonds(...)"] = t() - s
for label in ("first", "second"):
    s = t()
    ba.clean_prices(bonds, demo.FLAT_YIELD, demo.SETTLEMENT, day_counter=accrual, threads=threads)
    marks[f"clean_prices, {label} call"] = t() - s
    s = t()
    ba.accrued_amounts(bonds, demo.SETTLEMENT, threads=threads)
    marks[f"accrued_amounts, {label} call"] = t() - s
print(json.dumps(marks))
"""


def one_process(bonds: int, threads: int) -> dict[str, float]:
    done = subprocess.run(
        [sys.executable, "-P", "-c", CHILD, str(bonds), str(threads), str(ROOT / "examples")],
        check=True,
        capture_output=True,
        text=True,
    )
    return json.loads(done.stdout)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--bonds", type=int, default=1_000)
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    runs = [one_process(args.bonds, args.threads) for _ in range(args.rounds)]
    with report.section("first_call"):
        print(f"A fresh process, {args.bonds:,} bonds, {args.threads} thread(s); median of {args.rounds} processes\n")
        print("| step | ms |")
        print("|---|---:|")
        for step in runs[0]:
            print(f"| {step} | {statistics.median(r[step] for r in runs) * 1e3:.2f} |")


if __name__ == "__main__":
    main()

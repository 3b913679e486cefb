"""What bonds_book needs of corvane beyond the module's own contract: the
stand-ins have all of it, and against a corvane with only the module's
contract (tests/support/minimal_corvane) the module works while importing
bonds_book fails with one error that names what is missing."""

from __future__ import annotations

import json
import os
import subprocess
import sys

from helpers import SUPPORT

from bonds_book import _requires

MINIMAL = os.path.join(SUPPORT, "minimal_corvane")

AGAINST_THE_MINIMAL_CORVANE = """
import json, sys
import numpy as np
import corvane
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule

bonds = FixedRateBonds([2, 3], [100.0, 50.0], Schedules([Schedule(), Schedule()]), [0.05, 0.04], DayCounter(),
                       issue_dates=np.array(["2020-01-15", "NaT"], dtype="M8[D]"))
bond = bonds[1]
report = {"corvane": corvane.__file__, "bond": type(bond).__module__, "terms": list(bond.terms[:2]),
          "sliced": len(bonds[1:])}
for name in sys.argv[1:]:
    try:
        __import__(name)
        report[name] = None
    except ImportError as error:
        report[name] = [type(error).__name__, str(error), isinstance(error.__cause__ or error.__context__, Exception)]
print(json.dumps(report))
"""


def run_against_minimal_corvane(*imports: str) -> dict:
    result = subprocess.run(
        [sys.executable, "-P", "-W", "error", "-c", AGAINST_THE_MINIMAL_CORVANE, *imports],
        capture_output=True,
        text=True,
        timeout=120,
        cwd="/",
        env={**os.environ, "PYTHONPATH": MINIMAL},
    )
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_the_stand_ins_have_everything_bonds_book_needs():
    assert _requires.missing() == []


def test_against_a_corvane_with_only_the_modules_contract_bonds_book_names_what_is_missing():
    report = run_against_minimal_corvane("bonds_book", "bonds_book.analytics", "bonds_book.check")
    assert report["corvane"] == os.path.join(MINIMAL, "corvane", "__init__.py")
    assert (report["bond"], report["terms"], report["sliced"]) == (
        "corvane.instruments.bonds.fixedratebond",
        [3, 50.0],
        1,
    )
    kind, message, chained = report["bonds_book"]
    assert kind == "MissingCorvane" and not chained
    assert message.startswith(
        f"bonds_book needs more of corvane than the one here ({report['corvane']}) has; missing: "
    )
    assert message.endswith(". The stand-ins (corvane-siblings) have all of it.")
    entries = message.split("; missing: ")[1].removesuffix(". The stand-ins (corvane-siblings) have all of it.")
    assert entries.split("; ") == [
        "corvane.portfolio.time.schedules.Schedules (without date_columns, generate)",
        "corvane.time.date.Date (without serial_number)",
        "corvane.time.daycounter.DayCounter (without name)",
        "corvane.time.frequency (not importable: No module named 'corvane.time.frequency')",
        "corvane.compounding (not importable: No module named 'corvane.compounding')",
        "corvane.cashflows.duration (not importable: No module named 'corvane.cashflows')",
        "corvane.instruments.bonds.fixedratebond.FixedRateBond (without accrual_day_counter, payment_convention, "
        "maturity_date, cashflows, accrued_amount, clean_price, dirty_price, bond_yield, duration, convexity, "
        "basis_point_value, clean_price_on_curve, dirty_price_on_curve, z_spread)",
        "corvane.termstructures.curves (not importable: No module named 'corvane.termstructures')",
    ]
    # Any part of bonds_book gives the same one error.
    assert report["bonds_book.analytics"] == report["bonds_book.check"] == report["bonds_book"]

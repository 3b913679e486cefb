"""The issue date and payment convention that a bond receives from the
natively stored day counts and convention value."""

from __future__ import annotations

import json

import numpy as np
import pytest
from generated_values import MAX_SERIAL, MIN_SERIAL, NAT
from helpers import ENTRIES, entry_lines, make_bonds, make_schedules, run_python

from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date

GETITEM = "FixedRateBonds.__getitem__"
DATE_ENTRY = "_date_from_np_dt64"
INT64_MAX = 2**63 - 1
EPOCH_SERIAL = 25569
WARNING_START = "enum class BusinessDayConvention not importable from corvane.time.businessdayconvention. "


def bond_with_day_count(days: int):
    return make_bonds(1, issue_dates=np.array([days], dtype=np.int64).view("datetime64[D]"))[0]


# --- issue dates ------------------------------------------------------------


def test_without_issue_dates_the_bond_gets_the_null_date():
    issue_date = make_bonds(2)[1].issue_date
    assert type(issue_date) is Date
    assert issue_date.serial_number == Date().serial_number == 0


def test_nat_gives_the_null_date():
    collection = make_bonds(2, issue_dates=np.array(["NaT", "2020-02-03"], dtype="datetime64[D]"))
    assert type(collection[0].issue_date) is Date
    assert collection[0].issue_date.serial_number == 0
    assert collection[1].issue_date == Date(2020, 2, 3)


@pytest.mark.parametrize(
    "days, serial",
    [
        (0, EPOCH_SERIAL),
        (-1, EPOCH_SERIAL - 1),
        (367 - EPOCH_SERIAL, 367),  # 1901-01-01, the first date QuantLib has
        (109574 - EPOCH_SERIAL, 109574),  # 2199-12-31, the last one
    ],
)
def test_day_count_becomes_serial_number(days, serial):
    issue_date = bond_with_day_count(days).issue_date
    assert type(issue_date) is Date
    assert issue_date.serial_number == serial


def test_day_count_matches_the_calendar_date():
    issue_date = make_bonds(1, issue_dates=np.array(["2024-02-29"], dtype="datetime64[D]"))[0].issue_date
    assert (issue_date.year, issue_date.month, issue_date.day) == (2024, 2, 29)
    assert issue_date.isoformat() == "2024-02-29"


@pytest.mark.parametrize(
    "days, serial",
    [
        (366 - EPOCH_SERIAL, 366),
        (109575 - EPOCH_SERIAL, 109575),
        (-EPOCH_SERIAL, 0),
        (INT64_MAX - EPOCH_SERIAL, INT64_MAX),  # the largest count that still has a serial
        (-(2**63) + 1, -(2**63) + 1 + EPOCH_SERIAL),  # the smallest count that is not NaT
    ],
)
def test_serial_outside_quantlib_range_gives_quantlib_error(days, serial):
    with pytest.raises(RuntimeError) as info:
        bond_with_day_count(days)
    message = str(info.value)
    assert message.startswith(f"Date's serial number ({serial}) outside allowed range")
    assert entry_lines(info.value) == [ENTRIES.getitem.issue_date, ENTRIES.date.serial]


@pytest.mark.parametrize("days", [INT64_MAX - EPOCH_SERIAL + 1, INT64_MAX])
def test_day_count_without_serial_number_is_refused(days):
    with pytest.raises(OverflowError) as info:
        bond_with_day_count(days)
    assert entry_lines(info.value) == [ENTRIES.getitem.issue_date, ENTRIES.date.serial]


# --- conventions ------------------------------------------------------------


@pytest.mark.parametrize("member", list(BusinessDayConvention))
def test_stored_convention_becomes_its_member(member):
    collection = make_bonds(2, payment_convention=int(member))
    assert collection[1].payment_convention is member


def test_default_convention_is_following():
    assert make_bonds(1)[0].payment_convention is BusinessDayConvention.Following


@pytest.mark.parametrize("stored, shown", [(7, 7), (2**31, -(2**31)), (4294967295, -1)])
def test_convention_outside_the_members_is_given_to_the_class(stored, shown):
    collection = make_bonds(1, payment_convention=stored)
    with pytest.raises(ValueError) as info:
        collection[0]
    assert str(info.value) == f"{shown} is not a valid BusinessDayConvention"
    lines = entry_lines(info.value)
    assert lines[0] == ENTRIES.getitem.convention
    assert len(lines) == 2 and lines[1][0] != GETITEM


# --- an enumeration that cannot be imported ---------------------------------

# Runs in a fresh interpreter: plants a finder for the enumeration module
# whose loader runs PLANT, then builds two collections.
PRELUDE = """
import importlib.abc, importlib.util, json, sys, traceback, warnings
import numpy as np

NAME = "corvane.time.businessdayconvention"
attempts = []

def plant(module):
    attempts.append(1)
    {plant}

class Loader(importlib.abc.Loader):
    def create_module(self, spec):
        return None
    def exec_module(self, module):
        plant(module)

class Finder(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        return importlib.util.spec_from_loader(name, Loader()) if name == NAME else None

sys.meta_path.insert(0, Finder())
sys.modules.pop(NAME, None)
import corvane.time
if hasattr(corvane.time, "businessdayconvention"):
    del corvane.time.businessdayconvention

from corvane.portfolio.instruments import bonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule

def collection(convention):
    schedules = Schedules([Schedule([Date(2020, 1, 1), Date(2030, 1, 1)])] * 2)
    return bonds.FixedRateBonds([1, 2], [100.0, 100.0], schedules, [0.05, 0.05], DayCounter(), convention)

def lines(exc):
    return [[f.f_code.co_name.rsplit(".", 1)[-1], n] for f, n in traceback.walk_tb(exc.__traceback__)
            if f.f_code.co_filename == "corvane/portfolio/instruments/bonds"]

def convention(bond):
    value = bond.payment_convention
    return [type(value).__name__, int(value)]
"""

RAISE_IMPORT_ERROR = "raise ImportError('planted import failure')"
RAISE_NOT_FOUND = "raise ModuleNotFoundError('planted missing module')"
NO_CLASS = "pass"

FALLBACK = """
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    try:
        raise KeyError("being handled")
    except KeyError as outer:
        first = collection(3)[0]
        handled_kept = sys.exc_info()[1] is outer
    later = [convention(collection(3)[1]), convention(collection(6)[0]), convention(collection(4294967295)[0])]
print(json.dumps({
    "first": convention(first),
    "later": later,
    "handled_kept": handled_kept,
    "warnings": [[w.category.__name__, str(w.message)] for w in caught],
    "attempts": len(attempts),
}))
"""


# A loaded object that is no module and has no __name__.
NAMELESS = "import types\nsys.modules[NAME] = types.SimpleNamespace()\n"


@pytest.mark.parametrize(
    "plant, setup",
    [(RAISE_IMPORT_ERROR, ""), (RAISE_NOT_FOUND, ""), (NO_CLASS, ""), (NO_CLASS, NAMELESS)],
    ids=["import-error", "not-found", "no-class", "nameless-object"],
)
def test_unimportable_enumeration_warns_once_then_gives_ints(plant, setup):
    result = json.loads(run_python(PRELUDE.format(plant=plant) + setup + FALLBACK).stdout)
    assert result["first"] == ["int", 3]
    assert result["later"] == [["int", 3], ["int", 6], ["int", -1]]
    assert len(result["warnings"]) == 1
    category, text = result["warnings"][0]
    assert category == "UserWarning"
    assert text.startswith(WARNING_START) and len(text) > len(WARNING_START)
    assert result["attempts"] == (0 if setup else 1)
    assert result["handled_kept"]


def test_warning_raised_as_error_fails_only_the_first_access():
    script = (
        PRELUDE.format(plant=RAISE_IMPORT_ERROR)
        + """
warnings.simplefilter("error")
bonds_ = collection(2)
try:
    bonds_[0]
except UserWarning as error:
    failure = [str(error), lines(error)]
second = convention(bonds_[1])
print(json.dumps({"failure": failure, "second": second, "attempts": len(attempts)}))
"""
    )
    result = json.loads(run_python(script).stdout)
    text, entries = result["failure"]
    assert text.startswith(WARNING_START)
    assert entries[0] == ["__getitem__", ENTRIES.getitem.convention.line] and len(entries) == 2
    assert result["second"] == ["int", 2]
    assert result["attempts"] == 1


def test_enumeration_failing_otherwise_fails_every_access_and_is_retried():
    script = (
        PRELUDE.format(plant="raise RuntimeError('broken enumeration module')")
        + """
bonds_ = collection(0)
failures = []
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    for position in (0, 1, 0):
        try:
            bonds_[position]
        except RuntimeError as error:
            failures.append([str(error), lines(error)[0]])
print(json.dumps({"failures": failures, "attempts": len(attempts), "warnings": len(caught)}))
"""
    )
    result = json.loads(run_python(script).stdout)
    assert result["failures"] == [["broken enumeration module", ["__getitem__", ENTRIES.getitem.convention.line]]] * 3
    assert result["attempts"] == 3
    assert result["warnings"] == 0


def test_class_found_among_loaded_modules_under_its_full_name():
    script = (
        PRELUDE.format(plant=NO_CLASS)
        + """
import enum
class Stand(enum.IntEnum):
    Following = 0
    ModifiedFollowing = 1
sys.modules[NAME + ".BusinessDayConvention"] = Stand
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    value = collection(1)[0].payment_convention
print(json.dumps({"same": value is Stand.ModifiedFollowing, "warnings": len(caught)}))
"""
    )
    assert json.loads(run_python(script).stdout) == {"same": True, "warnings": 0}


@pytest.mark.parametrize(
    "days, outcome",
    [
        (NAT, 0),
        (NAT + 1, RuntimeError),
        (MIN_SERIAL - EPOCH_SERIAL, MIN_SERIAL),
        (MAX_SERIAL - EPOCH_SERIAL, MAX_SERIAL),
        (MAX_SERIAL - EPOCH_SERIAL + 1, RuntimeError),
        (2**63 - 1 - EPOCH_SERIAL, RuntimeError),
        (2**63 - EPOCH_SERIAL, (OverflowError, RuntimeError)),
        (2**63 - 1, (OverflowError, RuntimeError)),
    ],
)
def test_day_counts_at_the_ends_of_the_serial_range(days, outcome):
    native = np.array([days], dtype=np.int64).view("datetime64[D]")
    # The same day count through a non-contiguous big-endian view.
    swapped = np.array([days, days], dtype=">i8").view(">M8[D]")[::-2]
    for issue_dates in (native, swapped):
        collection = make_bonds(1, issue_dates=issue_dates)
        if isinstance(outcome, int):
            assert collection[0].issue_date.serial_number == outcome
        else:
            with pytest.raises(outcome):
                collection[0]


def test_a_changed_convention_member_is_seen_at_the_next_access():
    from corvane.time.businessdayconvention import BusinessDayConvention

    bonds = FixedRateBonds(np.arange(2), np.ones(2), make_schedules(2), np.full(2, 0.05), None, 5)
    original = BusinessDayConvention.__dict__["HalfMonthModifiedFollowing"]
    assert bonds[0].payment_convention is original
    replacement = object()
    type.__setattr__(BusinessDayConvention, "HalfMonthModifiedFollowing", replacement)
    try:
        assert bonds[0].payment_convention is replacement
    finally:
        type.__setattr__(BusinessDayConvention, "HalfMonthModifiedFollowing", original)
    assert bonds[1].payment_convention is original


def test_a_convention_class_that_computes_its_members_is_asked_each_time(tmp_path):
    from helpers import run_python

    run_python(
        """
        import sys, types, numpy as np
        counter = iter(range(10**6))

        class Computed:
            def __get__(self, instance, owner):
                return ("member", next(counter))

        class Conventions:
            Following = Computed()

        module = types.ModuleType("corvane.time.businessdayconvention")
        module.BusinessDayConvention = Conventions
        sys.modules[module.__name__] = module

        from corvane.portfolio.instruments.bonds import FixedRateBonds
        from corvane.portfolio.time.schedules import Schedules
        from corvane.time.schedule import Schedule
        from corvane.time.date import Date
        bonds = FixedRateBonds(np.arange(1), np.ones(1), Schedules([Schedule([Date(2020, 1, 1)])]), np.ones(1), None)
        assert [bonds[0].payment_convention for _ in range(3)] == [("member", 0), ("member", 1), ("member", 2)]
        """
    )

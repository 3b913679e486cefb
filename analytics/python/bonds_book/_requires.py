"""What bonds_book needs of corvane, in one place, and the check of it that
importing bonds_book makes.

The module corvane.portfolio.instruments.bonds relies on a few surfaces of the
corvane package (the types it imports and sizes). bonds_book relies on more:
the schedules' dates as flat columns (``Schedules.date_columns``), the
calendar and convention of each row in them, the price, risk and curve
questions of a ``FixedRateBond``, the curves of ``corvane.termstructures``,
and the enumerations ``Compounding``, ``Frequency`` and ``Duration``. The
stand-ins (the distribution corvane-siblings) have all of it. Given a corvane
without some of it, ``import bonds_book`` raises one ``MissingCorvane`` naming
each missing module, type and attribute, rather than an AttributeError deep in
a later call.
"""

from __future__ import annotations

import importlib

# Module: {type or value: the attributes of it that bonds_book reads}.
REQUIRED: dict[str, dict[str, tuple[str, ...]]] = {
    "corvane.portfolio.instruments.bonds": {"FixedRateBonds": ()},
    "corvane.portfolio.time.schedules": {"Schedules": ("date_columns", "generate")},
    "corvane.time.schedule": {"Schedule": ()},
    "corvane.time.date": {"Date": ("serial_number",)},
    "corvane.time.daycounter": {"DayCounter": ("name",)},
    "corvane.time.businessdayconvention": {"BusinessDayConvention": ()},
    "corvane.time.frequency": {"Frequency": ()},
    "corvane.compounding": {"Compounding": ()},
    "corvane.cashflows.duration": {"Duration": ()},
    "corvane.instruments.bonds.fixedratebond": {
        "FixedRateBond": (
            "accrual_day_counter",
            "payment_convention",
            "maturity_date",
            "cashflows",
            "accrued_amount",
            "clean_price",
            "dirty_price",
            "bond_yield",
            "duration",
            "convexity",
            "basis_point_value",
            "clean_price_on_curve",
            "dirty_price_on_curve",
            "z_spread",
        )
    },
    "corvane.termstructures.curves": {
        "YieldCurve": ("day_counter", "reference_date", "dates"),
        "ZeroCurve": ("zero_rates", "compounding", "frequency"),
        "DiscountCurve": ("discount_factors",),
    },
}


class MissingCorvane(ImportError):
    """The corvane package found lacks what bonds_book needs of it."""


def missing() -> list[str]:
    """What the importable corvane lacks of REQUIRED, one entry a module or
    name: a module that does not import (with why), a name the module does
    not define, or a name without some of its attributes (listed)."""
    absent = []
    for module_name, names in REQUIRED.items():
        try:
            module = importlib.import_module(module_name)
        except ImportError as error:
            absent.append(f"{module_name} (not importable: {error})")
            continue
        for name, attributes in names.items():
            if not hasattr(module, name):
                absent.append(f"{module_name}.{name}")
                continue
            lacking = [a for a in attributes if not hasattr(getattr(module, name), a)]
            if lacking:
                absent.append(f"{module_name}.{name} (without {', '.join(lacking)})")
    return absent


def check() -> None:
    """Raises MissingCorvane, naming everything missing, unless the corvane
    that imports has all that bonds_book needs."""
    absent = missing()
    if absent:
        try:
            where = importlib.import_module("corvane").__file__ or "a namespace package"
        except ImportError:
            where = "not installed"
        raise MissingCorvane(
            f"bonds_book needs more of corvane than the one here ({where}) has; missing: "
            + "; ".join(absent)
            + ". The stand-ins (corvane-siblings) have all of it."
        )

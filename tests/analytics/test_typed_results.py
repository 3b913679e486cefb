"""The bulk answers are typed: ``mypy --strict`` passes a desk's script that
uses them (tests/analytics/typing_scripts/desk.py) and finds exactly the type
errors planted in it; at run time every call with ``failures=True`` gives
the WithFailures its overloads promise, the same values as without it."""

from __future__ import annotations

import datetime
import importlib.util
import pathlib
import pickle
import re
import runpy

import numpy as np
import pytest

from bonds_book import analytics as ba
from corvane.termstructures.curves import ZeroCurve
from helpers import mypy

SCRIPT = pathlib.Path(__file__).parent / "typing_scripts" / "desk.py"
needs_mypy = pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")


@pytest.fixture(scope="module")
def desk() -> dict:
    """The script's functions, as it defines them."""
    return runpy.run_path(str(SCRIPT))


# ---- mypy --strict on the script ---------------------------------------------------

# (what the script says, a type error planted in its place, the codes mypy
# may give the error). A call of the bulk functions that no overload takes is
# "call-overload", or "arg-type" where the one argument is wrong in every overload alike.
OVERLOADED = ("call-overload", "arg-type")
THE_THREE = [
    # A yield given as text, to a bulk call.
    (
        "ba.clean_prices(bonds, yields, settlement, compounding=Compounding.Compounded)",
        'ba.clean_prices(bonds, "0.04", settlement, compounding=Compounding.Compounded)',
        OVERLOADED,
    ),
    # A date given as an int, to a risk question.
    ('bond.convexity(0.04, np.datetime64("2026-12-18"))', "bond.convexity(0.04, 20261218)", ("arg-type",)),
    # The answer with failures taken for the values.
    ("durations: FloatArray = result.values", "durations: FloatArray = result", ("assignment",)),
]
MORE = [
    ("ba.accrued_amounts(bonds, Date(2026, 12, 18))", "ba.accrued_amounts(bonds, 20261218)", OVERLOADED),
    (
        "ba.dirty_prices_on_curve(bonds, curve, [settlement, settlement, settlement])",
        "ba.dirty_prices_on_curve(bonds, curve, np.arange(3))",
        OVERLOADED,
    ),
    ("frequency=Frequency.Semiannual)", 'frequency=Frequency.Semiannual, errors="ignore")', OVERLOADED),
    ("first: Failure = result.failures[0]", "first: Failure = result.failures", ("assignment",)),
    ("bond.basis_point_value(0.04, settlement)", 'bond.basis_point_value(0.04, "2026-12-18")', ("arg-type",)),
    ("bond.z_spread(98.0, curve, settlement)", "bond.z_spread(98.0, curve, 20261218)", ("arg-type",)),
    # A scenario's yields given as text, a scenario's mask asked of its values, a frame's threads as text.
    ("scenarios.clean_prices(bonds, shifts, day)", "scenarios.clean_prices(bonds, '0.04', day)", OVERLOADED),
    ("= scenario_risk.failed()", "= scenario_risk.values.failed()", ("attr-defined",)),
    ("yields=0.04, ids=None)", 'yields=0.04, ids=None, threads="all")', ("arg-type", "call-overload")),
]

ERROR = re.compile(r"^[^:\n]+:(\d+): error: .*\[([\w-]+)\]$", re.M)


def errors_of(output: str) -> list[tuple[int, str]]:
    """(line, code) of each error mypy reports."""
    return [(int(line), code) for line, code in ERROR.findall(output)]


@needs_mypy
@pytest.mark.slow
def test_strict_passes_on_the_desk_script(tmp_path):
    output = mypy(tmp_path, SCRIPT)
    assert output.startswith("Success"), output


@needs_mypy
@pytest.mark.slow
@pytest.mark.parametrize("plants", [THE_THREE, MORE], ids=["the-three", "more"])
def test_strict_finds_exactly_the_planted_errors(tmp_path, plants):
    text = SCRIPT.read_text()
    expected = {}
    for written, planted, codes in plants:
        assert text.count(written) == 1, written
        at = text.index(written)
        expected[text.count("\n", 0, at) + 1] = codes
        text = text[:at] + planted + text[at + len(written) :]
    script = tmp_path / "desk_with_errors.py"
    script.write_text(text)
    output = mypy(tmp_path, script)
    found = errors_of(output)
    assert len(found) == len(plants) == output.count(": error:"), output
    assert {line for line, _ in found} == set(expected), output
    assert all(code in expected[line] for line, code in found), output


# ---- what the calls give at run time ------------------------------------------------

SETTLEMENT = np.datetime64("2026-12-18")
CALLS = {
    "maturity_dates": lambda bonds, curve, **kw: ba.maturity_dates(bonds, **kw),
    "accrued_amounts": lambda bonds, curve, **kw: ba.accrued_amounts(bonds, SETTLEMENT, **kw),
    "clean_prices": lambda bonds, curve, **kw: ba.clean_prices(bonds, 0.04, SETTLEMENT, **kw),
    "dirty_prices": lambda bonds, curve, **kw: ba.dirty_prices(bonds, 0.04, SETTLEMENT, **kw),
    "bond_yields": lambda bonds, curve, **kw: ba.bond_yields(bonds, 99.0, SETTLEMENT, **kw),
    "cashflows": lambda bonds, curve, **kw: ba.cashflows(bonds, **kw),
    "durations": lambda bonds, curve, **kw: ba.durations(bonds, 0.04, SETTLEMENT, **kw),
    "convexities": lambda bonds, curve, **kw: ba.convexities(bonds, 0.04, SETTLEMENT, **kw),
    "basis_point_values": lambda bonds, curve, **kw: ba.basis_point_values(bonds, 0.04, SETTLEMENT, **kw),
    "clean_prices_on_curve": lambda bonds, curve, **kw: ba.clean_prices_on_curve(bonds, curve, SETTLEMENT, **kw),
    "dirty_prices_on_curve": lambda bonds, curve, **kw: ba.dirty_prices_on_curve(bonds, curve, SETTLEMENT, **kw),
    "z_spreads": lambda bonds, curve, **kw: ba.z_spreads(bonds, 99.0, curve, SETTLEMENT, **kw),
}


def test_every_bulk_call_is_covered():
    questions = {name for name in ba.__all__ if name[0].islower()}
    assert questions == set(CALLS)


def same(a, b) -> bool:
    """Equal arrays (or Cashflows), NaN and NaT included, of the same dtype."""
    pairs = zip(a, b) if isinstance(a, ba.Cashflows) else [(a, b)]
    return all(x.dtype == y.dtype and np.array_equal(x, y, equal_nan=True) for x, y in pairs)


@pytest.mark.parametrize("name", sorted(CALLS))
def test_failures_true_gives_named_values_and_failures(desk, name):
    bonds = desk["book"]()
    curve = ZeroCurve(
        np.datetime64("2026-12-16"), np.array(["2027-12-16", "2036-12-16"], dtype="datetime64[D]"), [0.03, 0.042]
    )
    plain = CALLS[name](bonds, curve)
    result = CALLS[name](bonds, curve, failures=True)
    assert type(result) is ba.WithFailures
    values, failures = result  # unpacks as the pair it always was
    assert values is result.values and failures is result.failures
    assert type(plain) is type(values) and same(plain, values)
    assert isinstance(failures, ba.Failures)
    if name not in ("maturity_dates", "cashflows", "accrued_amounts"):
        # The third bond has matured by the settlement date: no price, no risk.
        assert list(failures.positions) == [2] and np.isnan(values[2])
        assert values.dtype == np.float64
    restored = pickle.loads(pickle.dumps(result))
    assert type(restored) is ba.WithFailures and same(restored.values, values)
    assert [f.reason for f in restored.failures] == [f.reason for f in failures]


def test_the_desk_script_runs(desk):
    """What the script's types say is what it gets: it runs as typed."""
    bonds = desk["book"]()
    settlement = datetime.date(2026, 12, 18)
    assert desk["clean"](bonds, settlement).dtype == np.float64
    assert isinstance(desk["prices"](bonds), float)
    assert desk["with_failures"](bonds, settlement)[0].startswith("non tradable")
    assert desk["risk"](bonds).shape == (3,)
    curve = ZeroCurve(
        np.datetime64("2026-12-16"), np.array(["2027-12-16", "2036-12-16"], dtype="datetime64[D]"), [0.03, 0.042]
    )
    assert isinstance(desk["desk"](bonds, curve), float)  # NaN: the third bond has matured

"""The scenarios and the frames pass ``mypy --strict``, and so does a user
script of them; planted type errors in that script are each found."""

from __future__ import annotations

import importlib.util
import textwrap

import pytest

from helpers import mypy

pytestmark = [
    pytest.mark.slow,
    pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed"),
]

SCRIPT = """
    import datetime

    import numpy as np
    import numpy.typing as npt

    import bonds_book
    from bonds_book import scenarios
    from corvane.portfolio.instruments.bonds import FixedRateBonds
    from corvane.termstructures.curves import ZeroCurve


    def desk(bonds: FixedRateBonds, curve: ZeroCurve) -> float:
        day = datetime.date(2026, 12, 18)
        shifts = 0.04 + np.linspace(-0.01, 0.01, 5)[:, None]
        prices: npt.NDArray[np.float64] = scenarios.clean_prices(bonds, shifts, day)
        risk = scenarios.durations(bonds, shifts, np.datetime64("2026-12-18"), failures=True)
        failed: npt.NDArray[np.bool_] = risk.failed()
        spread = scenarios.clean_prices_on_curve(bonds, [curve, curve], day, z_spreads=[[0.0], [0.001]])
        table = bonds_book.frame(bonds, day, answers=("clean", "yield", "bpv"), yields=0.04, ids=None)
        flows = bonds_book.cashflow_frame(bonds, failures=True)
        return float(prices.sum() + spread.sum()) + len(table) + len(flows.failures) + int(failed.sum())
"""
PLANTED = [
    (
        "prices: npt.NDArray[np.float64] = scenarios.clean_prices(bonds, shifts, day)",
        "prices: npt.NDArray[np.float64] = scenarios.clean_prices(bonds, '0.04', day)",
    ),
    ("failed: npt.NDArray[np.bool_] = risk.failed()", "failed: npt.NDArray[np.bool_] = risk.values.failed()"),
    ('answers=("clean", "yield", "bpv"), yields=0.04', 'answers=("clean",), yields=0.04, threads="all"'),
]


def test_the_modules_pass_strict(tmp_path):
    output = mypy(tmp_path, "-p", "bonds_book.scenarios", "-p", "bonds_book.frames", "-p", "bonds_book._scenarios")
    assert output.startswith("Success"), output


def test_a_user_script_passes_strict_and_each_planted_error_is_found(tmp_path):
    script = textwrap.dedent(SCRIPT)
    (tmp_path / "desk.py").write_text(script)
    planted = script
    for old, new in PLANTED:
        assert old in planted
        planted = planted.replace(old, new)
    (tmp_path / "planted.py").write_text(planted)
    output = mypy(tmp_path, "desk.py")
    assert output.startswith("Success"), output
    errors = [line for line in mypy(tmp_path, "planted.py").splitlines() if ": error:" in line]
    assert len(errors) == 3, errors
    assert "clean_prices" in errors[0] and "has no attribute" in errors[1], errors
    assert '"threads"' in errors[2] or "threads" in errors[2], errors

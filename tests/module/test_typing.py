"""The typing stubs give editors and type checkers the collection's surface,
and ordinary code passes ``mypy --strict``."""

from __future__ import annotations

import importlib.util
import pathlib
import re
import textwrap

import pytest

import corvane.portfolio.instruments.bonds as bonds
from helpers import mypy

pytestmark = pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")

ROOT = pathlib.Path(__file__).resolve().parents[2]


def installed_source(name: str) -> pathlib.Path:
    """The file of the installed module `name`, found without importing it."""
    return pathlib.Path(importlib.util.find_spec(name).origin)


def test_stub_and_marker_are_installed():
    folder = pathlib.Path(bonds.__file__).parent
    assert (folder / "bonds.pyi").is_file()
    assert (folder / "py.typed").is_file()


def test_type_checker_sees_constructor_properties_and_indexing(tmp_path):
    snippet = tmp_path / "use_bonds.py"
    snippet.write_text(
        textwrap.dedent(
            """
            import numpy as np
            import numpy.typing as npt
            from corvane.instruments.bonds.fixedratebond import FixedRateBond
            from corvane.portfolio.instruments.bonds import FixedRateBonds
            from corvane.time.daycounter import DayCounter

            def walk(bonds: FixedRateBonds) -> None:
                reveal_type(bonds[0])
                reveal_type(bonds[1:3])
                reveal_type(bonds.settlement_days)
                reveal_type(bonds.schedules)
                reveal_type(len(bonds))
                for bond in bonds:
                    reveal_type(bond)
                    reveal_type(bond.coupons)
                    reveal_type(bond.clean_price(0.05, bond.issue_date))

            def days(bonds: FixedRateBonds) -> None:
                ints: npt.NDArray[np.int64] = bonds.settlement_days
                floats: npt.NDArray[np.float64] = bonds.settlement_days  # another dtype: an error

            FixedRateBonds(np.zeros(2), np.ones(2), None, np.ones(2), DayCounter())  # no schedules: an error
            FixedRateBonds(np.zeros(2))  # missing arguments: an error
            """
        )
    )
    output = mypy(tmp_path, snippet, strict=False)
    assert 'Revealed type is "corvane.instruments.bonds.fixedratebond.FixedRateBond"' in output
    assert 'Revealed type is "corvane.portfolio.instruments.bonds.FixedRateBonds"' in output
    assert 'Revealed type is "corvane.portfolio.time.schedules.Schedules"' in output
    # An ndarray of int64, however this mypy and these NumPy stubs spell it.
    days = next(line for line in output.splitlines() if "numpy.ndarray" in line)
    assert "int64" in days or "signedinteger" in days, output
    assert 'Revealed type is "list[float]"' in output or 'Revealed type is "builtins.list[builtins.float]"' in output
    assert 'Revealed type is "float"' in output or 'Revealed type is "builtins.float"' in output
    errors = [line for line in output.splitlines() if "error:" in line]
    assert len(errors) == 3, output
    assert "Incompatible types in assignment" in errors[0]
    assert 'Argument 3 to "FixedRateBonds" has incompatible type "None"' in errors[1]
    assert "Missing positional arguments" in errors[2] and '"schedules"' in errors[2]


def readme_example() -> str:
    text = (ROOT / "docs" / "guide.md").read_text()
    section = text[text.index("## The collection") :]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_strict_passes_on_the_readme_example_the_demo_the_check_and_the_picture(tmp_path):
    example = tmp_path / "readme_example.py"
    example.write_text(readme_example())
    # The check module and the picture are checked as source, through copies outside site-packages.
    check_source = tmp_path / "check_source.py"
    check_source.write_text(installed_source("bonds_book.check").read_text())
    plot_source = tmp_path / "plot_source.py"
    plot_source.write_text(installed_source("bonds_book.plot").read_text())
    use_check = tmp_path / "use_check.py"
    use_check.write_text(
        textwrap.dedent(
            """
        from corvane.portfolio.instruments.bonds import FixedRateBonds
        from bonds_book.check import check

        def bad_positions(bonds: FixedRateBonds) -> list[int]:
            return [int(p) for p in check(bonds, 0).positions()]
        """
        )
    )
    output = mypy(tmp_path, example, ROOT / "examples" / "demo.py", check_source, plot_source, use_check)
    assert output.startswith("Success"), output


def test_the_bulk_module_passes_strict(tmp_path):
    output = mypy(tmp_path, "-p", "bonds_book.analytics")
    assert output.startswith("Success"), output

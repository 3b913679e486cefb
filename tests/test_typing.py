"""The typing stub gives editors and type checkers the collection's surface."""

from __future__ import annotations

import importlib.util
import pathlib
import subprocess
import sys
import textwrap

import pytest

import corvane.portfolio.instruments.bonds as bonds

pytestmark = pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")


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
            from corvane.instruments.bonds.fixedratebond import FixedRateBond
            from corvane.portfolio.instruments.bonds import FixedRateBonds

            def walk(bonds: FixedRateBonds) -> None:
                reveal_type(bonds[0])
                reveal_type(bonds[1:3])
                reveal_type(bonds.settlement_days)
                reveal_type(len(bonds))
                for bond in bonds:
                    reveal_type(bond)

            FixedRateBonds(np.zeros(2), np.ones(2), None, np.ones(2), None)
            FixedRateBonds(np.zeros(2), np.ones(2), None, np.ones(2), None, 1, 95.0, None)
            FixedRateBonds(np.zeros(2))  # missing arguments: an error
            """
        )
    )
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", str(tmp_path / "cache"), str(snippet)],
        capture_output=True,
        text=True,
        cwd=tmp_path,
    )
    output = result.stdout
    assert 'Revealed type is "corvane.instruments.bonds.fixedratebond.FixedRateBond"' in output
    assert 'Revealed type is "corvane.portfolio.instruments.bonds.FixedRateBonds"' in output
    assert "numpy.ndarray" in output and "signedinteger" in output
    assert 'Revealed type is "int"' in output or 'Revealed type is "builtins.int"' in output
    assert output.count("error:") == 1 and 'Missing positional arguments' in output and '"schedules"' in output

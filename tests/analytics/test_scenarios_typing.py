"""The scenarios and the frames pass ``mypy --strict`` (a desk's script of
them is checked in test_typed_results.py)."""

from __future__ import annotations

import importlib.util

import pytest

from helpers import mypy

pytestmark = [
    pytest.mark.slow,
    pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed"),
]


def test_the_modules_pass_strict(tmp_path):
    output = mypy(tmp_path, "-p", "bonds_book.scenarios", "-p", "bonds_book.frames", "-p", "bonds_book._scenarios")
    assert output.startswith("Success"), output

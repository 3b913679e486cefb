"""The Python modules that check values before native code sees them use the
limits of the shared header of QuantLib's values (include/corvane/dates/
quantlib_values.h), which the native code of every distribution compiles."""

from __future__ import annotations

import re
from pathlib import Path

import numpy as np
import pytest

from bonds_book import analytics as bonds_analytics, check as bonds_check

HEADER = Path(__file__).resolve().parents[2] / "include" / "corvane" / "dates" / "quantlib_values.h"
pytestmark = pytest.mark.skipif(not HEADER.exists(), reason="not run from a checkout")


def header_constant(name: str) -> int:
    match = re.search(rf"\b{name} = (\d+)(?:LL)?;", HEADER.read_text())
    assert match, name
    return int(match[1])


@pytest.mark.parametrize(
    "python_value, header_name",
    [
        (bonds_check.NATURAL_MAX, "natural_max"),
        (bonds_analytics._NATURAL_MAX, "natural_max"),
        (bonds_analytics._EPOCH_SERIAL, "epoch_serial"),
        (bonds_analytics._FIRST_SERIAL, "min_serial"),
        (bonds_analytics._LAST_SERIAL, "max_serial"),
    ],
)
def test_python_limits_agree_with_the_shared_header(python_value, header_name):
    assert python_value == header_constant(header_name)


def test_the_checked_dates_and_conventions_are_the_headers():
    def serial(date: np.datetime64) -> int:
        return int((date - np.datetime64("1970-01-01", "D")).astype(int)) + header_constant("epoch_serial")

    assert serial(bonds_check.FIRST_DATE) == header_constant("min_serial")
    assert serial(bonds_check.LAST_DATE) == header_constant("max_serial")
    assert bonds_check.CONVENTIONS == range(header_constant("convention_count"))

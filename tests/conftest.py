"""Fixtures of the test suite; the helpers they use are in helpers.py."""

from __future__ import annotations

import pytest

from corvane.portfolio.instruments import bonds
from corvane.time.daycounter import DayCounter
from helpers import make_bonds


@pytest.fixture
def day_counter() -> DayCounter:
    return DayCounter("Actual/360")


@pytest.fixture
def three_bonds() -> bonds.FixedRateBonds:
    return make_bonds(3)

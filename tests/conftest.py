"""Fixtures of the test suite and the order it runs in; the helpers the
fixtures use are in helpers.py."""

from __future__ import annotations

import pytest

from corvane.portfolio.instruments import bonds
from corvane.time.daycounter import DayCounter
from helpers import make_bonds

# Test files whose tests take seconds as a group: fresh interpreters, fresh
# environments, Dask clusters, repeated measurements, generated inputs,
# threads and the type checker. A single slow test elsewhere is marked
# `@pytest.mark.slow` where it stands.
SLOW_FILES = {
    "test_leaks.py",  # repeated calls, measured memory
    "test_module_init.py",  # an interpreter per import
    "test_out_of_memory.py",  # an interpreter per case, sweeping every allocation
    "test_packaging.py",  # fresh environments with the wheels
    "test_bonds_cli.py",  # local clusters and command-line schedulers
    "test_bonds_cli_answers.py",  # local clusters
    "test_portable_wheels.py",  # a fresh environment with the portable wheels
    "test_restoring_pickled_states.py",  # hypothesis
    "test_concurrent_access.py",  # threads
    "test_typing.py",  # mypy
}


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "slow: takes seconds; runs after every fast test")


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    """Every fast test first, then the slow ones, each group in file order, so
    that a broken price or schedule stops `-x` within seconds rather than
    after the slow files that sort before it."""
    for item in items:
        if item.path.name in SLOW_FILES:
            item.add_marker(pytest.mark.slow)
    items.sort(key=lambda item: item.get_closest_marker("slow") is not None)  # stable: file order kept


@pytest.fixture
def day_counter() -> DayCounter:
    return DayCounter("Actual/360")


@pytest.fixture
def three_bonds() -> bonds.FixedRateBonds:
    return make_bonds(3)

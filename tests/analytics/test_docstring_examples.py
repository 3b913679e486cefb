"""The examples in the docstrings of bonds_book's modules (the analytics,
check, plot, conventions, progress, CSV, answers and portfolio modules) run
as written and show what they give. A module's own examples (the book the
analytics examples ask) run first; each docstring's examples then run on a
copy of what they made."""

from __future__ import annotations

import doctest
import importlib
import importlib.util

import pytest

MODULES = [
    "bonds_book.analytics",
    "bonds_book.check",
    "bonds_book.plot",
    "bonds_book.conventions",
    "bonds_book.progress",
    "bonds_book.book_csv",
    "bonds_book.book_answers",
    "bonds_book.portfolio",
]
FLAGS = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE


def docstrings(name: str) -> list[doctest.DocTest]:
    """The module's docstrings that hold examples, the module's own first."""
    if name == "bonds_book.plot" and importlib.util.find_spec("matplotlib") is None:
        return []
    module = importlib.import_module(name)
    found = [test for test in doctest.DocTestFinder().find(module) if test.examples]
    return sorted(found, key=lambda test: test.name != name)


CASES = [pytest.param(name, test.name, id=test.name) for name in MODULES for test in docstrings(name)]


def run(test: doctest.DocTest) -> dict:
    """Runs the examples of `test`; fails with doctest's report."""
    report: list[str] = []
    runner = doctest.DocTestRunner(optionflags=FLAGS)
    result = runner.run(test, out=report.append, clear_globs=False)
    assert result.failed == 0, "".join(report)
    return test.globs


def test_every_public_function_shows_examples():
    named = {case.values[1] for case in CASES}
    for name in MODULES:
        if name == "bonds_book.plot" and importlib.util.find_spec("matplotlib") is None:
            continue
        module = importlib.import_module(name)
        for function in module.__all__:
            if callable(getattr(module, function)) and function[0].islower():
                assert f"{name}.{function}" in named, function


@pytest.mark.parametrize(("module", "name"), CASES)
def test_examples(module, name):
    tests = {test.name: test for test in docstrings(module)}
    namespace: dict = {}
    if name != module and module in tests:
        namespace = run(tests[module])  # the module's examples make what the others ask
    test = tests[name]
    test.globs = {**test.globs, **namespace}
    run(test)

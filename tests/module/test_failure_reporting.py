"""Failure reporting: translated native exceptions, traceback entries and raised exceptions."""

from __future__ import annotations

import json
import sys
import traceback

import numpy as np
import pytest

from helpers import ENTRIES, SUPPORT, entry_lines, make_bonds, module_entries, run_python
from corvane.portfolio.instruments import _bonds_tests, bonds

FixedRateBonds = bonds.FixedRateBonds
PREFIX = "corvane.portfolio.instruments.bonds."


# ---------------------------------------------------------------------------
# Native exceptions


@pytest.mark.parametrize(
    "kind, exception, message",
    [
        ("bad_alloc", MemoryError, "std::bad_alloc"),
        ("bad_cast", TypeError, "std::bad_cast"),
        ("bad_typeid", TypeError, "std::bad_typeid"),
        ("domain_error", ValueError, "domain error text"),
        ("invalid_argument", ValueError, "invalid argument text"),
        ("ios_base_failure", OSError, "ios failure text"),
        ("out_of_range", IndexError, "out of range text"),
        ("overflow_error", OverflowError, "overflow text"),
        ("range_error", ArithmeticError, "range text"),
        ("underflow_error", ArithmeticError, "underflow text"),
        # Classes the table does not name fall to their nearest listed base.
        ("runtime_error", RuntimeError, "runtime text"),
        ("logic_error", RuntimeError, "logic text"),
        ("exception", RuntimeError, "std::exception"),
        # Not derived from std::exception at all.
        ("int", RuntimeError, "Unknown exception"),
        ("struct", RuntimeError, "Unknown exception"),
    ],
)
def test_native_exception_translation(kind, exception, message):
    with pytest.raises(BaseException) as caught:
        _bonds_tests.throw_native(kind)
    error = caught.value
    assert type(error) is exception
    if kind == "ios_base_failure":
        # what() of an ios failure appends the error category's text.
        assert str(error).startswith(message)
    else:
        assert error.args == (message,)
    assert error.__context__ is None
    assert error.__cause__ is None


@pytest.mark.parametrize("kind", ["bad_alloc", "out_of_range", "exception", "int"])
def test_pending_python_exception_stands(kind):
    with pytest.raises(KeyError) as caught:
        _bonds_tests.throw_native(kind, True)
    assert type(caught.value) is KeyError
    assert caught.value.args == ("already pending",)


def test_guard_leaves_no_exception_behind():
    for kind in ("out_of_range", "int"):
        with pytest.raises(Exception):
            _bonds_tests.throw_native(kind)
    assert sys.exception() is None
    # The interpreter is still sound: a later call raises afresh.
    with pytest.raises(ValueError, match="domain error text"):
        _bonds_tests.throw_native("domain_error")


def test_library_error_from_issue_date_conversion():
    # QuantLib knows no dates after 2199: the serial-number constructor throws.
    issue_dates = np.array(["2020-01-01", "2300-01-01"], dtype="datetime64[D]")
    collection = make_bonds(2, issue_dates=issue_dates)
    with pytest.raises(RuntimeError) as caught:
        collection[1]
    assert type(caught.value) is RuntimeError
    assert "outside allowed range" in str(caught.value)
    assert entry_lines(caught.value) == [ENTRIES.getitem.issue_date, ENTRIES.date.serial]
    # The collection is unharmed and the valid position still converts.
    assert collection[0] is not None
    assert len(collection) == 2


# ---------------------------------------------------------------------------
# Traceback entries


def test_entry_is_a_frame_with_name_file_line_and_module_globals():
    with pytest.raises(TypeError) as caught:
        len(FixedRateBonds.__new__(FixedRateBonds))
    frames = list(traceback.walk_tb(caught.value.__traceback__))
    # Outermost first: the calling test frame, then the module's entry.
    assert frames[0][0].f_code.co_filename == __file__
    frame, line = frames[-1]
    entry = ENTRIES.len.length
    assert module_entries(caught.value) == [entry.full]
    assert frame.f_code.co_name == PREFIX + "FixedRateBonds.__len__" == entry.function
    assert frame.f_code.co_filename == "corvane/portfolio/instruments/bonds"
    assert frame.f_lineno == line == entry.line
    assert frame.f_globals is vars(bonds)
    assert frame.f_locals == {}
    text = "".join(traceback.format_exception(caught.value))
    assert (
        f'File "corvane/portfolio/instruments/bonds", line {entry.line}, in '
        "corvane.portfolio.instruments.bonds.FixedRateBonds.__len__" in text
    )


def test_entries_are_ordered_outermost_first():
    with pytest.raises(TypeError) as caught:
        repr(FixedRateBonds.__new__(FixedRateBonds))
    text = "".join(traceback.format_exception(caught.value))
    assert text.index("FixedRateBonds.__repr__") < text.index("FixedRateBonds.__len__")
    assert entry_lines(caught.value) == [ENTRIES.repr.length, ENTRIES.len.length]


def test_entries_never_borrow_another_failures_name_or_line():
    # Alternate failures of the same and of different functions: each keeps
    # its own name and line, and nothing carries over from the previous one.
    allocated = FixedRateBonds.__new__(FixedRateBonds)
    collection = make_bonds(3)
    cases = [
        (lambda: FixedRateBonds(), [ENTRIES.init.binding]),
        (lambda: make_bonds(3, settlement_days=[1, 2]), [ENTRIES.init.settlement_days_length]),
        (lambda: len(allocated), [ENTRIES.len.length]),
        (lambda: collection[3], [ENTRIES.getitem.out_of_range]),
        (lambda: repr(allocated), [ENTRIES.repr.length, ENTRIES.len.length]),
    ]
    for _ in range(2):
        for action, entries in cases:
            with pytest.raises(Exception) as caught:
                action()
            assert entry_lines(caught.value) == entries


ENTRY_UNDER_FAILING_ALLOCATIONS = r"""
import _testcapi, json, traceback
from corvane.portfolio.instruments import _bonds_tests

# Every attempt names a function of its own, so that no code object made
# for an earlier attempt is reused and each one reaches every allocation.
attempts = [(k, stop, KeyError(f"original {k} {stop}"), f"entry {k} {stop}")
            for k in range(1, 60) for stop in (k + 1, 0)]
problems, left_out, made = [], 0, 0
for k, stop, original, name in attempts:
    _testcapi.set_nomemory(k, stop)
    pending = _bonds_tests.add_entry(original, name, "entries/file", 7)
    _testcapi.remove_mem_hooks()
    if pending is not original:
        problems.append([k, stop, repr(pending)])
    names = [frame.f_code.co_name for frame, _ in traceback.walk_tb(original.__traceback__)]
    if names == [name]:
        made += 1
    elif names == []:
        left_out += 1
    else:
        problems.append([k, stop, names])
print("RESULT " + json.dumps([problems, left_out, made]))
"""


def test_an_entry_that_cannot_be_made_leaves_the_pending_exception_as_it_was():
    """With the k-th allocation failing (alone, or with every later one too)
    while an entry is made, the entry is left out and the exception pending
    before is the one pending after, unchanged."""
    result = run_python(ENTRY_UNDER_FAILING_ALLOCATIONS)
    line = next(line for line in result.stdout.splitlines() if line.startswith("RESULT "))
    problems, left_out, made = json.loads(line.removeprefix("RESULT "))
    assert problems == []
    assert left_out > 2 and made > 0  # failures hit making the code object, the frame and the entry


def test_wrong_schedules_type_has_no_module_entry():
    collection = make_bonds(2)
    with pytest.raises(TypeError, match="schedules") as caught:
        FixedRateBonds(collection.settlement_days, collection.face_amounts, [1, 2], collection.coupons, None)
    assert module_entries(caught.value) == []


def test_too_few_arguments_has_init_entry():
    with pytest.raises(TypeError, match=r"__init__\(\) takes at least 5 positional arguments \(4 given\)") as caught:
        FixedRateBonds(1, 2, 3, 4)
    assert module_entries(caught.value) == [ENTRIES.init.binding.full]


# ---------------------------------------------------------------------------
# Exceptions the module raises itself


@pytest.mark.parametrize(
    "action, exception, message, entries",
    [
        (
            lambda: make_bonds(3, settlement_days=np.arange(2)),
            ValueError,
            "settlement_days length 2 != schedules length 3",
            [ENTRIES.init.settlement_days_length],
        ),
        (
            lambda: make_bonds(3, coupons=np.zeros((3, 1, 1))),
            ValueError,
            "coupons must be 1D or 2D array",
            [ENTRIES.init.coupons_dimensions],
        ),
        (
            lambda: make_bonds(3)[-5],
            IndexError,
            "index -2 out of range for FixedRateBonds of length 3",
            [ENTRIES.getitem.out_of_range],
        ),
    ],
    ids=["length", "dimensions", "index"],
)
def test_module_raises_plain_builtin_instances(action, exception, message, entries):
    with pytest.raises(exception) as caught:
        action()
    assert type(caught.value) is exception
    assert caught.value.args == (message,)
    assert entry_lines(caught.value) == entries


def test_raised_inside_an_except_clause_keeps_the_handled_exception():
    collection = make_bonds(1)
    try:
        raise KeyError("outer")
    except KeyError as outer:
        with pytest.raises(IndexError) as caught:
            collection[1]
        assert caught.value.__context__ is outer
        assert sys.exception() is outer
    assert sys.exception() is None


# ---------------------------------------------------------------------------
# An exception handled inside the module


def test_handled_import_failure_is_the_context_of_the_warning_and_is_restored():
    result = run_python(
        """
        import sys, warnings
        sys.modules["corvane.time.businessdayconvention"] = None
        from helpers import ENTRIES, make_bonds, entry_lines
        collection = make_bonds(2)
        warnings.simplefilter("error")
        try:
            raise KeyError("outer")
        except KeyError as outer:
            try:
                collection[0]
            except UserWarning as warning:
                context = warning.__context__
                print(type(context).__name__)
                print(len(entry_lines(context)) == 1 and entry_lines(context)[0][0].startswith("_"))
                print(entry_lines(warning)[0] == ENTRIES.getitem.convention)
            print(sys.exception() is outer)
        print(sys.exception() is None)
        """,
        env={"PYTHONPATH": SUPPORT},
    )
    lines = result.stdout.split()
    assert lines[0] == "ModuleNotFoundError"
    assert lines[1] == "True"  # the converting function named itself before handling it
    assert lines[2] == "True"
    assert lines[3:] == ["True", "True"]

"""The up-front check of a portfolio's arrays: it finds every bond that a walk
or a price would stop at, and only those."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import helpers

from corvane.portfolio.instruments.bonds import FixedRateBonds
from bonds_book.check import Problem, Problems, check, check_arrays
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule

N = 12
SCHEDULES = Schedules.generate(np.full(N, np.datetime64("2020-01-15")), np.full(N, np.datetime64("2030-01-15")), 12)
NAT = np.datetime64("NaT", "D")


def arguments(**overrides):
    """A clean book of N bonds with every argument given; keywords override."""
    book = dict(
        settlement_days=np.full(N, 2),
        face_amounts=np.full(N, 1000.0),
        schedules=SCHEDULES,
        coupons=np.full((N, 3), 0.05),
        accrual_day_counter=DayCounter("30/360"),
        payment_convention=BusinessDayConvention.Following,
        redemptions=np.full(N, 100.0),
        issue_dates=np.full(N, np.datetime64("2020-01-15", "D")),
    )
    return helpers.arguments(N, **(book | overrides))


def with_values(name, dtype, positions_values):
    values = arguments()[name].astype(dtype)
    for position, value in positions_values:
        values[position] = value
    return values


def summary(problems):
    return [(p.field, p.positions.tolist()) for p in problems]


@pytest.mark.parametrize(
    "overrides, expected",
    [
        ({}, []),
        (
            dict(
                issue_dates=with_values(
                    "issue_dates", "datetime64[D]", [(7, "1899-12-31"), (9, "2200-01-01"), (3, NAT)]
                )
            ),
            [("issue_dates", [7, 9])],
        ),
        (
            dict(settlement_days=with_values("settlement_days", np.int64, [(1, -1), (4, 2**32), (5, 2**32 - 1)])),
            [("settlement_days", [1, 4])],
        ),
        (
            dict(
                face_amounts=with_values("face_amounts", float, [(0, np.nan), (11, np.inf)]),
                redemptions=with_values("redemptions", float, [(2, -np.inf)]),
            ),
            [("face_amounts", [0, 11]), ("redemptions", [2])],
        ),
        (dict(coupons=with_values("coupons", float, [(6, np.nan)])), [("coupons", [6])]),
        (dict(coupons=np.full(N, 0.05)), []),
        (dict(coupons=with_values("coupons", float, [(6, np.inf)])), [("coupons", [6])]),
        (dict(settlement_days=np.full((N, 1), 2)), [("settlement_days", list(range(N)))]),
        (dict(issue_dates=np.full((N, 1), np.datetime64("2020-01-15", "D"))), [("issue_dates", list(range(N)))]),
        (dict(payment_convention=7), [("payment_convention", list(range(N)))]),
        (
            dict(face_amounts=with_values("face_amounts", float, [(4, -100.0), (9, -1e-300)])),
            [("face_amounts", [4, 9])],
        ),
    ],
    ids=[
        "clean",
        "issue-dates",
        "settlement-days",
        "non-finite",
        "empty-row",
        "1-d",
        "infinite-rate",
        "n-by-1",
        "dates-n-by-1",
        "convention",
        "negative-face",
    ],
)
def test_check_finds_every_offending_position(overrides, expected):
    args = arguments(**overrides)
    bonds = FixedRateBonds(**args)
    assert summary(check(bonds, args["payment_convention"])) == expected
    assert summary(check_arrays(**args)) == expected


def test_reported_positions_are_exactly_the_bonds_that_fail():
    """Build a portfolio with every kind of fault at random places; the bonds the
    check reports are the ones whose element access or price fails, and no other
    bond fails."""
    rng = np.random.default_rng(5)
    n = 200
    schedules = Schedules.generate(np.full(n, np.datetime64("2020-01-15")), np.full(n, np.datetime64("2030-01-15")), 6)
    issue = np.full(n, np.datetime64("2020-01-15", "D"))
    issue[rng.choice(n, 5, replace=False)] = np.datetime64("1850-06-01", "D")
    days = np.full(n, 1)
    days[rng.choice(n, 5, replace=False)] = -3
    coupons = np.full((n, 2), 0.04)
    coupons[rng.choice(n, 5, replace=False)] = np.nan
    faces = np.full(n, 100.0)
    faces[rng.choice(n, 5, replace=False)] = np.nan
    bonds = FixedRateBonds(days, faces, schedules, coupons, DayCounter("30/360"), issue_dates=issue)
    reported = set(check(bonds).positions().tolist())
    failing = set()
    for i in range(n):
        try:
            price = bonds[i].clean_price(0.05, Date(2021, 3, 1))
        except (RuntimeError, OverflowError, TypeError, ValueError):
            failing.add(i)
        else:
            if not np.isfinite(price * bonds[i].face_amount):
                failing.add(i)
    assert reported == failing and len(reported) >= 15


def test_problems_print_and_collect_positions():
    problems = check_arrays(**arguments(settlement_days=np.arange(N) - 3))
    assert str(problems) == "settlement_days: outside 0..4294967295 at 3 positions: 0, 1, 2"
    assert str(Problems()) == "no problems" and not Problems()
    many = Problem("face_amounts", "not finite", np.arange(25, dtype=np.int64))
    assert str(many).endswith("0, 1, 2, 3, 4, 5, 6, 7, 8, 9, ...")
    both = Problems([many, Problem("coupons", "x", np.array([3, 40], dtype=np.int64))])
    assert both.positions().tolist() == list(range(25)) + [40]


def test_convention_is_checked_only_when_given():
    bonds = FixedRateBonds(**arguments(payment_convention=7))
    assert check(bonds) == []
    assert [p.field for p in check(bonds, 7)] == ["payment_convention"]
    assert check(bonds, BusinessDayConvention.Nearest) == [] and [p.field for p in check(bonds, "x")] == [
        "payment_convention"
    ]


def test_check_arrays_refuses_none_redemptions_as_construction_does():
    with pytest.raises(TypeError, match="Argument 'redemptions' has incorrect type"):
        check_arrays(**arguments(redemptions=None))
    with pytest.raises(TypeError, match="Argument 'redemptions' has incorrect type"):
        FixedRateBonds(**arguments(redemptions=None))


class OwnSchedules(Schedules):
    """Schedules of a subclass, whose dates the check reads schedule by schedule."""


def one_date_schedules(n, short):
    """n schedules, those at ``short`` of one date only."""
    generated = list(
        Schedules.generate(np.full(n, np.datetime64("2020-01-15")), np.full(n, np.datetime64("2030-01-15")), 12)
    )
    for position in short:
        generated[position] = Schedule([Date(2020, 1, 15)])
    return Schedules(generated)


@pytest.mark.parametrize(
    "overrides, expected",
    [
        (dict(face_amounts=with_values("face_amounts", float, [(3, 0.0), (8, -0.0)])), [("face_amounts", [3, 8])]),
        (dict(schedules=one_date_schedules(N, [2, 10])), [("schedules", [2, 10])]),
        (dict(accrual_day_counter=None), [("accrual_day_counter", list(range(N)))]),
        (
            dict(
                issue_dates=with_values(
                    "issue_dates", "datetime64[D]", [(4, "2030-01-15"), (6, "2100-01-01"), (7, "2030-01-14"), (8, NAT)]
                )
            ),
            [("issue_dates", [4, 6])],
        ),
        (
            dict(
                schedules=OwnSchedules(list(SCHEDULES)),
                issue_dates=with_values("issue_dates", "datetime64[D]", [(5, "2030-02-01")]),
            ),
            [("issue_dates", [5])],
        ),
    ],
    ids=[
        "zero-face",
        "one-date-schedule",
        "no-day-counter",
        "issue-at-or-after-maturity",
        "issue-after-maturity-schedule-list",
    ],
)
def test_check_finds_what_fails_every_price(overrides, expected):
    """Values every price of the bond refuses, not only its building."""
    args = arguments(**overrides)
    assert summary(check(FixedRateBonds(**args), args["payment_convention"])) == expected
    assert summary(check_arrays(**args)) == expected
    bonds = FixedRateBonds(**args)
    for position in expected[0][1]:
        with pytest.raises((RuntimeError, TypeError, ValueError)):
            bonds[position].clean_price(0.05, Date(2021, 3, 1))


@pytest.mark.parametrize(
    "field, value, reason",
    [
        ("settlement_days", np.full(N - 1, 2), f"length {N - 1} != schedules length {N}"),
        ("face_amounts", np.full(N + 2, 100.0), f"length {N + 2} != schedules length {N}"),
        ("coupons", np.full((N - 2, 2), 0.05), f"length {N - 2} != schedules length {N}"),
        ("issue_dates", np.full(1, np.datetime64("2020-01-15", "D")), f"length 1 != schedules length {N}"),
        ("redemptions", np.full(2, 100.0), f"shape (2,) does not broadcast to ({N},)"),
    ],
)
def test_check_arrays_reports_the_lengths_the_constructor_refuses(field, value, reason):
    args = arguments(**{field: value})
    with pytest.raises(ValueError):
        FixedRateBonds(**args)
    (problem,) = check_arrays(**args)
    assert (problem.field, problem.reason, problem.positions.tolist()) == (field, reason, list(range(N)))


def readme_block(heading: str, language: str) -> str:
    text = (Path(__file__).resolve().parents[2] / "docs" / "guide.md").read_text()
    section = text[text.index(heading) :]
    start = section.index(f"```{language}\n") + len(language) + 4
    return section[start : section.index("```", start)]


def test_the_readme_example_runs_as_written_and_prints_what_it_says():
    code = readme_block("## Checking the arrays up front", "python")
    done = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True, timeout=120, cwd="/")
    assert done.returncode == 0, done.stderr
    assert done.stdout == readme_block("## Checking the arrays up front", "text")

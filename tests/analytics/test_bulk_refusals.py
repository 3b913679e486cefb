"""What a bond refuses, the bulk answers refuse too, bond by bond.

A generated book with refusals planted among ordinary bonds: settlements
before (and on) the issue date, issue dates at and after the maturity,
schedules holding the null date or dates out of order, and NaN or infinite
yields and prices. Every bulk answer must be the per-bond answer, and every
bond the per-bond question refuses must be NaN (NaT, no cash-flow rows) with
that question's message and exception type. Options the per-bond question
refuses for every bond raise for the whole call, with the per-bond type.
"""

from __future__ import annotations

import numpy as np
import pytest

from bulk_portfolios import EPOCH_SERIAL, same
from corvane.compounding import Compounding
from bonds_book import analytics as ba
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency
from corvane.time.schedule import Schedule

N = 4000
QUOTE = dict(
    day_counter=DayCounter("Actual/Actual (ISDA)"), compounding=Compounding.Compounded, frequency=Frequency.Semiannual
)


def as_date(day: np.datetime64) -> Date:
    d = day.item()
    return Date(d.year, d.month, d.day)


def date_of(serial: int) -> Date:
    return as_date(np.datetime64(serial - EPOCH_SERIAL, "D"))


def per_bond(call):
    """(value, None) or (None, exception) of one per-bond question."""
    try:
        return call(), None
    except Exception as error:  # the failure is the answer compared
        return None, error


def odd_schedule(rng: np.random.Generator, dates: list[int]) -> Schedule:
    """A schedule no bond takes: the null date first or inside, two dates
    swapped, or a date repeated."""
    dates = list(dates)
    kind = int(rng.integers(0, 4))
    if kind == 0:
        return Schedule([Date(), *(date_of(d) for d in dates[1:])])
    k = int(rng.integers(1, len(dates)))
    if kind == 1:
        return Schedule([*(date_of(d) for d in dates[:k]), Date(), *(date_of(d) for d in dates[k:])])
    if kind == 2:
        dates[k - 1], dates[k] = dates[k], dates[k - 1]
    else:
        dates[k] = dates[k - 1]
    return Schedule([date_of(d) for d in dates])


class Refusals:
    """The planted book, its settlements, yields and prices."""

    def __init__(self, seed: int) -> None:
        rng = np.random.default_rng(seed)
        start = np.datetime64("2016-01-01") + rng.integers(0, 3000, N).astype("timedelta64[D]")
        end = start + (rng.integers(2, 12, N) * 365 + rng.integers(-40, 40, N)).astype("timedelta64[D]")
        generated = Schedules.generate(start, end, rng.choice([3, 6, 12], N), "TARGET")
        dates = [[d.serial_number for d in s.dates] for s in generated]
        rows = list(generated)
        odd = rng.random(N) < 0.04
        for i in np.flatnonzero(odd).tolist():
            rows[i] = odd_schedule(rng, dates[i])
        first = np.array([d[0] for d in dates]) - EPOCH_SERIAL
        last = np.array([d[-1] for d in dates]) - EPOCH_SERIAL
        # Issue dates anywhere from before the schedule to after its end,
        # exactly on its end for some, none for others.
        issue = first + rng.integers(-60, 1, N)
        late = rng.random(N) < 0.15
        issue[late] = (first + (last - first) * rng.random(N))[late].astype(np.int64)
        on_end = rng.random(N) < 0.03
        issue[on_end] = last[on_end]
        after = rng.random(N) < 0.02
        issue[after] = last[after] + rng.integers(1, 400, int(after.sum()))
        issue_days = issue.astype("datetime64[D]")
        issue_days[rng.random(N) < 0.1] = np.datetime64("NaT", "D")
        # Settlements in the bond's life, on its issue date and the day before.
        settle = first + ((last - first) * rng.random(N)).astype(np.int64)
        on_issue = rng.random(N) < 0.1
        settle[on_issue] = issue[on_issue] - rng.integers(0, 2, N)[on_issue]
        self.settlement = settle.astype("datetime64[D]")
        self.bonds = FixedRateBonds(
            rng.integers(0, 3, N),
            rng.choice([100.0, 1e6], N),
            Schedules(rows),
            rng.uniform(0.0, 0.08, N),
            DayCounter("30/360"),
            issue_dates=issue_days,
        )
        self.yields = rng.uniform(0.0, 0.09, N)
        bad = rng.random(N) < 0.06
        self.yields[bad] = rng.choice([np.nan, np.inf, -np.inf], int(bad.sum()))
        # The first bond that every question answers, for the options' tests.
        self.good = next(
            i
            for i in range(N)
            if per_bond(
                lambda: (
                    self.bonds[i].clean_price(0.03, as_date(self.settlement[i])),
                    self.bonds[i].bond_yield(100.0, as_date(self.settlement[i])),
                )
            )[1]
            is None
        )


@pytest.fixture(scope="module")
def book():
    return Refusals(20261219)


def check_reasons(failures, errors: dict[int, BaseException], n: int) -> None:
    got = {f.position: f for f in failures}
    assert sorted(got) == sorted(errors)
    for i, error in errors.items():
        assert (got[i].reason, type(got[i].error)) == (str(error), type(error)), i


@pytest.mark.parametrize("question", ["clean_price", "dirty_price"])
def test_prices_refuse_what_each_bond_refuses(book, question):
    bulk = getattr(ba, question + "s")
    got, failures = bulk(book.bonds, book.yields, book.settlement, failures=True, **QUOTE)
    errors, identical = {}, 0
    for i in range(N):
        want, error = per_bond(
            lambda: getattr(book.bonds[i], question)(float(book.yields[i]), as_date(book.settlement[i]), **QUOTE)
        )
        if error is not None:
            errors[i] = error
            assert np.isnan(got[i]), (i, got[i], error)
        else:
            identical += same(got[i], want)
    check_reasons(failures, errors, N)
    kinds = {type(e).__name__ + ": " + str(e).split(" ")[0] for e in errors.values()}
    assert {
        "ValueError: settlement_date",
        "ValueError: yield_rate",
        "ValueError: FixedRateBond.schedule",
        "ValueError: FixedRateBond.issue_date",
    } <= kinds, kinds
    assert identical == N - len(errors)


def test_accrued_amounts_refuse_what_each_bond_refuses(book):
    got, failures = ba.accrued_amounts(book.bonds, book.settlement, failures=True)
    errors = {}
    for i in range(N):
        want, error = per_bond(lambda: book.bonds[i].accrued_amount(as_date(book.settlement[i])))
        if error is not None:
            errors[i] = error
            assert np.isnan(got[i])
        else:
            assert same(got[i], want), i
    check_reasons(failures, errors, N)
    assert any(str(e).startswith("settlement_date") for e in errors.values())


def test_yields_refuse_what_each_bond_refuses(book):
    rng = np.random.default_rng(5)
    prices = rng.uniform(80.0, 120.0, N)
    prices[rng.random(N) < 0.05] = np.nan
    prices[rng.random(N) < 0.02] = np.inf
    # The per-bond solver is slow: the refusals and a sample of the rest.
    got, failures = ba.bond_yields(book.bonds, prices, book.settlement, failures=True, **QUOTE)
    failed = {f.position: f for f in failures}
    checked = 0
    for i in range(N):
        refused = not np.isfinite(prices[i]) or i in failed
        if not refused and i % 20:
            continue
        want, error = per_bond(lambda: book.bonds[i].bond_yield(float(prices[i]), as_date(book.settlement[i]), **QUOTE))
        if error is None:
            assert i not in failed and abs(got[i] - want) <= 1e-10, (i, failed.get(i))
        else:
            assert np.isnan(got[i]) and (failed[i].reason, type(failed[i].error)) == (str(error), type(error)), i
        checked += 1
    assert any(f.reason.startswith("clean_price must be finite") for f in failures) and checked > 300


def test_maturities_and_cashflows_refuse_what_each_bond_refuses(book):
    maturity, maturity_failures = ba.maturity_dates(book.bonds, failures=True)
    flows, flow_failures = ba.cashflows(book.bonds, failures=True)
    starts = np.searchsorted(flows.position, np.arange(N + 1))
    errors = {}
    for i in range(N):
        want, error = per_bond(lambda: book.bonds[i].cashflows())
        if error is not None:
            errors[i] = error
            assert np.isnat(maturity[i]) and starts[i] == starts[i + 1]
            continue
        rows = slice(starts[i], starts[i + 1])
        assert list(zip((flows.date[rows].astype(np.int64) + EPOCH_SERIAL).tolist(), flows.amount[rows].tolist())) == [
            (d.serial_number, a) for d, a in want
        ]
        assert int(maturity[i].astype(np.int64)) + EPOCH_SERIAL == book.bonds[i].maturity_date.serial_number
    check_reasons(flow_failures, errors, N)
    check_reasons(maturity_failures, errors, N)
    assert len(errors) > 0.04 * N


@pytest.mark.parametrize("settlement", ["2040-01-01", "2010-01-01"], ids=["matured", "before-issue"])
def test_a_yield_that_is_not_finite_is_refused_before_the_bond_is(book, settlement):
    """The per-bond question refuses the yield before it looks at the bond
    (its schedule, its issue date, its maturity)."""
    got, failures = ba.clean_prices(book.bonds, np.inf, np.datetime64(settlement), failures=True, **QUOTE)
    day = as_date(np.datetime64(settlement))
    errors = {i: per_bond(lambda: book.bonds[i].clean_price(np.inf, day, **QUOTE))[1] for i in range(N)}
    assert np.isnan(got).all() and all(e is not None for e in errors.values())
    check_reasons(failures, errors, N)


@pytest.mark.parametrize(
    "options, error",
    [
        (dict(frequency=5), ValueError),  # not a Frequency
        (dict(frequency=Frequency.Once), RuntimeError),  # QuantLib's: no compounded rate once
        (dict(frequency=Frequency.NoFrequency, compounding=Compounding.SimpleThenCompounded), RuntimeError),
    ],
)
def test_options_each_bond_refuses_raise_for_the_whole_call(book, options, error):
    quote = {**QUOTE, **options}
    i = book.good
    _, per_bond_error = per_bond(lambda: book.bonds[i].clean_price(0.03, as_date(book.settlement[i]), **quote))
    assert type(per_bond_error) is error
    with pytest.raises(error):
        ba.clean_prices(book.bonds, 0.03, book.settlement, **quote)


@pytest.mark.parametrize(
    "accuracy, error",
    [(0.0, ValueError), (-1e-8, ValueError), (np.inf, ValueError), (np.nan, ValueError), ("tight", TypeError)],
)
def test_an_accuracy_each_bond_refuses_raises_for_the_whole_call(book, accuracy, error):
    i = book.good
    settle = as_date(book.settlement[i])
    _, per_bond_error = per_bond(lambda: book.bonds[i].bond_yield(100.0, settle, accuracy=accuracy))
    assert type(per_bond_error) is error
    with pytest.raises(error):
        ba.bond_yields(book.bonds, 100.0, book.settlement, accuracy=accuracy)

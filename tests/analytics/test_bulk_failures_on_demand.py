"""A bulk call makes a bond's failure (its Failure, its exception and its
message) only when the caller asks for it: nothing with the defaults, and
with failures=True each one when it is read, the same one every time. What
the caller then sees is the per-bond question's refusal, and errors="raise"
raises the first one."""

from __future__ import annotations

import builtins
import pickle

import numpy as np
import pytest

from corvane.compounding import Compounding
from bonds_book import analytics as ba
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

N = 1200
QUOTE = dict(
    day_counter=DayCounter("Actual/365 (Fixed)"), compounding=Compounding.Compounded, frequency=Frequency.Annual
)
# What is planted in bond i: its kind is KINDS[i % len(KINDS)].
KINDS = [
    "ordinary",
    "matured",
    "settlement NaT",
    "issued after maturity",
    "settled before issue",
    "yield NaN",
    "face NaN",
    "coupon NaN",
    "ordinary",
]


def as_date(day: np.datetime64) -> Date:
    d = day.item()
    return Date(d.year, d.month, d.day)


class Mixed:
    """A book with every kind of failure planted, its settlements and yields."""

    def __init__(self) -> None:
        rng = np.random.default_rng(261)
        start = np.datetime64("2018-01-01", "D") + rng.integers(0, 1500, N).astype("timedelta64[D]")
        end = start + (rng.integers(2, 9, N) * 365).astype("timedelta64[D]")
        kind = np.array([KINDS[i % len(KINDS)] for i in range(N)])
        issue = start.copy()
        issue[kind == "issued after maturity"] = end[kind == "issued after maturity"] + np.timedelta64(30, "D")
        issue[kind == "settled before issue"] = start[kind == "settled before issue"] + np.timedelta64(400, "D")
        face = rng.uniform(100.0, 1e6, N)
        face[kind == "face NaN"] = np.nan
        coupons = rng.uniform(0.0, 0.08, N)
        coupons[kind == "coupon NaN"] = np.nan
        self.settlement = start + np.timedelta64(200, "D")
        self.settlement[kind == "matured"] = end[kind == "matured"] + np.timedelta64(10, "D")
        self.settlement[kind == "settlement NaT"] = np.datetime64("NaT", "D")
        self.yields = rng.uniform(0.0, 0.08, N)
        self.yields[kind == "yield NaN"] = np.nan
        self.kind = kind
        self.bonds = FixedRateBonds(
            np.full(N, 2),
            face,
            Schedules.generate(start, end, 6, "TARGET"),
            coupons,
            DayCounter("30/360"),
            issue_dates=issue,
        )


@pytest.fixture(scope="module")
def book():
    return Mixed()


CALLS = {
    "clean_prices": lambda b, **o: ba.clean_prices(b.bonds, b.yields, b.settlement, **QUOTE, **o),
    "accrued_amounts": lambda b, **o: ba.accrued_amounts(b.bonds, b.settlement, **o),
    "durations": lambda b, **o: ba.durations(b.bonds, b.yields, b.settlement, **QUOTE, **o),
    "maturity_dates": lambda b, **o: ba.maturity_dates(b.bonds, **o),
    "cashflows": lambda b, **o: ba.cashflows(b.bonds, **o),
}


@pytest.fixture
def made(monkeypatch):
    """Counts the failures and the exceptions the bulk calls make themselves."""
    counts = {"failures": 0, "exceptions": 0}
    failure = ba.Failure

    def counted_failure(*args):
        counts["failures"] += 1
        return failure(*args)

    def counted(base):
        class Counted(base):
            def __init__(self, *args):
                counts["exceptions"] += 1
                super().__init__(*args)

        Counted.__name__ = Counted.__qualname__ = base.__name__
        return Counted

    monkeypatch.setattr(ba, "Failure", counted_failure)
    for name in ("ValueError", "RuntimeError"):
        monkeypatch.setattr(ba, name, counted(getattr(builtins, name)), raising=False)
    return counts


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_the_defaults_make_no_failure(book, made, call):
    call(book)
    assert made == {"failures": 0, "exceptions": 0}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_a_failure_is_made_when_it_is_read_and_kept(book, made, call):
    _, failures = call(book, failures=True)
    assert len(failures) > N // 10 and made["failures"] == 0
    first, last = failures[0], failures[-1]
    assert made["failures"] == 2
    assert failures[0] is first and failures[len(failures) - 1] is last and made["failures"] == 2
    assert list(failures.positions) == sorted(f.position for f in failures)


def per_bond(bond, settlement: np.datetime64, rate: float) -> tuple[float, BaseException | None]:
    try:
        return bond.clean_price(rate, as_date(settlement), **QUOTE), None
    except Exception as error:  # the refusal compared
        return np.nan, error


def test_failures_are_the_per_bond_refusals_field_and_all(book):
    prices, failures = ba.clean_prices(book.bonds, book.yields, book.settlement, failures=True, **QUOTE)
    got = {f.position: f for f in failures}
    fields = {"issued after maturity": "issue_dates[{i}]", "settlement NaT": "settlement_dates[{i}]"}
    for i in range(N):
        kind = str(book.kind[i])
        if kind == "settlement NaT":
            reason, error_type = f"settlement_dates[{i}] is NaT", ValueError
        else:
            value, error = per_bond(book.bonds[i], book.settlement[i], float(book.yields[i]))
            if error is None and not np.isnan(value):
                assert i not in got and prices[i] == value, (i, kind)
                continue
            # A NaN the bond gives without a word: the bulk call says why.
            reason, error_type = (ba._NAN_REASON, ValueError) if error is None else (str(error), type(error))
        f = got.pop(i)
        assert np.isnan(prices[i]) and (f.reason, type(f.error), str(f.error)) == (reason, error_type, reason), i
        assert f.field == fields.get(kind, "clean_price").format(i=i), (i, kind)
    assert not got
    assert set(book.kind[failures.positions]) == set(KINDS) - {"ordinary"}
    copy = pickle.loads(pickle.dumps(failures))
    assert [(f.position, f.field, f.reason, type(f.error)) for f in copy] == [
        (f.position, f.field, f.reason, type(f.error)) for f in failures
    ]


@pytest.mark.parametrize("plant", [1, 2, 3, 4, 5, 6, 7], ids=KINDS[1:8])
def test_errors_raise_gives_the_first_failure(book, plant):
    """Bonds from `plant` on: the first failure is that bond's, raised with
    the class, text and field errors="nan" reports for it."""
    part = slice(plant, N)
    bonds = book.bonds[part]
    _, failures = ba.clean_prices(bonds, book.yields[part], book.settlement[part], failures=True, **QUOTE)
    first = failures[0]
    assert first.position == 0
    with pytest.raises(type(first.error)) as raised:
        ba.clean_prices(bonds, book.yields[part], book.settlement[part], errors="raise", **QUOTE)
    assert str(raised.value) == first.reason
    assert raised.value.__notes__[-1] == f"clean_prices: bond 0 failed at {first.field}"

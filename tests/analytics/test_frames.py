"""bonds_book.frame and bonds_book.cashflow_frame: each column the bulk call
that answers it, bit for bit, the failure column the reason of each bond's
first failure, the ids as the index, the refusals, and pandas left optional."""

from __future__ import annotations

import numpy as np
import pandas as pd
import pytest

import bonds_book
from bulk_helpers import small_bonds
from bulk_portfolios import make_book
from bonds_book import analytics as ba
from bonds_book.frames import ANSWERS
from corvane.cashflows.duration import Duration
from corvane.compounding import Compounding
from corvane.termstructures.curves import ZeroCurve
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from helpers import run_python

SETTLEMENT = Date(2026, 12, 18)


def bits(values) -> np.ndarray:
    return np.ascontiguousarray(values, dtype=np.float64).view(np.int64)


def curve() -> ZeroCurve:
    dates = np.array(["2030-01-01", "2040-01-01", "2120-01-01"], dtype="datetime64[D]")
    return ZeroCurve(
        Date(2014, 1, 1), dates, np.array([0.02, 0.03, 0.04]), DayCounter("Actual/365 (Fixed)"), Compounding.Continuous
    )


@pytest.fixture(scope="module")
def books():
    rng = np.random.default_rng(20270105)
    return [book for book in (make_book(rng, 300) for _ in range(5)) if len(book.bonds)]


def first_reasons(n: int, *found) -> list:
    """The reason of each bond's first failure over the calls, in order."""
    first = [None] * n
    for failures in found:
        for f in failures:
            first[f.position] = first[f.position] or f.reason
    return first


def test_every_column_at_yields_is_its_bulk_call_and_the_failure_its_first_reason(books):
    failed = 0
    for book in books:
        b, d, q = book.bonds, book.settlement, book.quote
        table = bonds_book.frame(
            b,
            d,
            answers=ANSWERS,
            yields=book.yields,
            curve=curve(),
            z_spreads=0.002,
            duration_kind=Duration.Macaulay,
            **q,
        )
        assert list(table.columns) == [*ANSWERS, "failure"]
        maturity, m = ba.maturity_dates(b, failures=True)
        accrued, a = ba.accrued_amounts(b, d, failures=True)
        clean, c = ba.clean_prices(b, book.yields, d, failures=True, **q)
        dirty, di = ba.dirty_prices(b, book.yields, d, failures=True, **q)
        duration, du = ba.durations(b, book.yields, d, kind=Duration.Macaulay, failures=True, **q)
        convexity, cx = ba.convexities(b, book.yields, d, failures=True, **q)
        bpv, bp = ba.basis_point_values(b, book.yields, d, failures=True, **q)
        on, o = ba.clean_prices_on_curve(b, curve(), d, z_spreads=0.002, failures=True, **q)
        don, do = ba.dirty_prices_on_curve(b, curve(), d, z_spreads=0.002, failures=True, **q)
        z, zs = ba.z_spreads(b, clean, curve(), d, failures=True, **q)
        days = table["maturity"].to_numpy().astype("datetime64[D]")
        assert np.array_equal(days.view(np.int64), maturity.view(np.int64))
        for name, wanted in [
            ("accrued", accrued),
            ("yield", book.yields),
            ("clean", clean),
            ("dirty", dirty),
            ("duration", duration),
            ("convexity", convexity),
            ("bpv", bpv),
            ("clean_on_curve", on),
            ("dirty_on_curve", don),
            ("z_spread", z),
        ]:
            assert np.array_equal(bits(table[name]), bits(wanted)), (book.label, name)
        wanted = first_reasons(len(b), m, a, c, di, du, cx, bp, o, do, zs)
        got = [None if pd.isna(r) else r for r in table["failure"]]
        assert got == wanted
        failed += sum(r is not None for r in wanted)
    assert failed > 0


def test_at_clean_prices_the_yield_is_found_and_the_risk_is_at_it(books):
    book = books[0]
    b, d, q = book.bonds, book.settlement, book.quote
    prices = np.nan_to_num(ba.clean_prices(b, book.yields, d, **q), nan=100.0) + 0.25
    table = bonds_book.frame(b, d, answers="clean,dirty,yield,bpv,z-spread", clean_prices=prices, curve=curve(), **q)
    assert list(table.columns) == ["clean", "dirty", "yield", "bpv", "z_spread", "failure"]
    found, y = ba.bond_yields(b, prices, d, failures=True, **q)
    accrued, a = ba.accrued_amounts(b, d, failures=True)
    bpv, bp = ba.basis_point_values(b, found, d, failures=True, **q)
    z, zs = ba.z_spreads(b, prices, curve(), d, failures=True, **q)
    assert np.array_equal(bits(table["clean"]), bits(prices))
    assert np.array_equal(bits(table["dirty"]), bits(prices + accrued))
    assert np.array_equal(bits(table["yield"]), bits(found))
    assert np.array_equal(bits(table["bpv"]), bits(bpv))
    assert np.array_equal(bits(table["z_spread"]), bits(z))
    assert [None if pd.isna(r) else r for r in table["failure"]] == first_reasons(len(b), a, y, bp, zs)


def test_a_bond_that_answers_all_has_no_failure_and_one_that_fails_has_its_reason():
    table = bonds_book.frame(small_bonds(), Date(2030, 3, 1), answers=["clean", "duration"], yields=0.04)
    assert table["failure"].dtype == "string"
    assert table["failure"].isna().tolist() == [False, True, True]
    assert table["failure"][0] == "non tradable at March 1st, 2030 (maturity being January 10th, 2030)"
    assert "failure" not in bonds_book.frame(small_bonds(), SETTLEMENT, answers="clean", yields=0.04, failures=False)


def test_a_quote_given_that_is_not_finite_is_the_bonds_failure():
    table = bonds_book.frame(small_bonds(), SETTLEMENT, answers="clean,dirty", clean_prices=[99.0, np.nan, np.inf])
    assert table["failure"].tolist()[1:] == [
        "clean_price must be finite, not nan",
        "clean_price must be finite, not inf",
    ]
    assert pd.isna(table["failure"][0]) and np.isnan(table["dirty"][1:]).all()
    table = bonds_book.frame(small_bonds(), SETTLEMENT, answers="yield", yields=[0.04, np.nan, 0.05])
    assert table["failure"].isna().tolist() == [True, False, True]
    assert table["failure"][1] == "yield_rate must be finite, not nan"


def test_ids_index_the_rows():
    table = bonds_book.frame(small_bonds(), SETTLEMENT, answers="clean", yields=0.04, ids=np.array(["A", "B", "C"]))
    assert table.index.name == "id" and table.index.tolist() == ["A", "B", "C"]
    assert table.loc["B", "clean"] == ba.clean_prices(small_bonds(), 0.04, SETTLEMENT)[1]
    plain = bonds_book.frame(small_bonds(), SETTLEMENT, answers="accrued")
    assert plain.index.name == "position" and plain.index.tolist() == [0, 1, 2]


@pytest.mark.parametrize(
    "ids, words",
    [
        (["A", "B", "A"], "ids must be unique: 'A' is the id of bonds 0 and 2"),
        ([7, 8, 8], "ids must be unique: 8 is the id of bonds 1 and 2"),
        ([1.0, np.nan, np.nan], "the id of bonds 1 and 2"),
        (["A", "B"], "ids must hold one id per bond (3), not 2"),
    ],
)
def test_ids_of_another_length_or_repeated_are_refused(ids, words):
    for call in (
        lambda: bonds_book.frame(small_bonds(), SETTLEMENT, answers="accrued", ids=ids),
        lambda: bonds_book.cashflow_frame(small_bonds(), ids=ids),
    ):
        with pytest.raises(ValueError) as raised:
            call()
        assert words in str(raised.value)


@pytest.mark.parametrize(
    "options, error, words",
    [
        ({"answers": "clean,price"}, ValueError, "unknown answer 'price': the answers are maturity, accrued"),
        ({"answers": ["clean", "yield", "clean"], "yields": 0.04}, ValueError, "answers asks 'clean' twice"),
        ({"answers": [1]}, TypeError, "answers must be names, not int"),
        ({"answers": "clean,bpv"}, ValueError, "the answers clean, bpv need yields or clean_prices"),
        ({"answers": "clean", "yields": 0.04, "clean_prices": 100.0}, ValueError, "not both"),
        ({"answers": "z_spread", "yields": 0.04}, ValueError, "the answers z_spread need a curve"),
        ({"answers": "clean", "yields": "0.04"}, TypeError, "yields must be a float"),
    ],
)
def test_refusals(options, error, words):
    with pytest.raises(error) as raised:
        bonds_book.frame(small_bonds(), SETTLEMENT, **options)
    assert words in str(raised.value)


def test_errors_raise_raises_the_first_failure():
    with pytest.raises(RuntimeError, match="non tradable at March 1st, 2030"):
        bonds_book.frame(small_bonds(), Date(2030, 3, 1), answers="duration", yields=0.04, errors="raise")


def test_cash_flows_as_a_long_frame(books):
    for book in books:
        flows, found = ba.cashflows(book.bonds, failures=True)
        got = bonds_book.cashflow_frame(book.bonds, failures=True)
        assert list(got.frame.columns) == ["position", "date", "amount"]
        assert np.array_equal(got.frame["position"].to_numpy(), flows.position)
        days = got.frame["date"].to_numpy().astype("datetime64[D]")
        assert np.array_equal(days.view(np.int64), flows.date.view(np.int64))
        assert np.array_equal(bits(got.frame["amount"]), bits(flows.amount))
        assert [(f.position, f.reason) for f in got.failures] == [(f.position, f.reason) for f in found]
    ids = np.array(["A", "B", "C"])
    table = bonds_book.cashflow_frame(small_bonds(), ids=ids)
    assert list(table.columns) == ["id", "date", "amount"]
    assert table["id"].tolist() == ids[ba.cashflows(small_bonds()).position].tolist()


def test_importing_bonds_book_imports_no_pandas_and_the_frames_name_the_extra_without_it():
    code = """
import sys
import bonds_book, bonds_book.frames, bonds_book.scenarios
assert 'pandas' not in sys.modules, 'pandas imported'
assert callable(bonds_book.frame) and 'pandas' not in sys.modules
sys.modules['pandas'] = None  # as where pandas is not installed
from corvane.time.date import Date
sys.path.insert(0, 'tests/support')
from bulk_helpers import small_bonds
for call in (lambda: bonds_book.frame(small_bonds(), Date(2026, 12, 18), yields=0.04),
             lambda: bonds_book.cashflow_frame(small_bonds())):
    try:
        call()
    except ImportError as error:
        print(error, error.name)
"""
    lines = run_python(code).stdout.splitlines()
    assert lines == ["bonds_book's frames need pandas: pip install 'corvane-bonds-book[frames]' pandas"] * 2


def test_a_missing_attribute_of_the_package_is_an_attribute_error():
    with pytest.raises(AttributeError, match="no attribute 'frames_of'"):
        bonds_book.frames_of  # noqa: B018

"""The questions a desk asks of a book (bonds_book.book_answers, through
price_table): checked against the bond-price formula on bonds whose periods
are whole years, against each bond asked in turn (the bulk calls' slow twin)
on a generated book in every way of quoting, and the answers that the quotes
cannot give refused."""

from __future__ import annotations

import numpy as np
import pytest

for needed in ("pyarrow", "pandas"):
    pytest.importorskip(needed, exc_type=ImportError)

import pyarrow as pa  # noqa: E402

from bonds_book import book_answers  # noqa: E402
from bonds_book import portfolio as portfolio_file  # noqa: E402
from bonds_book.book_answers import ANSWERS, Quotes  # noqa: E402
from corvane.compounding import Compounding  # noqa: E402
from corvane.termstructures.curves import ZeroCurve  # noqa: E402
from corvane.time.date import Date  # noqa: E402
from corvane.time.daycounter import DayCounter  # noqa: E402
from corvane.time.frequency import Frequency  # noqa: E402

SETTLEMENT = Date(2026, 12, 18)
THIRTY = DayCounter("30/360")
# Quoted on 30/360 with annual compounding, a bond paying once a year from
# the settlement date has its cash flows at whole years: the formula holds.
ANNUAL = dict(day_counter=THIRTY, compounding=Compounding.Compounded, frequency=Frequency.Annual)
COUPONS = np.array([0.0, 0.02, 0.045, 0.07])
YEARS = 5


def whole_year_bonds() -> pa.Table:
    n = len(COUPONS)
    return pa.table(
        {
            "settlement_days": pa.array([0] * n, pa.int32()),
            "face_amount": pa.array([100.0] * n),
            "coupon": pa.array(COUPONS),
            "effective_date": pa.array(np.full(n, np.datetime64("2026-12-18", "D")), pa.date32()),
            "termination_date": pa.array(np.full(n, np.datetime64(f"{2026 + YEARS}-12-18", "D")), pa.date32()),
            "tenor_months": pa.array([12] * n, pa.int32()),
        }
    )


def formula(coupon: float, y: float) -> dict[str, float]:
    """Price, modified duration and convexity of an annual bond of YEARS
    years at yield y, from the bond-price formula."""
    t = np.arange(1, YEARS + 1, dtype=float)
    flows = np.full(YEARS, 100.0 * coupon)
    flows[-1] += 100.0
    discount = (1 + y) ** -t
    price = float((flows * discount).sum())
    duration = float((t * flows * discount).sum() / price / (1 + y))
    convexity = float((t * (t + 1) * flows * discount).sum() / price / (1 + y) ** 2)
    return dict(price=price, duration=duration, convexity=convexity)


def price_table(table, *yields, **options):
    return portfolio_file.price_table(
        table,
        SETTLEMENT,
        yields,
        calendar="NullCalendar",
        convention=4,
        accrual_day_counter=THIRTY,
        **ANNUAL,
        **options,
    )


def test_flat_yields_answer_as_the_bond_price_formula():
    answers = ["clean", "dirty", "accrued", "duration", "convexity", "bpv"]
    result = price_table(whole_year_bonds(), 0.03, 0.06, answers=answers)
    assert result["error"].isna().all()
    assert (result["accrued"] == 0).all()  # settled on a coupon date
    for y in (0.03, 0.06):
        expected = [formula(c, y) for c in COUPONS]
        np.testing.assert_allclose(result[f"clean_{y:g}"], [e["price"] for e in expected], rtol=1e-13)
        np.testing.assert_allclose(result[f"dirty_{y:g}"], [e["price"] for e in expected], rtol=1e-13)
        np.testing.assert_allclose(result[f"duration_{y:g}"], [e["duration"] for e in expected], rtol=1e-12)
        np.testing.assert_allclose(result[f"convexity_{y:g}"], [e["convexity"] for e in expected], rtol=1e-12)
        # QuantLib's basis-point value: the duration's change of price for one
        # basis point, and half of a hundredth of the convexity's.
        bpv = [-e["duration"] * e["price"] * 1e-4 + 0.5 * e["convexity"] / 100 * e["price"] * 1e-8 for e in expected]
        np.testing.assert_allclose(result[f"bpv_{y:g}"], bpv, rtol=1e-12)


def test_a_price_column_gives_back_the_yield_it_was_priced_at():
    """The prices of the formula at each bond's own yield: the yield and the
    risk answers at it come back."""
    rates = np.array([0.01, 0.035, 0.05, 0.09])
    table = whole_year_bonds()
    table = table.append_column("Quoted", pa.array([formula(c, y)["price"] for c, y in zip(COUPONS, rates)]))
    result = price_table(table, price_column="quoted", answers=["yield", "clean", "dirty", "duration", "convexity"])
    assert list(result.columns) == ["clean", "dirty", "yield", "duration", "convexity", "error"]
    np.testing.assert_allclose(result["yield"], rates, atol=1e-9)
    np.testing.assert_array_equal(result["clean"], table.column("Quoted").to_numpy())
    np.testing.assert_allclose(result["dirty"], result["clean"], rtol=1e-9)
    expected = [formula(c, y) for c, y in zip(COUPONS, rates)]
    np.testing.assert_allclose(result["duration"], [e["duration"] for e in expected], rtol=1e-8)
    np.testing.assert_allclose(result["convexity"], [e["convexity"] for e in expected], rtol=1e-8)


def flat_curve(rate: float) -> ZeroCurve:
    dates = np.array([f"{2026 + k}-12-18" for k in range(1, YEARS + 1)], dtype="datetime64[D]")
    return ZeroCurve(SETTLEMENT, dates, np.full(YEARS, rate), THIRTY, Compounding.Compounded, Frequency.Annual)


def test_on_a_flat_curve_the_prices_are_the_formulas_and_the_z_spread_comes_back():
    """On a curve flat at 3 %, priced at 4 %: the curve prices are those of
    3 %, the yield of the curve price is 3 %, and the z-spread of the 4 %
    price is one percentage point."""
    table = whole_year_bonds().append_column("price", pa.array([formula(c, 0.04)["price"] for c in COUPONS]))
    on_curve = price_table(table, curve=flat_curve(0.03), answers=["clean", "dirty", "yield"])
    np.testing.assert_allclose(on_curve["clean"], [formula(c, 0.03)["price"] for c in COUPONS], rtol=1e-12)
    np.testing.assert_allclose(on_curve["yield"], 0.03, atol=1e-9)
    spread = price_table(table, curve=flat_curve(0.03), price_column="price", answers=list(ANSWERS))
    np.testing.assert_allclose(spread["z_spread"], 0.01, atol=1e-8)
    np.testing.assert_allclose(spread["yield"], 0.04, atol=1e-9)  # from the price, not the curve
    np.testing.assert_allclose(spread["clean"], on_curve["clean"], rtol=0)


def generated_book(n: int = 1_500):
    table = portfolio_file.generate_portfolio(n, seed=8, max_coupons=3)
    bonds = portfolio_file.bonds_from_table(table)
    return bonds


def curve() -> ZeroCurve:
    dates = np.array(["2031-06-30", "2035-06-30", "2045-06-30"], dtype="datetime64[D]")
    return ZeroCurve(Date(2030, 6, 30), dates, [0.021, 0.03, 0.036])


@pytest.mark.parametrize("quoting", ["flat yields", "prices", "curve", "prices and curve"])
def test_the_bulk_answers_are_each_bonds_bit_for_bit(quoting):
    """Settled in 2030, some bonds have matured; a price of 150 or 60 fails
    some yields. Every answer equals the bond's own, bit for bit (the
    z-spread within the solver's accuracy), and so do the reasons."""
    bonds = generated_book()
    n = len(bonds)
    prices = np.where(np.arange(n) % 50 == 0, 150.0, np.linspace(60.0, 125.0, n))
    quotes = {
        "flat yields": Quotes(yields=(0.025, 0.07)),
        "prices": Quotes(prices=prices),
        "curve": Quotes(curve=curve()),
        "prices and curve": Quotes(prices=prices, curve=curve()),
    }[quoting]
    quotes = Quotes(quotes.yields, quotes.prices, quotes.curve, dict(portfolio_file.YIELD_QUOTE))
    both = quotes.prices is not None and quotes.curve is not None
    answers = [a for a in ANSWERS if not (a == "yield" and quotes.flat) and not (a == "z-spread" and not both)]
    settlement = Date(2030, 6, 30)
    bulk, bulk_failed = book_answers.answer_bonds(bonds, settlement, answers, quotes)
    walk, walk_failed = book_answers.walk_bonds(bonds, settlement, answers, quotes)
    assert list(bulk) == list(walk) == book_answers.answer_names(answers, quotes)
    assert bulk_failed == walk_failed
    for name in bulk:
        if name == "z_spread":
            np.testing.assert_allclose(bulk[name], walk[name], atol=1e-9)
        else:
            same = (bulk[name].view(np.int64) == walk[name].view(np.int64)).sum()
            assert same == n, f"{name}: {same} of {n} bit-identical"
    matured = np.isnan(bulk[next(name for name in bulk if name != "accrued")])
    assert 0 < matured.sum() < n and np.isfinite(bulk["accrued"]).sum() > n - len(bulk_failed) - 1


@pytest.mark.parametrize(
    "answers, quotes, message",
    [
        (["clean", "Sharpe"], Quotes(yields=(0.04,)), "unknown answer(s) 'Sharpe'"),
        (["clean", "CLEAN"], Quotes(yields=(0.04,)), "repeat one"),
        (["yield"], Quotes(yields=(0.04,)), "the yield is an answer only from a price per bond or a curve"),
        (["z-spread"], Quotes(curve=flat_curve(0.03)), "the z-spread needs both a price per bond and a curve"),
        (["clean"], Quotes(yields=(0.04,), curve=flat_curve(0.03)), "flat yields are not asked with"),
        (["clean"], Quotes(yields=(0.04, 0.040)), "the yields 0.04, 0.04 repeat one"),
        ([], Quotes(yields=(0.04,)), "no answer asked"),
    ],
)
def test_answers_the_quotes_cannot_give_are_refused(answers, quotes, message):
    with pytest.raises(ValueError) as refused:
        book_answers.answer_names(answers, quotes)
    assert message in str(refused.value)


def test_answer_names_in_any_case_and_with_underscores_are_the_same():
    quotes = Quotes(prices=np.empty(0), curve=flat_curve(0.03))
    assert book_answers.answer_names(["Z_Spread", "BPV", "Accrued"], quotes) == ["accrued", "bpv", "z_spread"]

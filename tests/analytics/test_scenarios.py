"""The questions of bonds_book.scenarios at K quotes or on K curves against
K separate bulk calls: the same bits and the same failures, scenario by
scenario, on generated books; the prices against the bond-price formula;
the shapes they broadcast and those they refuse; one reading of the book."""

from __future__ import annotations

import numpy as np
import pytest

from bulk_helpers import small_bonds
from bulk_portfolios import make_book
from bonds_book import analytics as ba
from bonds_book import scenarios
from corvane.compounding import Compounding
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.termstructures.curves import DiscountCurve, ZeroCurve
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

K = 4


def bits(values: np.ndarray) -> np.ndarray:
    return np.ascontiguousarray(values, dtype=np.float64).view(np.int64)


def reasons(failures) -> list[tuple[int, str, str, type]]:
    return [(f.position, f.field, f.reason, type(f.error)) for f in failures]


@pytest.fixture(scope="module")
def books():
    rng = np.random.default_rng(20270104)
    return [make_book(rng, 300) for _ in range(6)]


def zero_curve(reference: Date, shift: float = 0.0) -> ZeroCurve:
    dates = np.array(["2030-01-01", "2040-01-01", "2060-01-01", "2120-01-01"], dtype="datetime64[D]")
    rates = np.array([0.02, 0.03, 0.035, 0.04]) + shift
    return ZeroCurve(reference, dates, rates, DayCounter("Actual/365 (Fixed)"), Compounding.Continuous)


# The yield questions: (name, the quote argument's rows around the book's yields).
AT_YIELDS = ["clean_prices", "dirty_prices", "durations", "convexities", "basis_point_values"]


def quote_rows(base: np.ndarray, shape: str) -> np.ndarray:
    shifts = np.linspace(-0.02, 0.03, K)[:, None]
    if shape == "(K, 1)":
        return 0.04 + shifts
    return base[None, :] + shifts * np.linspace(0.5, 1.5, len(base))[None, :]


@pytest.mark.parametrize("shape", ["(K, 1)", "(K, N)"])
@pytest.mark.parametrize("name", AT_YIELDS + ["bond_yields"])
def test_each_scenario_is_the_bulk_call_of_its_row_bit_for_bit(books, name, shape):
    """On generated books with failures of every kind, row k and the
    failures of scenario k are the separate call's; every bit is counted."""
    compared = identical = failed = 0
    for book in books:
        if name == "bond_yields":
            prices = ba.clean_prices(book.bonds, book.yields, book.settlement, **book.quote)
            rows = np.nan_to_num(prices, nan=100.0)[None, :] + np.linspace(-3, 3, K)[:, None]
            rows = 100.0 + np.linspace(-3, 3, K)[:, None] if shape == "(K, 1)" else rows
        else:
            rows = quote_rows(book.yields, shape)
        got = getattr(scenarios, name)(book.bonds, rows, book.settlement, failures=True, **book.quote)
        assert got.values.shape == (K, len(book.bonds)) and len(got.failures) == K
        for k in range(K):
            row = rows[k, 0] if shape == "(K, 1)" else rows[k]
            values, found = getattr(ba, name)(book.bonds, row, book.settlement, failures=True, **book.quote)
            compared += values.size
            identical += int((bits(got.values[k]) == bits(values)).sum())
            assert reasons(got.failures[k]) == reasons(found), (book.label, k)
            failed += len(found)
    assert identical == compared
    assert failed > 0  # failures were compared too


@pytest.mark.parametrize("dirty", [False, True])
def test_prices_on_k_parallel_spreads_and_on_k_curves_are_the_bulk_calls(books, dirty):
    function = "dirty_prices_on_curve" if dirty else "clean_prices_on_curve"
    spreads = np.array([[-0.01], [0.0], [0.004], [0.02]])
    for book in books[:3]:
        reference = Date(2014, 1, 1)
        curves = [zero_curve(reference, s) for s in (0.0, 0.01)]
        curves.append(
            DiscountCurve(
                reference, np.array(["2090-01-01"], dtype="datetime64[D]"), np.array([0.2]), DayCounter("Actual/360")
            )
        )
        per_bond = spreads * np.linspace(0.2, 1.0, len(book.bonds))
        cases = [(spreads, curves[0]), (per_bond, curves[0]), (0.001, curves), (spreads[:3], curves)]
        for z, curve in cases:
            got = getattr(scenarios, function)(book.bonds, curve, book.settlement, z_spreads=z, failures=True)
            count = len(curve) if isinstance(curve, list) else len(z)
            assert got.values.shape == (count, len(book.bonds))
            for k in range(count):
                on = curve[k] if isinstance(curve, list) else curve
                row = z if np.ndim(z) == 0 else (z[k, 0] if z.shape[1] == 1 else z[k])
                values, found = getattr(ba, function)(book.bonds, on, book.settlement, z_spreads=row, failures=True)
                assert np.array_equal(bits(got.values[k]), bits(values))
                assert reasons(got.failures[k]) == reasons(found)


def test_z_spreads_at_k_prices_are_the_bulk_calls(books):
    book = books[0]
    curve = zero_curve(Date(2014, 1, 1))
    clean = np.nan_to_num(ba.clean_prices_on_curve(book.bonds, curve, book.settlement), nan=100.0)
    rows = clean[None, :] + np.array([[-2.0], [0.0], [1.5]])
    got = scenarios.z_spreads(book.bonds, rows, curve, book.settlement)
    for k in range(3):
        assert np.array_equal(bits(got[k]), bits(ba.z_spreads(book.bonds, rows[k], curve, book.settlement)))


def formula_price(coupon: float, years: int, rate: float) -> float:
    """A bond on a coupon date with `years` annual coupons left, per 100."""
    flows = sum(100 * coupon / (1 + rate) ** t for t in range(1, years + 1))
    return flows + 100 / (1 + rate) ** years


def test_prices_at_k_parallel_shifts_are_the_bond_price_formula():
    schedules = Schedules.generate(
        np.array(["2020-06-15", "2020-06-15"], dtype="datetime64[D]"),
        np.array(["2030-06-15", "2027-06-15"], dtype="datetime64[D]"),
        np.array([12, 12]),
        "NullCalendar",
    )
    thirty = DayCounter("30/360")
    bonds = FixedRateBonds(np.array([0, 0]), np.array([100.0, 100.0]), schedules, np.array([0.05, 0.03]), thirty)
    shifts = np.array([[-0.01], [0.0], [0.01], [0.025]])
    prices = scenarios.clean_prices(
        bonds, 0.04 + shifts, Date(2025, 6, 15), day_counter=thirty, frequency=Frequency.Annual
    )
    wanted = [[formula_price(0.05, 5, 0.04 + s), formula_price(0.03, 2, 0.04 + s)] for s in shifts[:, 0]]
    np.testing.assert_allclose(prices, wanted, rtol=1e-13)


@pytest.mark.parametrize(
    "quotes, shape",
    [
        (0.04, (1, 3)),
        ([0.03, 0.04, 0.05], (1, 3)),
        (np.array([[0.03], [0.05]]), (2, 3)),
        ([[0.03, 0.04, 0.05]], (1, 3)),
        (np.zeros((0, 1)), (0, 3)),
        (np.zeros((0, 3)), (0, 3)),
        (np.array([[1], [0]], dtype=np.int8), (2, 3)),
    ],
)
def test_quotes_broadcast_against_the_book(quotes, shape):
    got = scenarios.clean_prices(small_bonds(), quotes, Date(2026, 12, 18))
    assert got.shape == shape and got.dtype == np.float64


def test_an_empty_book_gives_k_empty_rows():
    assert scenarios.durations(small_bonds()[:0], np.array([[0.03], [0.04]]), Date(2026, 12, 18)).shape == (2, 0)


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda b, d: scenarios.clean_prices(b, np.zeros((2, 2)), d), ValueError, "(K, 1) or (K, 3), not shape (2, 2)"),
        (lambda b, d: scenarios.clean_prices(b, np.zeros((2, 1, 3)), d), ValueError, "not shape (2, 1, 3)"),
        (lambda b, d: scenarios.clean_prices(b, np.zeros((3, 2)), d), ValueError, "one row per scenario"),
        (
            lambda b, d: scenarios.clean_prices_on_curve(b, [zero_curve(d)] * 3, d, z_spreads=np.zeros((2, 1))),
            ValueError,
            "the scenarios do not broadcast: z_spreads 2, curves 3",
        ),
        (lambda b, d: scenarios.clean_prices(list(b), np.zeros((2, 1)), d), TypeError, "must be a FixedRateBonds"),
        (lambda b, d: scenarios.clean_prices(b, np.array([["0.04"], ["x"]]), d), TypeError, "yields must be a float"),
        (lambda b, d: scenarios.clean_prices(b, np.zeros((2, 1)), d, frequency=5), ValueError, "frequency must be"),
    ],
)
def test_refusals(call, error, words):
    with pytest.raises(error, match=None) as raised:
        call(small_bonds(), Date(2026, 12, 18))
    assert words in str(raised.value)


def test_a_masked_row_is_refused_naming_its_scenario():
    quotes = np.ma.masked_array(np.full((3, 3), 0.04), mask=np.zeros((3, 3), dtype=bool))
    quotes.mask[2, 1] = True
    with pytest.raises(ValueError, match=r"yields\[1\] is masked") as raised:
        scenarios.clean_prices(small_bonds(), quotes, Date(2026, 12, 18))
    assert "clean_prices: in scenario 2" in raised.value.__notes__


def test_errors_raise_raises_the_first_failure_of_the_first_failing_scenario():
    # Bond 0 matures 2030-01-10: the settlement of scenario... none: the yields fail.
    quotes = np.array([[0.03, 0.04, 0.05], [0.03, np.inf, 0.05], [np.nan, 0.04, 0.05]])
    with pytest.raises(ValueError, match="yield_rate must be finite, not inf") as raised:
        scenarios.clean_prices(small_bonds(), quotes, Date(2026, 12, 18), errors="raise")
    assert raised.value.__notes__ == ["clean_prices: bond 1 failed at clean_price", "clean_prices: in scenario 1"]


def test_failed_marks_every_failure_of_every_scenario():
    quotes = np.array([[0.03, 0.04, np.nan], [np.inf, 0.04, 0.05]])
    got = scenarios.convexities(small_bonds(), quotes, Date(2026, 12, 18), failures=True)
    assert got.failed().tolist() == [[False, False, True], [True, False, False]]
    assert np.isnan(got.values[got.failed()]).all() and not np.isnan(got.values[~got.failed()]).any()


def test_progress_counts_the_bonds_of_every_scenario():
    seen = []
    scenarios.clean_prices(
        small_bonds(), np.zeros((5, 1)), Date(2026, 12, 18), progress=lambda d, t: seen.append((d, t))
    )
    assert seen and all(total == 15 for _, total in seen)
    assert [done for done, _ in seen] == sorted(done for done, _ in seen)
    assert seen[-1] == (15, 15)


def test_the_book_is_read_once_and_every_scenario_answers_for_that_state(monkeypatch):
    """The collection re-initialised during the first scenario: every
    scenario still answers for the state read at the start."""
    bonds = small_bonds()
    settlement = Date(2026, 12, 18)
    before = ba.clean_prices(bonds, 0.04, settlement)
    other = small_bonds()
    reads = []
    real = ba._read_fields
    monkeypatch.setattr(ba, "_read_fields", lambda b: reads.append(b) or real(b))

    def change(done: int, total: int) -> None:
        bonds.__init__(
            other.settlement_days, other.face_amounts, other.schedules, other.coupons * 3, DayCounter("30/360")
        )

    got = scenarios.clean_prices(bonds, np.full((3, 1), 0.04), settlement, progress=change)
    assert reads == [bonds]
    assert all(np.array_equal(bits(row), bits(before)) for row in got)
    assert not np.array_equal(ba.clean_prices(bonds, 0.04, settlement), before)  # the change was made

"""The bulk risk answers of bonds_analytics against the per-bond questions.

Durations, convexities and basis-point values are QuantLib's arithmetic on
the cash flows, so on generated books (every day counter, calendar,
compounding, several frequencies, settlements on and around payment dates)
each must be bit-identical to what the bond itself answers, failures
included.
"""

from __future__ import annotations

import numpy as np
import pytest

from bulk_helpers import as_date, per_bond, small_bonds
from bulk_portfolios import make_book, same
from corvane.cashflows.duration import Duration
from corvane.compounding import Compounding
from bonds_book import _kernel as _bonds_kernel, analytics as ba
from corvane.time.date import Date

BOOKS, BONDS_PER_BOOK = 40, 500


def kernel_answered(book, measure: int) -> int:
    """How many bonds the kernel answered itself (or refused as QuantLib
    does, matured), not through the per-bond fallback."""
    n = len(book.bonds)
    kernel_book = ba._book(book.bonds)
    quote = ba._quote(**book.quote)
    kind = kernel_book.accrual_day_counter if quote.day_counter is None else quote.kind
    status = np.zeros(n, dtype=np.uint8)
    _bonds_kernel.yield_risk(
        kernel_book.arrays,
        ba._kernel_serials(ba._settlement_serials(book.settlement, n)),
        book.yields,
        kind,
        quote.compounding,
        quote.frequency,
        measure,
        np.empty(n),
        status,
        1,
        None,
    )
    return int(np.isin(status, (0, 3)).sum())


@pytest.fixture(scope="module")
def books():
    rng = np.random.default_rng(20261219)
    return [make_book(rng, BONDS_PER_BOOK) for _ in range(BOOKS)]


QUESTIONS = [
    ("durations", "duration", {"kind": Duration.Modified}),
    ("durations", "duration", {"kind": Duration.Macaulay}),
    ("durations", "duration", {"kind": Duration.Simple}),
    ("convexities", "convexity", {}),
    ("basis_point_values", "basis_point_value", {}),
]


@pytest.mark.parametrize("function, question, options", QUESTIONS, ids=lambda v: str(v))
def test_risk_at_a_yield_is_bit_identical(books, function, question, options):
    compared = identical = failed_alike = by_kernel = 0
    mismatches = []
    measure = {"convexity": 3, "basis_point_value": 4}.get(question) or int(options.get("kind", 2))
    for book in books:
        by_kernel += kernel_answered(book, measure)
        bonds, quote = book.bonds, book.quote
        got, failures = getattr(ba, function)(bonds, book.yields, book.settlement, failures=True, **options, **quote)
        failed = dict(zip(failures.positions.tolist(), failures))
        for i in range(len(bonds)):
            want, error = per_bond(
                bonds[i], question, float(book.yields[i]), as_date(book.settlement[i]), **options, **quote
            )
            compared += 1
            if same(got[i], want):
                identical += 1
            else:
                mismatches.append((book.label, i, got[i], want))
            if error is None:
                assert i not in failed or np.isnan(want), (book.label, i, failed.get(i))
            else:
                assert failed[i].reason == str(error) and type(failed[i].error) is type(error)
                failed_alike += 1
    print(
        f"\n{function} {options}: {identical} of {compared} bit-identical ({failed_alike} failures alike); "
        f"the kernel answered {by_kernel} itself"
    )
    assert not mismatches, mismatches[:5]
    if options.get("kind") != Duration.Macaulay:  # Macaulay needs Compounded: most books ask the bond
        assert by_kernel > 0.95 * compared


@pytest.fixture
def small():
    return small_bonds()


def test_risk_failures_carry_the_per_bond_reasons(small):
    # Before the third bond's issue, after the first one's maturity, NaN yield.
    settle = np.array(["2030-02-01", "2024-06-01", "2024-06-01"], dtype="datetime64[D]")
    yields = np.array([0.03, np.nan, 0.03])
    for function, question in [
        ("durations", "duration"),
        ("convexities", "convexity"),
        ("basis_point_values", "basis_point_value"),
    ]:
        out, failures = getattr(ba, function)(small, yields, settle, failures=True)
        assert np.isnan(out).all() and failures.positions.tolist() == [0, 1, 2]
        for failure in failures:
            i = failure.position
            want, error = per_bond(small[i], question, float(yields[i]), as_date(settle[i]))
            if error is None:
                # A matured bond's value of a basis point is NaN without a
                # word (QuantLib divides by its zero notional): the bulk
                # answer says why.
                assert question == "basis_point_value" and i == 0 and np.isnan(want)
                assert failure.reason.startswith("non tradable at")
                continue
            assert failure.reason == str(error) and type(failure.error) is type(error), (function, failure)
    with pytest.raises(ValueError, match="before the bond's issue date") as caught:
        ba.durations(small, 0.03, np.datetime64("2024-06-01"), errors="raise")
    assert any("durations: bond 2" in note for note in caught.value.__notes__)


def test_macaulay_needs_a_compounded_rate(small):
    out, failures = ba.durations(small, 0.03, Date(2026, 1, 5), kind=Duration.Macaulay, compounding=0, failures=True)
    assert np.isnan(out).all() and {f.reason for f in failures} == {
        str(per_bond(small[0], "duration", 0.03, Date(2026, 1, 5), kind=Duration.Macaulay, compounding=0)[1])
    }


def test_risk_against_finite_differences_of_the_bulk_prices(small):
    # Independent of QuantLib's formulas: the derivatives of the bulk dirty price.
    settle, y, h = Date(2026, 1, 5), 0.041, 1e-5
    price = ba.dirty_prices(
        small, y, settle, compounding=Compounding.Continuous
    )  # continuous: duration is -P'/P exactly
    up = ba.dirty_prices(small, y + h, settle, compounding=Compounding.Continuous)
    down = ba.dirty_prices(small, y - h, settle, compounding=Compounding.Continuous)
    np.testing.assert_allclose(
        ba.durations(small, y, settle, compounding=Compounding.Continuous), -(up - down) / (2 * h) / price, rtol=1e-7
    )
    np.testing.assert_allclose(
        ba.convexities(small, y, settle, compounding=Compounding.Continuous),
        (up - 2 * price + down) / h**2 / price,
        rtol=1e-4,
    )
    # QuantLib's value of a basis point: the first-order change and a
    # hundredth of the second-order one, from the differences of the price.
    first, second = (up - down) / (2 * h), (up - 2 * price + down) / h**2
    np.testing.assert_allclose(
        ba.basis_point_values(small, y, settle, compounding=Compounding.Continuous),
        first * 1e-4 + 0.5 * second / 100 * 1e-8,
        rtol=1e-7,
    )


@pytest.mark.parametrize("threads", [1, 3, None])
def test_threads_and_broadcasting_give_the_same_answers(books, threads):
    book = books[0]
    one = ba.convexities(book.bonds, book.yields, book.settlement, threads=1, **book.quote)
    got = ba.convexities(book.bonds, book.yields, book.settlement, threads=threads, **book.quote)
    assert np.array_equal(one, got, equal_nan=True)
    scalar = ba.basis_point_values(book.bonds, 0.04, book.settlement[0], threads=threads)
    each = ba.basis_point_values(
        book.bonds, np.full(len(book.bonds), 0.04), np.full(len(book.bonds), book.settlement[0]), threads=threads
    )
    assert np.array_equal(scalar, each, equal_nan=True)


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda b: ba.durations(b, 0.03, Date(2026, 1, 1), kind=3), ValueError, "kind must be in"),
        (lambda b: ba.durations(b, 0.03, Date(2026, 1, 1), kind=1.0), TypeError, "kind must be an int"),
        (lambda b: ba.convexities(b, [0.03, 0.04], Date(2026, 1, 1)), ValueError, "yields must be a scalar"),
        (lambda b: ba.basis_point_values(b, 0.03, Date(2026, 1, 1), threads=0), ValueError, "threads must be"),
    ],
)
def test_bad_risk_arguments_are_named(small, call, error, text):
    with pytest.raises(error, match=text):
        call(small)


def test_the_readme_frame_runs_and_holds_the_per_bond_answers():
    import pathlib
    import re

    root = next(p for p in pathlib.Path(__file__).resolve().parents if (p / "docs" / "guide.md").is_file())
    text = (root / "docs" / "guide.md").read_text()
    example = re.search(r"```python\n(.*?)```", text[text.index("## The book's risk in one call") :], re.S).group(1)
    namespace: dict = {}
    exec(compile(example, "readme_bulk_risk_example", "exec"), namespace)
    frame, bonds, curve = namespace["frame"], namespace["bonds"], namespace["curve"]
    settlement, y = namespace["settlement"], namespace["y"]
    assert list(frame.columns) == ["clean", "duration", "convexity", "bpv", "clean_on_curve", "z_spread", "failure"]
    assert list(frame.index) == ["XS01", "XS02", "XS03"] and frame.failure.isna().all()
    for i in range(len(bonds)):
        bond, row = bonds[i], frame.iloc[i]
        assert row.clean == bond.clean_price(y, settlement)
        assert row.duration == bond.duration(y, settlement)
        assert row.bpv == bond.basis_point_value(y, settlement)
        assert row.clean_on_curve == bond.clean_price_on_curve(curve, settlement)
        assert row.z_spread == bond.z_spread(row.clean, curve, settlement)
    assert round(namespace["book_bpv"], 2) == -1199.04


def test_the_readme_example_runs_and_says_what_it_gives():
    import pathlib
    import re

    root = next(p for p in pathlib.Path(__file__).resolve().parents if (p / "README.md").is_file())
    text = (root / "README.md").read_text()
    example = re.search(r"```python\n(.*?)```", text[text.index("## An example") :], re.S).group(1)
    namespace: dict = {}
    exec(compile(example, "readme_example", "exec"), namespace)
    bonds, settlement = namespace["bonds"], namespace["settlement"]
    clean = ba.clean_prices(bonds, 0.04, settlement)
    assert namespace["bond"].clean_price(0.04, settlement) == 100.26765352662783
    assert clean.tolist() == [bonds[i].clean_price(0.04, settlement) for i in range(len(bonds))]
    assert np.round(clean, 4).tolist() == [102.8335, 100.2677, 97.6998]
    assert np.round(ba.durations(bonds, 0.04, settlement), 4).tolist() == [2.6959, 6.7247, 2.3346]

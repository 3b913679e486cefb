"""Bulk prices on curves and z-spreads against the per-bond questions.

The kernel reads a curve's nodes and interpolates as QuantLib does (linear
on continuous zero rates, log-linear on discount factors, a z-spread added
in the quoted compounding), so prices on a curve must be bit-identical to
the bond's own; z-spreads come from QuantLib's solver on the same objective.
"""

from __future__ import annotations

import numpy as np
import pytest

from bulk_helpers import as_date, per_bond, small_bonds
from bulk_portfolios import make_book, same
from corvane.compounding import Compounding
from bonds_book import _kernel as _bonds_kernel, analytics as ba
from corvane.termstructures.curves import DiscountCurve, ZeroCurve
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

BOOKS, BONDS_PER_BOOK = 24, 400
NODES = np.array(
    ["2015-01-01", "2016-03-01", "2019-07-15", "2025-01-01", "2032-06-30", "2050-01-01", "2080-01-01"],
    dtype="datetime64[D]",
)


def kernel_answered(book, curve, spreads, quote) -> int:
    """How many bonds the kernel priced itself, not through the fallback."""
    n = len(book.bonds)
    q = ba._quote(
        **{"day_counter": None, "compounding": Compounding.Compounded, "frequency": Frequency.Annual, **quote}
    )
    status = np.zeros(n, dtype=np.uint8)
    _bonds_kernel.curve_prices(
        ba._book(book.bonds).arrays,
        ba._curve_tuple(curve),
        ba._kernel_serials(ba._settlement_serials(book.settlement, n)),
        spreads,
        True,
        q.compounding,
        q.frequency,
        0,
        np.empty(n),
        status,
        1,
        None,
    )
    return int((status == 0).sum())


def curves():
    rates = np.array([0.011, 0.014, 0.019, 0.025, 0.031, 0.036, 0.038])
    reference = Date(2014, 6, 2)
    discounts = np.exp(-rates * (NODES - np.datetime64("2014-06-02")).astype(float) / 365.0)
    return [
        ZeroCurve(reference, NODES, rates, DayCounter("Actual/365 (Fixed)"), Compounding.Continuous),
        ZeroCurve(reference, NODES, rates, DayCounter("30/360"), Compounding.Compounded, Frequency.Semiannual),
        ZeroCurve(reference, NODES, rates, DayCounter("Actual/Actual (ISDA)"), Compounding.Simple),
        ZeroCurve(
            Date(2015, 1, 1),
            NODES,
            rates,
            DayCounter("Actual/360"),
            Compounding.SimpleThenCompounded,
            Frequency.Quarterly,
        ),
        DiscountCurve(reference, NODES, discounts, DayCounter("Actual/365 (Fixed)")),
        DiscountCurve(reference, NODES, discounts, DayCounter("Actual/Actual (ISDA)")),
    ]


SPREAD_QUOTES = [
    {},
    {"compounding": Compounding.Continuous},
    {"compounding": Compounding.Simple},
    {"compounding": Compounding.Compounded, "frequency": Frequency.Quarterly},
    {"compounding": Compounding.CompoundedThenSimple, "frequency": Frequency.Semiannual},
]


@pytest.fixture(scope="module")
def books():
    rng = np.random.default_rng(20261220)
    return [make_book(rng, BONDS_PER_BOOK) for _ in range(BOOKS)]


@pytest.mark.parametrize("dirty", [False, True])
def test_prices_on_curves_are_bit_identical(books, dirty):
    function, question = (
        ("dirty_prices_on_curve", "dirty_price_on_curve")
        if dirty
        else ("clean_prices_on_curve", "clean_price_on_curve")
    )
    rng = np.random.default_rng(5)
    compared = identical = answered = by_kernel = 0
    mismatches = []
    for k, book in enumerate(books):
        curve = curves()[k % 6]
        quote = SPREAD_QUOTES[k % len(SPREAD_QUOTES)]
        n = len(book.bonds)
        spreads = np.where(rng.random(n) < 0.2, 0.0, rng.uniform(-0.01, 0.03, n))
        got, failures = getattr(ba, function)(
            book.bonds, curve, book.settlement, z_spreads=spreads, failures=True, **quote
        )
        failed = dict(zip(failures.positions.tolist(), failures))
        by_kernel += kernel_answered(book, curve, spreads, quote)
        for i in range(n):
            want, error = per_bond(
                book.bonds[i], question, curve, as_date(book.settlement[i]), z_spread=float(spreads[i]), **quote
            )
            compared += 1
            if same(got[i], want):
                identical += 1
            else:
                mismatches.append((book.label, k, i, got[i], want))
            if error is not None:
                assert failed[i].reason == str(error) and type(failed[i].error) is type(error)
            else:
                answered += 1
    print(
        f"\n{function}: {identical} of {compared} bit-identical, {answered} answered, {by_kernel} by the kernel itself"
    )
    assert not mismatches, mismatches[:5]
    assert answered > 0.6 * compared and by_kernel > 0.95 * answered


def test_z_spreads_agree_with_the_bonds_and_reprice(books):
    compared = identical = 0
    worst = 0.0
    for k, book in enumerate(books[::2]):
        curve = curves()[k % 6]
        quote = SPREAD_QUOTES[k % len(SPREAD_QUOTES)]
        clean = ba.clean_prices(book.bonds, book.yields, book.settlement)
        found = ba.z_spreads(book.bonds, clean, curve, book.settlement, **quote)
        for i in range(0, len(book.bonds), 7):
            if np.isnan(clean[i]):
                continue
            want, error = per_bond(
                book.bonds[i], "z_spread", float(clean[i]), curve, as_date(book.settlement[i]), **quote
            )
            if error is not None:
                assert np.isnan(found[i])
                continue
            compared += 1
            identical += same(found[i], want)
            worst = max(worst, abs(found[i] - want))
            repriced = book.bonds[i].clean_price_on_curve(
                curve, as_date(book.settlement[i]), z_spread=float(found[i]), **quote
            )
            assert abs(repriced - clean[i]) <= 1e-6 * max(1.0, abs(clean[i])), (k, i)
    print(f"\nz_spreads: {identical} of {compared} bit-identical, largest difference {worst:.3g}")
    assert compared > 300 and worst <= 1e-10


@pytest.fixture
def small():
    return small_bonds()


def test_flat_curve_gives_the_flat_yield_price(small):
    # Independent of the curve code: a flat continuous zero curve on the
    # bonds' own day counter discounts as the flat continuous yield.
    settle = Date(2026, 1, 5)
    flat = ZeroCurve(
        settle, np.array(["2040-01-01"], dtype="datetime64[D]"), [0.037], DayCounter("30/360"), Compounding.Continuous
    )
    np.testing.assert_allclose(
        ba.clean_prices_on_curve(small, flat, settle),
        ba.clean_prices(small, 0.037, settle, compounding=Compounding.Continuous),
        rtol=1e-13,
    )


def test_curve_failures_carry_the_per_bond_reasons(small):
    short = ZeroCurve(Date(2025, 1, 2), np.array(["2031-01-01"], dtype="datetime64[D]"), [0.03])
    settle = np.array(["2024-06-03", "2026-06-03", "2025-01-01"], dtype="datetime64[D]")
    for function, question, value in [
        ("clean_prices_on_curve", "clean_price_on_curve", None),
        ("z_spreads", "z_spread", 99.0),
    ]:
        args = (small, short, settle) if value is None else (small, value, short, settle)
        out, failures = getattr(ba, function)(*args, failures=True)
        assert np.isnan(out).all() and failures.positions.tolist() == [0, 1, 2]
        for failure in failures:
            i = failure.position
            call = (short, as_date(settle[i])) if value is None else (value, short, as_date(settle[i]))
            _, error = per_bond(small[i], question, *call)
            assert failure.reason == str(error) and type(failure.error) is type(error)


@pytest.mark.parametrize("threads", [1, 4])
def test_threads_give_the_same_curve_answers(books, threads):
    book, curve = books[1], curves()[1]
    one = ba.dirty_prices_on_curve(book.bonds, curve, book.settlement, z_spreads=0.004, threads=1)
    assert np.array_equal(
        one,
        ba.dirty_prices_on_curve(book.bonds, curve, book.settlement, z_spreads=0.004, threads=threads),
        equal_nan=True,
    )
    clean = ba.clean_prices(book.bonds, 0.03, book.settlement)
    assert np.array_equal(
        ba.z_spreads(book.bonds, clean, curve, book.settlement, threads=1),
        ba.z_spreads(book.bonds, clean, curve, book.settlement, threads=threads),
        equal_nan=True,
    )


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda b: ba.clean_prices_on_curve(b, 0.03, Date(2026, 1, 1)), TypeError, "curve must be a ZeroCurve"),
        (
            lambda b: ba.clean_prices_on_curve(b, curves()[0], Date(2026, 1, 1), z_spreads=[0.0, 0.1]),
            ValueError,
            "z_spreads must be a scalar",
        ),
        (lambda b: ba.z_spreads(b, 100.0, curves()[0], Date(2026, 1, 1), accuracy=0.0), ValueError, "accuracy"),
    ],
)
def test_bad_curve_arguments_are_named(small, call, error, text):
    with pytest.raises(error, match=text):
        call(small)

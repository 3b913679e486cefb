"""The edges of the bulk answers: where the bond refuses, the bulk call refuses.

The solver's options as the bond takes them (a few evaluations, prices
that leave only a huge yield), arguments that are not numbers or hold masked
rows, a solver accuracy the bond refuses, a bond settled at its maturity, a
curve the kernel does not reproduce against a fault of the kernel's own.
"""

from __future__ import annotations

import numpy as np
import pytest

from bulk_helpers import as_date, per_bond
from bulk_portfolios import same
from corvane.compounding import Compounding
from bonds_book import _kernel as kernel
from bonds_book import analytics as ba
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.termstructures.curves import ZeroCurve
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

N = 300


@pytest.fixture(scope="module")
def book():
    """Bonds of 2 to 30 years, face 100 or 10^6, coupons from -1 % to 9 %,
    settled within two years of their start."""
    rng = np.random.default_rng(20270104)
    start = np.datetime64("2016-01-01") + rng.integers(0, 3000, N).astype("timedelta64[D]")
    end = start + (rng.integers(2, 30, N) * 365).astype("timedelta64[D]")
    schedules = Schedules.generate(start, end, rng.choice([3, 6, 12], N), "TARGET")
    bonds = FixedRateBonds(
        np.zeros(N, dtype=np.int64),
        rng.choice([100.0, 1e6], N),
        schedules,
        rng.uniform(-0.01, 0.09, N),
        DayCounter("30/360"),
    )
    settlement = start + rng.integers(1, 700, N).astype("timedelta64[D]")
    return bonds, settlement, rng


def compare(bulk, failures, bonds, question, args, options):
    """How many bonds the bulk call answers as the bond does: the same bits,
    or the same exception type and message. `args(i)` are bond i's."""
    failed = {f.position: f for f in failures}
    agree = 0
    for i in range(len(bonds)):
        value, error = per_bond(bonds[i], question, *args(i), **options)
        if error is None:
            agree += i not in failed and same(bulk[i], value)
        else:
            agree += i in failed and type(failed[i].error) is type(error) and failed[i].reason == str(error)
    return agree


# ---- the yield solver ---------------------------------------------------------------


@pytest.mark.parametrize("max_iterations", [1, 2, 3, 5, 8, 35, 100])
@pytest.mark.parametrize(
    "quote",
    [
        {},
        dict(compounding=Compounding.Continuous),
        dict(compounding=Compounding.Simple),
        dict(day_counter=DayCounter("Actual/365 (Fixed)"), frequency=Frequency.Semiannual),
    ],
    ids=["compounded", "continuous", "simple", "semiannual"],
)
def test_yields_are_the_bonds_answers_and_failures_for_every_solver_option(book, max_iterations, quote):
    bonds, settlement, rng = book
    accrued = ba.accrued_amounts(bonds, settlement)
    prices = rng.uniform(60.0, 140.0, N)
    prices[::3] = -0.999 * accrued[::3]  # a dirty price of a thousandth of the accrued: a huge yield
    prices[1::7] = -5.0
    yields, failures = ba.bond_yields(bonds, prices, settlement, max_iterations=max_iterations, failures=True, **quote)
    agree = compare(
        yields,
        failures,
        bonds,
        "bond_yield",
        lambda i: (float(prices[i]), as_date(settlement[i])),
        dict(max_iterations=max_iterations, **quote),
    )
    assert agree == N


# ---- arguments that are not numbers, and masked rows ---------------------------------

CURVE = ZeroCurve(
    Date(2014, 6, 2),
    np.array(["2014-06-02", "2020-01-01", "2060-01-01"], dtype="datetime64[D]"),
    np.array([0.02, 0.025, 0.03]),
    DayCounter("Actual/365 (Fixed)"),
    Compounding.Continuous,
)

# Each bulk call with one argument of numbers left open, and that argument's name.
NUMBER_ARGUMENTS = {
    "yields": lambda b, s, v: ba.clean_prices(b, v, s),
    "clean_prices": lambda b, s, v: ba.bond_yields(b, v, s),
    "z_spreads": lambda b, s, v: ba.dirty_prices_on_curve(b, CURVE, s, z_spreads=v),
}
NOT_NUMBERS = {
    "datetime64": lambda n: np.full(n, np.datetime64("2024-01-01", "D")),
    "timedelta64": lambda n: np.full(n, np.timedelta64(4, "D")),
    "text": lambda n: "0.04",
    "bytes": lambda n: b"0.04",
    "text array": lambda n: np.full(n, "0.04"),
    "unparsable text": lambda n: ["x"] * n,
    "complex": lambda n: np.full(n, 0.04 + 0j),
    "None among numbers": lambda n: [0.04] * (n - 1) + [None],
}


@pytest.mark.parametrize("name", NUMBER_ARGUMENTS)
@pytest.mark.parametrize("kind", NOT_NUMBERS)
def test_what_is_not_a_real_number_is_refused_naming_the_argument(book, name, kind):
    bonds, settlement, _ = book
    with pytest.raises(TypeError, match=rf"^{name}(\[{N - 1}\])? must be a float"):
        NUMBER_ARGUMENTS[name](bonds, settlement, NOT_NUMBERS[kind](N))


def test_bools_integers_and_objects_with_float_are_the_numbers_the_bond_takes(book):
    """What the bond takes as a number, the bulk call takes as that number."""
    from decimal import Decimal
    from fractions import Fraction

    bonds, settlement, _ = book
    want = ba.clean_prices(bonds, np.ones(N), settlement)
    for given in (
        True,
        np.ones(N, dtype=bool),
        1,
        np.ones(N, dtype=np.uint8),
        [Decimal(1)] * N,
        np.array([Fraction(1)] * N, dtype=object),
    ):
        assert ba.clean_prices(bonds, given, settlement).tobytes() == want.tobytes()
    assert bonds[0].clean_price(True, as_date(settlement[0])) == want[0]


@pytest.mark.parametrize("argument", ["values", "settlement_dates"])
def test_masked_rows_are_refused(book, argument):
    bonds, settlement, _ = book
    yields = np.full(N, 0.04)
    mask = np.zeros(N, dtype=bool)
    mask[7] = mask[9] = True
    name = "yields" if argument == "values" else "settlement_dates"
    if argument == "values":
        yields = np.ma.MaskedArray(yields, mask)
    else:
        settlement = np.ma.MaskedArray(settlement, mask)
    with pytest.raises(ValueError, match=rf"^{name}\[7\] is masked: fill or drop the masked rows first$"):
        ba.clean_prices(bonds, yields, settlement)
    with pytest.raises(ValueError, match=r"^yields is masked$"):
        ba.durations(bonds, np.ma.masked, book[1])
    # Nothing masked: the values as they are.
    unmasked = ba.clean_prices(bonds, np.ma.MaskedArray(np.full(N, 0.04)), np.ma.MaskedArray(book[1]))
    assert unmasked.tobytes() == ba.clean_prices(bonds, 0.04, book[1]).tobytes()


# ---- the solvers' accuracy ---------------------------------------------------------


@pytest.mark.parametrize("accuracy", [0.0, -1e-8, np.inf, -np.inf, np.nan, "tight", None], ids=repr)
@pytest.mark.parametrize("question", ["bond_yield", "z_spread"])
def test_an_accuracy_is_refused_as_both_bonds_refuse_it(book, question, accuracy):
    """One rule for both solvers, the bond's: its exception and message."""
    bonds, settlement, _ = book
    settle = as_date(settlement[0])
    if question == "bond_yield":
        _, error = per_bond(bonds[0], "bond_yield", 100.0, settle, accuracy=accuracy)
        bulk, args = ba.bond_yields, (bonds, 100.0, settlement)
    else:
        _, error = per_bond(bonds[0], "z_spread", 100.0, CURVE, settle, accuracy=accuracy)
        bulk, args = ba.z_spreads, (bonds, 100.0, CURVE, settlement)
    assert type(error) in (TypeError, ValueError)
    with pytest.raises(type(error)) as raised:
        bulk(*args, accuracy=accuracy)
    assert str(raised.value) == str(error)


# ---- a bond with nothing left to pay -------------------------------------------------


@pytest.mark.parametrize("days_after", [0, 1, 400], ids=["at maturity", "a day after", "long after"])
def test_a_basis_point_value_is_refused_as_its_sibling_questions_refuse_it(book, days_after):
    bonds, _, _ = book
    maturity = ba.maturity_dates(bonds)
    settlement = maturity + np.timedelta64(days_after, "D")
    i = 5
    _, bpv_error = per_bond(bonds[i], "basis_point_value", 0.04, as_date(settlement[i]))
    _, duration_error = per_bond(bonds[i], "duration", 0.04, as_date(settlement[i]))
    assert type(bpv_error) is RuntimeError and str(bpv_error) == str(duration_error)
    assert str(bpv_error).startswith("non tradable at ")
    values, failures = ba.basis_point_values(bonds, 0.04, settlement, failures=True)
    assert np.isnan(values).all() and len(failures) == N
    assert failures[i].reason == str(bpv_error) and type(failures[i].error) is RuntimeError


# ---- a curve the kernel does not reproduce, against a fault of the kernel's ------------


def test_the_kernel_says_not_mine_of_a_curve_apart_from_its_own_errors(book):
    bonds, settlement, _ = book
    arrays = ba._book(bonds).arrays
    settle = ba._kernel_serials(ba._settlement_serials(settlement, N))
    nodes = ba._curve_tuple(CURVE)
    backwards = (*nodes[:2], nodes[2][::-1].copy(), *nodes[3:])  # node dates out of order
    out, status = np.full(N, -1.0), np.full(N, 9, dtype=np.uint8)
    assert (
        kernel.z_spreads(arrays, backwards, settle, np.full(N, 100.0), 1, 1, 1e-10, 100, out, status, 1, None) is False
    )
    assert (out == -1.0).all() and (status == 9).all()  # nothing written
    assert kernel.z_spreads(arrays, nodes, settle, np.full(N, 100.0), 1, 1, 1e-10, 100, out, status, 1, None) is None
    # The kernel's own errors are errors, the curve its own or not.
    for curve in (nodes, backwards):
        with pytest.raises(ValueError, match="expected 300 values, got 299"):
            kernel.curve_prices(arrays, curve, settle, np.zeros(1), True, 1, 1, 0, out[1:], status, 1, None)
        with pytest.raises(ValueError, match="book: the arrays differ in length"):
            kernel.curve_prices(
                (*arrays.items[:6], arrays.items[6][1:], *arrays.items[7:]),
                curve,
                settle,
                np.zeros(1),
                True,
                1,
                1,
                0,
                out,
                status,
                1,
                None,
            )


def test_an_error_of_the_kernel_on_a_curve_is_raised_not_asked_of_each_bond(book, monkeypatch):
    bonds, settlement, _ = book

    def fault(*args):
        raise ValueError("book: the arrays differ in length")

    monkeypatch.setattr(kernel, "curve_prices", fault)
    with pytest.raises(ValueError, match="^book: the arrays differ in length$"):
        ba.clean_prices_on_curve(bonds, CURVE, settlement)

"""The bulk answers of bonds_analytics against the per-bond questions.

The per-bond questions ask QuantLib through a FixedRateBond; the bulk
functions compute the same answers in a native kernel. On generated books
(every day counter, calendar, payment and schedule convention, generation
rule, end-of-month, stubs, settlements on and between coupon and payment
dates, every compounding and several frequencies) every price, accrued
amount and cash flow must be bit-identical, and the kernel itself (not its
per-bond fallback) must have answered most of them.
"""

from __future__ import annotations

import datetime

import numpy as np
import pytest

from bulk_helpers import as_date, per_bond
from bulk_portfolios import EPOCH_SERIAL, make_book, same
from bonds_book import _kernel as _bonds_kernel, analytics as ba
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule

BOOKS, BONDS_PER_BOOK = 140, 1000  # some rows of some rules are refused: over 10^5 bonds remain


def kernel_status(book) -> np.ndarray:
    """The kernel's status of each bond: 0 answered, 3 refused as QuantLib
    refuses it (matured), anything else left to the per-bond question."""
    bonds = book.bonds
    n = len(bonds)
    kernel_book = ba._book(bonds)
    serials = ba._kernel_serials(ba._settlement_serials(book.settlement, n))
    quote = ba._quote(**book.quote)
    kind = kernel_book.accrual_day_counter if quote.day_counter is None else quote.kind
    out = [np.empty(n) for _ in range(3)]
    status = np.zeros(n, dtype=np.uint8)
    _bonds_kernel.prices(
        kernel_book.arrays, serials, book.yields, kind, quote.compounding, quote.frequency, *out, status, 1, None
    )
    return status


@pytest.fixture(scope="module")
def books():
    rng = np.random.default_rng(20261218)
    return [make_book(rng, BONDS_PER_BOOK) for _ in range(BOOKS)]


def test_prices_and_accrued_are_bit_identical(books):
    compared = identical = kernel_answered = 0
    mismatches = []
    for book in books:
        bonds, quote = book.bonds, book.quote
        clean, clean_failures = ba.clean_prices(bonds, book.yields, book.settlement, failures=True, **quote)
        dirty = ba.dirty_prices(bonds, book.yields, book.settlement, **quote)
        accrued = ba.accrued_amounts(bonds, book.settlement)
        failed = dict(zip(clean_failures.positions.tolist(), clean_failures))
        kernel_answered += int(np.isin(kernel_status(book), (0, 3)).sum())
        for i in range(len(bonds)):
            bond, settlement, rate = bonds[i], as_date(book.settlement[i]), float(book.yields[i])
            want_clean, error = per_bond(bond, "clean_price", rate, settlement, **quote)
            want_dirty, _ = per_bond(bond, "dirty_price", rate, settlement, **quote)
            want_accrued, _ = per_bond(bond, "accrued_amount", settlement)
            compared += 3
            got = (clean[i], dirty[i], accrued[i])
            want = (want_clean, want_dirty, want_accrued)
            matches = [same(g, w) for g, w in zip(got, want)]
            identical += sum(matches)
            if not all(matches):
                mismatches.append((book.label, i, got, want))
            # A failure is reported with the per-bond question's own message.
            if error is None:
                assert i not in failed, (book.label, i, failed.get(i))
            else:
                assert failed[i].reason == str(error) and type(failed[i].error) is type(error)
    bonds = sum(len(b.bonds) for b in books)
    print(
        f"\nbulk prices and accrued amounts of {bonds} bonds: {identical} of {compared} bit-identical; "
        f"the kernel answered {kernel_answered} bonds itself"
    )
    assert not mismatches, mismatches[:5]
    assert bonds >= 100_000 and kernel_answered > 0.95 * bonds


def test_cashflows_and_maturities_are_identical(books):
    identical = compared = 0
    for book in books[:25]:
        bonds = book.bonds
        flows, failures = ba.cashflows(bonds, failures=True)
        maturity = ba.maturity_dates(bonds)
        starts = np.searchsorted(flows.position, np.arange(len(bonds) + 1))
        for i in range(len(bonds)):
            want, error = per_bond(bonds[i], "cashflows")
            rows = slice(starts[i], starts[i + 1])
            if error is not None:
                assert starts[i] == starts[i + 1] and i in failures.positions
                assert np.isnat(maturity[i])
                continue
            got = list(zip((flows.date[rows].astype(np.int64) + EPOCH_SERIAL).tolist(), flows.amount[rows].tolist()))
            compared += 1
            identical += got == [(d.serial_number, a) for d, a in want]
            assert int(maturity[i].astype(np.int64)) + EPOCH_SERIAL == bonds[i].maturity_date.serial_number
    print(f"\nbulk cash flows: {identical} of {compared} bonds identical")
    assert identical == compared


def test_yields_agree_within_accuracy_and_reprice(books):
    checked = 0
    for book in books[::4]:
        bonds, quote = book.bonds, book.quote
        positions = np.arange(0, len(bonds), 97)
        part_clean = ba.clean_prices(bonds, book.yields, book.settlement, **quote)
        found = ba.bond_yields(bonds, part_clean, book.settlement, **quote)
        for i in positions.tolist():
            if np.isnan(part_clean[i]):
                assert np.isnan(found[i])
                continue
            want, error = per_bond(bonds[i], "bond_yield", float(part_clean[i]), as_date(book.settlement[i]), **quote)
            if error is not None:
                assert np.isnan(found[i])  # QuantLib's solver gave up: so does the bulk call
                continue
            assert same(found[i], want), (book.label, i, found[i], want)
            # Within the accuracy of the yield: the price moves by its
            # derivative, the duration times the dirty price, per unit of it.
            settle = as_date(book.settlement[i])
            repriced = bonds[i].clean_price(float(found[i]), settle, **quote)
            slope = bonds[i].duration(float(found[i]), settle, **quote) * bonds[i].dirty_price(
                float(found[i]), settle, **quote
            )
            assert abs(repriced - part_clean[i]) <= 2e-10 * abs(slope) + 1e-12 * max(1.0, abs(part_clean[i]))
            checked += 1
    assert checked > 100


# ---- settlement dates and yields in every form ----------------------------------------------


@pytest.fixture
def small():
    schedules = Schedules.generate(
        np.array(["2024-01-15", "2024-03-01", "2023-06-30"], dtype="datetime64[D]"),
        np.array(["2030-01-15", "2035-03-01", "2027-06-30"], dtype="datetime64[D]"),
        np.array([12, 6, 3]),
        "TARGET",
    )
    return FixedRateBonds(
        np.array([2, 2, 1]),
        np.array([100.0, 1000.0, 500.0]),
        schedules,
        np.array([[0.05, 0.05], [0.04, np.nan], [0.03, 0.035]]),
        DayCounter("30/360"),
    )


@pytest.mark.parametrize(
    "settlement",
    [
        Date(2026, 12, 18),
        datetime.date(2026, 12, 18),
        datetime.datetime(2026, 12, 18, 15, 30),
        np.datetime64("2026-12-18"),
        np.array(["2026-12-18"] * 3, dtype="datetime64[D]"),
        "2026-12-18",
    ],
)
def test_settlement_dates_in_every_form(small, settlement):
    want = [small[i].clean_price(0.04, Date(2026, 12, 18)) for i in range(3)]
    assert ba.clean_prices(small, 0.04, settlement).tolist() == want


def test_yields_and_settlements_one_per_bond(small):
    rates = np.array([0.01, 0.02, 0.03])
    days = np.array(["2025-01-01", "2026-02-02", "2024-03-03"], dtype="datetime64[D]")
    got = ba.dirty_prices(small, rates, days)
    assert got.tolist() == [small[i].dirty_price(rates[i], as_date(days[i])) for i in range(3)]


def test_slices_views_and_subclasses_give_the_same_answers(small):
    class Marked(np.ndarray):
        pass

    class Reordered(Schedules):
        def __getitem__(self, key):
            item = super().__getitem__(key)
            return super().__getitem__(len(self) - 1 - key) if isinstance(key, int) else item

    settle = Date(2025, 5, 5)
    base = ba.clean_prices(small, 0.04, settle)
    assert ba.clean_prices(small[1:], 0.04, settle).tolist() == base[1:].tolist()
    wide = np.zeros((3, 2))
    wide[:, 0] = small.face_amounts
    odd = FixedRateBonds(
        small.settlement_days.astype(np.int32),
        wide[:, 0],
        small.schedules,
        small.coupons.view(Marked),
        DayCounter("30/360"),
    )
    assert ba.clean_prices(odd, 0.04, settle).tolist() == base.tolist()
    reordered = FixedRateBonds(
        small.settlement_days, small.face_amounts, Reordered(list(small.schedules)), small.coupons, DayCounter("30/360")
    )
    assert ba.clean_prices(reordered, 0.04, settle).tolist() == [
        reordered[i].clean_price(0.04, settle) for i in range(3)
    ]


# ---- failures -------------------------------------------------------------------------


@pytest.fixture
def planted():
    """Ten bonds, a failure planted at 2, 4, 5, 6 and 8."""
    n = 10
    schedules = [Schedule.generate(Date(2024, 1, 10), Date(2030, 1, 10), 6, "TARGET") for _ in range(n)]
    schedules[8] = Schedule([Date(2024, 1, 10)])  # one date: no period
    coupons = np.full((n, 2), 0.04)
    coupons[4] = np.nan  # no rate
    issue = np.full(n, np.datetime64("NaT", "D"))
    issue[5] = np.datetime64("1899-12-01")
    days = np.full(n, 2)
    days[6] = -1
    faces = np.full(n, 100.0)
    faces[2] = 0.0
    return FixedRateBonds(days, faces, Schedules(schedules), coupons, DayCounter("Actual/360"), issue_dates=issue)


def test_failures_are_nan_with_the_per_bond_reason(planted):
    settle = Date(2026, 12, 18)
    clean, failures = ba.clean_prices(planted, 0.03, settle, failures=True)
    assert failures.positions.tolist() == [2, 4, 5, 6, 8]
    assert np.isnan(clean[failures.positions]).all() and np.isfinite(np.delete(clean, failures.positions)).all()
    for failure in failures:
        _, error = per_bond_call(planted, failure.position, settle)
        assert failure.reason == str(error) and type(failure.error) is type(error)
    assert failures[2].field == "issue_dates[5]" and failures[3].field == "settlement_days[6]"
    assert sum(failures.by_reason().values()) == 5


def per_bond_call(bonds, i, settle):
    try:
        return bonds[i].clean_price(0.03, settle), None
    except Exception as error:
        return None, error


def test_settlement_nat_and_out_of_range_are_failures(small):
    days = np.array(["NaT", "1850-01-01", "2026-01-01"], dtype="datetime64[D]")
    out, failures = ba.accrued_amounts(small, days, failures=True)
    assert [f.reason for f in failures] == [
        "settlement_dates[0] is NaT",
        "settlement_dates[1] is outside QuantLib's dates (1901-01-01 to 2199-12-31)",
    ]
    assert np.isnan(out[:2]).all() and out[2] == small[2].accrued_amount(Date(2026, 1, 1))


def test_errors_raise_gives_the_first_failure_with_a_note(planted):
    with pytest.raises(RuntimeError) as caught:
        ba.clean_prices(planted, 0.03, Date(2026, 12, 18), errors="raise")
    assert any("bond 2" in note for note in caught.value.__notes__)


def test_matured_bonds_fail_with_quantlibs_message(small):
    settle = Date(2031, 1, 1)
    out, failures = ba.clean_prices(small, 0.03, settle, failures=True)
    assert failures.positions.tolist() == [0, 2]
    for failure in failures:
        _, error = per_bond(small[failure.position], "clean_price", 0.03, settle)
        assert failure.reason == str(error)


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda b: ba.clean_prices(b, 0.03, Date(2026, 1, 1), threads=0), ValueError, "threads must be at least 1"),
        (lambda b: ba.clean_prices(b, 0.03, Date(2026, 1, 1), errors="ignore"), ValueError, "errors must be"),
        (lambda b: ba.clean_prices(b, [0.03, 0.04], Date(2026, 1, 1)), ValueError, "yields must be a scalar"),
        (lambda b: ba.clean_prices(b, 0.03, 5), TypeError, "settlement_dates must be"),
        (lambda b: ba.clean_prices(b, 0.03, Date(2026, 1, 1), compounding=9), ValueError, "compounding must be in"),
        (lambda b: ba.clean_prices(b, 0.03, Date(2026, 1, 1), frequency=0), RuntimeError, "frequency not allowed"),
        (lambda b: ba.clean_prices(b, 0.03, Date(2026, 1, 1), day_counter="30/360"), TypeError, "day_counter must be"),
        (lambda b: ba.bond_yields(b, 100.0, Date(2026, 1, 1), max_iterations=0), ValueError, "max_iterations"),
        (lambda b: ba.clean_prices(list(b), 0.03, Date(2026, 1, 1)), TypeError, "bonds must be a FixedRateBonds"),
    ],
)
def test_bad_arguments_are_named(small, call, error, text):
    with pytest.raises(error, match=text):
        call(small)


def test_a_nan_answer_always_has_a_reason(small):
    coupons = small.coupons.copy()
    coupons[1, 0] = np.nan  # no rate left in the row: QuantLib refuses the bond
    coupons[2, 1] = np.inf  # an infinite rate: QuantLib prices it as NaN, silently
    odd = FixedRateBonds(small.settlement_days, small.face_amounts, small.schedules, coupons, DayCounter("30/360"))
    settle = Date(2025, 5, 5)
    clean, failures = ba.clean_prices(odd, 0.04, settle, failures=True)
    assert np.isnan(clean[1:]).all() and failures.positions.tolist() == [1, 2]
    assert failures[0].reason == "no coupon rates given"
    assert np.isnan(odd[2].clean_price(0.04, settle)) and failures[1].reason.startswith("the answer is NaN")


def test_a_subclass_that_answers_item_access_its_own_way_is_asked(small):
    class Shifted(FixedRateBonds):
        def __getitem__(self, key):
            if isinstance(key, int):
                return super().__getitem__((key + 1) % len(self))  # the next position's bond
            return super().__getitem__(key)

    odd = Shifted(small.settlement_days, small.face_amounts, small.schedules, small.coupons, DayCounter("30/360"))
    settle = Date(2025, 5, 5)
    assert ba.clean_prices(odd, 0.04, settle).tolist() == [odd[i].clean_price(0.04, settle) for i in range(3)]


def test_empty_collection(small):
    empty = small[:0]
    assert ba.clean_prices(empty, 0.03, Date(2026, 1, 1)).shape == (0,)
    assert len(ba.cashflows(empty).position) == 0


def test_every_function_has_a_signature():
    import inspect
    import types

    for module in (ba, _bonds_kernel):
        for name in getattr(module, "__all__", dir(module)):
            value = getattr(module, name)
            # Classes and the types of the answers (FloatArray, ...) are no functions.
            if callable(value) and not name.startswith("_") and not isinstance(value, (type, types.GenericAlias)):
                assert inspect.signature(value).parameters, name

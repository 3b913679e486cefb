"""The kernel's one-pass answers against its slow twin, the answers built
from each bond's whole cash flows (a Book made with one_pass=False), on
generated books of every calendar, rule, day counter, payment convention and
quote: every status and every answer is the same, bit for bit, and the
identical answers are counted."""

from __future__ import annotations

import numpy as np
import pytest

from bonds_book import _kernel
from bonds_book import analytics as ba
from bulk_portfolios import make_book

BOOKS, BONDS_PER_BOOK = 150, 600


@pytest.fixture(scope="module")
def books():
    rng = np.random.default_rng(27)
    return [make_book(rng, BONDS_PER_BOOK) for _ in range(BOOKS)]


def twins(bonds):
    """The collection's Book, and the same book answering the slow way."""
    fast, n = ba._book(bonds).arrays, len(bonds)
    days = ba._settlement_day_view(bonds.settlement_days, n)
    issue = ba._issue_day_view(bonds.issue_dates, n)
    return fast, _kernel.Book(*fast.items, settlement_days=days, issue_days=issue, one_pass=False)


def run(entry, book, *args, n):
    """The entry's outputs (one float array per output, then the statuses)."""
    outputs = [np.full(n, -7.0) for _ in range(3 if entry is _kernel.prices else 1)]
    status = np.full(n, 99, dtype=np.uint8)
    entry(book, *args, *outputs, status, 1, None)
    return [*outputs, status]


def same_bits(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    return (a.view(np.uint8).reshape(len(a), -1) == b.view(np.uint8).reshape(len(b), -1)).all(axis=1)


QUESTIONS = ("prices", "accrued", "yields")


@pytest.mark.parametrize("question", QUESTIONS)
def test_one_pass_answers_are_the_slow_twins_bit_for_bit(books, question):
    compared = identical = answered = 0
    for book in books:
        bonds = book.bonds
        n = len(bonds)
        if n == 0:
            continue
        fast, slow = twins(bonds)
        serials = ba._kernel_serials(ba._settlement_serials(book.settlement, n))
        quote = ba._quote(**book.quote)
        kind = ba._book(bonds).accrual_day_counter if quote.day_counter is None else quote.kind
        if question == "prices":
            args = (serials, book.yields, kind, quote.compounding, quote.frequency)
            entry = _kernel.prices
        elif question == "accrued":
            args = (serials,)
            entry = _kernel.accrued
        else:
            # Clean prices near par and far from it: the solver's paths differ.
            clean = np.where(np.arange(n) % 2 == 0, 99.5, 70.0 + 60.0 * (np.arange(n) % 7) / 7)
            args = (serials, clean, kind, quote.compounding, quote.frequency, 1e-10, 100)
            entry = _kernel.yields
        got, wanted = run(entry, fast, *args, n=n), run(entry, slow, *args, n=n)
        rows = np.ones(n, dtype=bool)
        for a, b in zip(got, wanted):
            rows &= same_bits(a, b)
        compared += n
        identical += int(rows.sum())
        answered += int((wanted[-1] == _kernel.ANSWERED).sum())
    assert answered > compared // 3, (answered, compared)
    assert identical == compared, f"{compared - identical} of {compared} rows differ ({answered} answered)"
    print(f"{question}: {identical} of {compared} rows bit-identical, {answered} answered")

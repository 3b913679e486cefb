"""A Book made on several threads against one made on one: the same
statuses and answers, bit for bit, on generated books (bonds that the
kernel takes and ones it leaves to QuantLib), and the same refusal of a
calendar out of range wherever the row lies."""

from __future__ import annotations

import numpy as np
import pytest

from bonds_book import _kernel
from bonds_book import analytics as ba
from bulk_portfolios import make_book

BOOKS, BONDS_PER_BOOK = 30, 1500


@pytest.fixture(scope="module")
def books():
    rng = np.random.default_rng(41)
    return [make_book(rng, BONDS_PER_BOOK) for _ in range(BOOKS)]


def made_on(items, bonds, threads):
    n = len(bonds)
    days = ba._settlement_day_view(bonds.settlement_days, n)
    issue = ba._issue_day_view(bonds.issue_dates, n)
    return _kernel.Book(*items, settlement_days=days, issue_days=issue, threads=threads)


def prices(book, generated, n):
    quote = ba._quote(**generated.quote)
    kind = ba._book(generated.bonds).accrual_day_counter if quote.day_counter is None else quote.kind
    serials = ba._kernel_serials(ba._settlement_serials(generated.settlement, n))
    outputs = [np.full(n, -7.0) for _ in range(3)]
    status = np.full(n, 99, dtype=np.uint8)
    _kernel.prices(book, serials, generated.yields, kind, quote.compounding, quote.frequency, *outputs, status, 1, None)
    return [o.view(np.uint64) for o in outputs] + [status]


def test_books_made_on_threads_answer_as_one_made_on_one(books):
    compared = identical = answered = 0
    for generated in books:
        bonds = generated.bonds
        n = len(bonds)
        if n == 0:
            continue
        items = ba._book(bonds).arrays.items
        wanted = prices(made_on(items, bonds, 1), generated, n)
        for threads in (3, 8):
            got = prices(made_on(items, bonds, threads), generated, n)
            rows = np.ones(n, dtype=bool)
            for a, b in zip(got, wanted):
                rows &= a == b
            compared += n
            identical += int(rows.sum())
        answered += int((wanted[-1] == _kernel.ANSWERED).sum())
    assert answered > compared // 6, (answered, compared)
    assert identical == compared, f"{compared - identical} of {compared} rows differ"
    print(f"{identical} of {compared} rows bit-identical, {answered} answered")


@pytest.mark.parametrize("row", [0, 700, -1])
@pytest.mark.parametrize("threads", [1, 4])
def test_a_calendar_out_of_range_is_refused_on_any_thread(books, row, threads):
    generated = books[0]
    items = list(ba._book(generated.bonds).arrays.items)
    calendar = np.array(items[2], copy=True)
    calendar[row] = 127
    items[2] = calendar
    with pytest.raises(ValueError, match="calendar out of range"):
        made_on(tuple(items), generated.bonds, threads)

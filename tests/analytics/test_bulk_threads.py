"""The bulk answers on several threads: the same bits on any number of
threads, progress, and stopping on Ctrl-C. `make test-tsan` runs this file
under ThreadSanitizer."""

from __future__ import annotations

import numpy as np
import pytest

from bulk_helpers import assert_ctrl_c_stops_quickly, threads_book
from corvane.portfolio.instruments import _bonds_tests
from bonds_book import analytics as ba


@pytest.fixture(scope="module")
def book():
    return threads_book(7, 3000, "threads", 2000)


@pytest.mark.parametrize(
    "question",
    [
        lambda b, t: ba.clean_prices(b.bonds, b.yields, b.settlement, threads=t, **b.quote),
        lambda b, t: ba.dirty_prices(b.bonds, 0.02, b.settlement[0], threads=t, **b.quote),
        lambda b, t: ba.accrued_amounts(b.bonds, b.settlement, threads=t),
        lambda b, t: ba.bond_yields(b.bonds, 99.5, b.settlement, threads=t, **b.quote),
        lambda b, t: ba.maturity_dates(b.bonds, threads=t),
        lambda b, t: np.concatenate([c.view(np.uint8) for c in ba.cashflows(b.bonds, threads=t)]),
    ],
    ids=["clean", "dirty", "accrued", "yields", "maturities", "cashflows"],
)
def test_any_number_of_threads_gives_the_same_bits(book, question):
    one = question(book, 1)
    for threads in (2, 3, 8):
        assert question(book, threads).tobytes() == one.tobytes()


def test_progress_is_reported_up_to_the_total(book):
    seen = []
    ba.accrued_amounts(book.bonds, book.settlement, threads=4, progress=lambda done, total: seen.append((done, total)))
    n = len(book.bonds)
    assert seen[-1] == (n, n) and all(total == n for _, total in seen)
    assert [done for done, _ in seen] == sorted(done for done, _ in seen)


def test_an_error_in_progress_stops_the_call(book):
    def stop(done, total):
        raise LookupError("stop here")

    with pytest.raises(LookupError, match="stop here"):
        ba.clean_prices(book.bonds, 0.03, book.settlement, threads=2, progress=stop)


@pytest.mark.parametrize(
    "kind, error, message",
    [
        ("bad_alloc", MemoryError, ""),
        ("runtime_error", RuntimeError, "runtime text"),
        ("logic_error", RuntimeError, "logic text"),
        ("int", RuntimeError, "unknown native error in a worker thread"),
    ],
)
@pytest.mark.parametrize("threads", [1, 4])
def test_a_workers_exception_is_raised_on_the_calling_thread(kind, error, message, threads):
    with pytest.raises(error) as raised:
        _bonds_tests.throw_in_worker(kind, threads)
    assert type(raised.value) is error and str(raised.value) == message


@pytest.mark.parametrize("threads", [1, None], ids=["one thread", "all threads"])
def test_ctrl_c_stops_a_long_call_quickly(threads):
    assert_ctrl_c_stops_quickly(
        """
        def make(n):
            bonds = book(n)
            return lambda: ba.bond_yields(bonds, 97.0, Date(2026, 12, 18), threads=threads)
    """,
        threads,
    )

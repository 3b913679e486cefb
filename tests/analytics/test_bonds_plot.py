"""The picture of a book (bonds_plot): the numbers it draws, against a book
small enough to count by hand, and the PNG it writes."""

from __future__ import annotations

import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("matplotlib", exc_type=ImportError)

from corvane.portfolio.instruments.bonds import FixedRateBonds  # noqa: E402
from bonds_book.plot import book_summary, plot_book  # noqa: E402
from corvane.portfolio.time.schedules import Schedules  # noqa: E402
from corvane.time.date import Date  # noqa: E402
from corvane.time.daycounter import DayCounter  # noqa: E402

SETTLEMENT = Date(2022, 6, 1)


@pytest.fixture
def book() -> FixedRateBonds:
    """Four annual bonds on no calendar: a 5% bond of 1,000 to 2025, a 2% bond
    of 500 redeeming at 101 in 2024, one matured in 2021, one of face 0."""
    schedules = Schedules.generate(
        ["2020-01-15", "2021-03-01", "2016-05-10", "2020-01-15"],
        ["2025-01-15", "2024-03-01", "2021-05-10", "2025-01-15"],
        12,
    )
    return FixedRateBonds(
        [0, 0, 0, 0],
        [1_000.0, 500.0, 100.0, 0.0],
        schedules,
        [0.05, 0.02, 0.03, 0.04],
        DayCounter("30/360"),
        redemptions=[100.0, 101.0, 100.0, 100.0],
    )


def test_the_summary_counts_what_is_still_to_come(book):
    summary = book_summary(book, SETTLEMENT, 0.04)
    assert (summary.bonds, summary.matured, summary.failed) == (4, 1, 1)
    # 30/360 annual coupons are rate x face; the redemption is face x redemption / 100.
    assert dict(summary.coupons) == pytest.approx({2023: 50.0 + 10.0, 2024: 50.0 + 10.0, 2025: 50.0}, abs=1e-9)
    assert dict(summary.redemptions) == pytest.approx({2024: 505.0, 2025: 1_000.0}, abs=1e-9)
    assert dict(summary.maturing) == {2024: 1, 2025: 1}
    # The clean price of the 5% bond per 100: its flows discounted at 4%
    # compounded annually on its own day counter (30/360), less the accrued amount.
    flows = [(Date(2023, 1, 15), 50.0), (Date(2024, 1, 15), 50.0), (Date(2025, 1, 15), 1_050.0)]
    counter = DayCounter("30/360")
    dirty = sum(a * 1.04 ** -counter.year_fraction(SETTLEMENT, d) for d, a in flows) / 10
    accrued = 5.0 * counter.year_fraction(Date(2022, 1, 15), SETTLEMENT)
    assert summary.clean_prices[0] == pytest.approx(dirty - accrued, abs=1e-9)
    given = book_summary(book, SETTLEMENT, 0.04, clean_prices=[99.0, 98.0, np.nan, np.nan])
    assert given.clean_prices == [99.0, 98.0]


def test_the_picture_is_a_png_and_one_call(book, tmp_path):
    path = tmp_path / "book.png"
    figure = plot_book(book, SETTLEMENT, 0.04, path)
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert figure._suptitle.get_text() == "A book of 4 bonds (1 matured, 1 could not be priced)"
    assert [axes.get_title() for axes in figure.axes] == [
        "Cash still to come after 2022-06-01, by year",
        "Bonds maturing, by year",
        "Clean prices per 100 at a 4.00% yield",
    ]
    again = tmp_path / "again.png"
    plot_book(book, SETTLEMENT, 0.04, again)
    assert again.read_bytes() == path.read_bytes()  # the same book, the same bytes


def test_pyplot_is_left_alone():
    code = "import sys; from bonds_book import plot as bonds_plot; print('matplotlib.pyplot' in sys.modules)"
    done = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True, timeout=60)
    assert done.stdout.strip() == "False", done.stderr


def walked(bonds: FixedRateBonds) -> list:
    """The same bonds as a plain list, which the summary walks bond by bond."""
    return [bonds[i] for i in range(len(bonds))]


def as_numbers(summary) -> tuple:
    """The summary's numbers, sums as their bits (an infinite coupon makes NaN)."""

    def bits(totals):
        return {year: np.float64(total).tobytes() for year, total in totals.items()}

    return (
        summary.bonds,
        summary.matured,
        summary.failed,
        bits(summary.coupons),
        bits(summary.redemptions),
        dict(summary.maturing),
        summary.clean_prices,
    )


@pytest.mark.parametrize("given", [False, True], ids=["priced", "prices-given"])
def test_a_collection_is_summarised_in_bulk_with_the_walks_numbers(given):
    """A generated book with matured bonds, bonds settling before their issue
    date, bonds with no coupon rate and infinite coupons (a silent NaN price):
    the bulk summary has the walk's numbers, bit for bit."""
    from bulk_portfolios import make_book

    rng = np.random.default_rng(11)
    counted = np.zeros(3, dtype=np.int64)
    for _ in range(6):
        while len((book := make_book(rng, 600)).bonds) < 300:
            pass  # a rule that refuses most rows: take the next book
        coupons = book.bonds.coupons.copy()
        coupons[::37] = np.nan
        coupons[5::41] = np.inf
        bonds = FixedRateBonds(
            book.bonds.settlement_days,
            book.bonds.face_amounts,
            book.bonds.schedules,
            coupons,
            book.bonds[0].accrual_day_counter,
            book.bonds[0].payment_convention,
            book.bonds.redemptions,
            book.bonds.issue_dates,
        )
        settlement = Date(2022, 6, 1)
        prices = rng.uniform(90, 110, len(bonds)) if given else None
        bulk = book_summary(bonds, settlement, 0.035, clean_prices=prices, **book.quote)
        walk = book_summary(walked(bonds), settlement, 0.035, clean_prices=prices, **book.quote)
        assert as_numbers(bulk) == as_numbers(walk), book.label
        counted += (bulk.matured, bulk.failed, len(bulk.clean_prices))
    assert (counted > 100).all(), counted


def test_an_option_every_bond_refuses_fails_every_bond_in_either_way(book):
    from corvane.time.frequency import Frequency

    bulk = book_summary(book, SETTLEMENT, 0.04, frequency=Frequency.Once)
    assert as_numbers(bulk) == as_numbers(book_summary(walked(book), SETTLEMENT, 0.04, frequency=Frequency.Once))
    assert (bulk.matured, bulk.failed) == (1, 3)

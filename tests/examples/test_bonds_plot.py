"""The picture of a book (bonds_plot): the numbers it draws, against a book
small enough to count by hand, and the PNG it writes."""

from __future__ import annotations

import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("matplotlib", exc_type=ImportError)

from corvane.portfolio.instruments.bonds import FixedRateBonds  # noqa: E402
from corvane.portfolio.instruments.bonds_plot import book_summary, plot_book  # noqa: E402
from corvane.portfolio.time.schedules import Schedules  # noqa: E402
from corvane.time.date import Date  # noqa: E402
from corvane.time.daycounter import DayCounter  # noqa: E402

SETTLEMENT = Date(2022, 6, 1)


@pytest.fixture
def book() -> FixedRateBonds:
    """Four annual bonds on no calendar: a 5% bond of 1,000 to 2025, a 2% bond
    of 500 redeeming at 101 in 2024, one matured in 2021, one of face 0."""
    schedules = Schedules.generate(["2020-01-15", "2021-03-01", "2016-05-10", "2020-01-15"],
                                   ["2025-01-15", "2024-03-01", "2021-05-10", "2025-01-15"], 12)
    return FixedRateBonds([0, 0, 0, 0], [1_000.0, 500.0, 100.0, 0.0], schedules, [0.05, 0.02, 0.03, 0.04],
                          DayCounter("30/360"), redemptions=[100.0, 101.0, 100.0, 100.0])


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
        "Cash still to come after 2022-06-01, by year", "Bonds maturing, by year",
        "Clean prices per 100 at a 4.00% yield"]
    again = tmp_path / "again.png"
    plot_book(book, SETTLEMENT, 0.04, again)
    assert again.read_bytes() == path.read_bytes()  # the same book, the same bytes


def test_pyplot_is_left_alone():
    code = ("import sys; from corvane.portfolio.instruments import bonds_plot; "
            "print('matplotlib.pyplot' in sys.modules)")
    done = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True, timeout=60)
    assert done.stdout.strip() == "False", done.stderr

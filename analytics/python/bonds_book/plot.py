"""A picture of a bond book: when its cash comes in, and how its maturities
and prices spread.

    from bonds_book.plot import plot_book

    plot_book(bonds, Date(2026, 12, 18), 0.04, "book.png")

Three panels: the cash-flow ladder by calendar year (coupons and redemptions
still to be paid after settlement, in the book's currency), the number of
bonds maturing each year, and the spread of clean prices per 100 at the given yield.
Drawn with matplotlib's Agg canvas, so it needs no display and leaves pyplot's
state alone. Needs matplotlib: ``pip install 'corvane-bonds-book[plot]'``.
"""

from __future__ import annotations

import collections
import os
from collections.abc import Sequence
from typing import Any, Protocol

import numpy as np
import numpy.typing as npt

try:
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    from matplotlib.ticker import FuncFormatter, MaxNLocator
except ImportError as exc:  # pragma: no cover - depends on the environment
    exc.add_note("the picture of a book needs matplotlib: pip install 'corvane-bonds-book[plot]'")
    raise

from bonds_book import analytics as bonds_analytics
from corvane.compounding import Compounding
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

__all__ = ["Book", "BookSummary", "book_summary", "plot_book"]


class Book(Protocol):
    """What the picture walks: a FixedRateBonds, or a list of bonds."""

    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> Any: ...


COUPON_COLOUR = "#4c72b0"
REDEMPTION_COLOUR = "#dd8452"
PRICE_COLOUR = "#55a868"


class BookSummary:
    """What the picture shows, in numbers: per calendar year the coupons and
    redemptions still to come and the bonds maturing, every clean price,
    and how many bonds could not be priced (skipped)."""

    def __init__(self) -> None:
        self.coupons: dict[int, float] = collections.defaultdict(float)
        self.redemptions: dict[int, float] = collections.defaultdict(float)
        self.maturing: dict[int, int] = collections.defaultdict(int)
        self.clean_prices: list[float] = []
        self.bonds = 0
        self.matured = 0
        self.failed = 0


def book_summary(
    bonds: Book,
    settlement: Date,
    yield_rate: float,
    *,
    clean_prices: Sequence[float] | None = None,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
) -> BookSummary:
    """The numbers ``plot_book`` draws.

    A FixedRateBonds is answered in a few bulk calls (bonds_analytics) rather
    than bond by bond; the numbers are the same.

    Parameters
    ----------
    bonds : Book
        A FixedRateBonds, or any sequence of bonds.
    settlement : Date
        The settlement date: the cash still to come is paid after it.
    yield_rate : float
        The yield at which each bond is priced, as a rate (0.04 for 4%).
    clean_prices : sequence of float, optional
        One clean price per bond (NaN for one that has none), which saves
        pricing the book again; None prices each bond at ``yield_rate``.
    day_counter, compounding, frequency
        How ``yield_rate`` is quoted, as for ``FixedRateBond.clean_price``.

    Returns
    -------
    BookSummary
        Per calendar year the coupons and redemptions still to come and the
        bonds maturing, every clean price, the number of bonds, of those that
        have matured by ``settlement`` (counted, not drawn) and of those that
        could not be built or priced (``failed``).

    Raises
    ------
    Exception
        What a bond raises other than RuntimeError, ValueError, TypeError or
        OverflowError (which count it as failed) stops the walk.

    Examples
    --------
    >>> import numpy as np
    >>> from bonds_book.plot import book_summary
    >>> from corvane.portfolio.instruments.bonds import FixedRateBonds
    >>> from corvane.portfolio.time.schedules import Schedules
    >>> from corvane.time.date import Date
    >>> from corvane.time.daycounter import DayCounter
    >>> schedules = Schedules.generate(np.array(["2025-01-15", "2016-06-30"], dtype="datetime64[D]"),
    ...                                np.array(["2030-01-15", "2026-06-30"], dtype="datetime64[D]"), 12)
    >>> bonds = FixedRateBonds(np.array([0, 0]), np.array([100.0, 100.0]), schedules,
    ...                        np.array([0.05, 0.04]), DayCounter("30/360"))
    >>> summary = book_summary(bonds, Date(2027, 1, 15), 0.05)
    >>> summary.bonds, summary.matured, summary.failed
    (2, 1, 0)
    >>> sorted(summary.coupons), dict(summary.redemptions), dict(summary.maturing)
    ([2028, 2029, 2030], {2030: 100.0}, {2030: 1})
    >>> [round(price, 8) for price in summary.clean_prices]
    [100.0]
    """
    if isinstance(bonds, FixedRateBonds):
        bulk = _bulk_summary(bonds, settlement, yield_rate, clean_prices, day_counter, compounding, frequency)
        if bulk is not None:
            return bulk
    return _walked_summary(bonds, settlement, yield_rate, clean_prices, day_counter, compounding, frequency)


# What a walk counts as a bond that failed; anything else stops it.
_FAILURES = (RuntimeError, ValueError, TypeError, OverflowError)
_EPOCH_SERIAL = bonds_analytics._EPOCH_SERIAL  # the serial number of 1970-01-01


def _bulk_summary(
    bonds: FixedRateBonds,
    settlement: Date,
    yield_rate: float,
    clean_prices: Sequence[float] | None,
    day_counter: Any,
    compounding: Compounding | int,
    frequency: Frequency | int,
) -> BookSummary | None:
    """The walk's numbers from the bulk answers, or None where the walk must
    answer: an option the questions refuse for every bond (each bond of the
    walk fails), prices that are not one number per bond."""
    n = len(bonds)
    try:
        given = None if clean_prices is None else np.asarray(clean_prices, dtype=np.float64)
        if given is not None and given.shape != (n,):
            return None
        if given is None:
            given, priced = bonds_analytics.clean_prices(
                bonds,
                yield_rate,
                settlement,
                failures=True,
                day_counter=day_counter,
                compounding=compounding,
                frequency=frequency,
            )
        else:
            priced = bonds_analytics.Failures()
    except _FAILURES:
        return None
    maturity, undated = bonds_analytics.maturity_dates(bonds, failures=True)
    flows, unflowed = bonds_analytics.cashflows(bonds, failures=True)
    for failure in (*undated, *priced, *unflowed):
        if not isinstance(failure.error, _FAILURES):
            raise failure.error  # as the walk would have stopped at it
    day = settlement.serial_number - _EPOCH_SERIAL
    failed = np.zeros(n, dtype=bool)
    failed[undated.positions] = True
    matured = ~failed & (maturity.astype(np.int64) <= day)
    # A price the bond gives as NaN without a word is no failure of the walk;
    # a matured bond is counted as matured before it is priced.
    unpriced = np.array([f.position for f in priced if f.reason != bonds_analytics._NAN_REASON], dtype=np.int64)
    for positions in (unpriced, unflowed.positions):
        failed[positions] |= ~matured[positions]
    drawn = ~failed & ~matured

    summary = BookSummary()
    summary.bonds, summary.matured, summary.failed = n, int(matured.sum()), int(failed.sum())
    rows = drawn[flows.position]
    last = np.zeros(len(flows.position), dtype=bool)
    if len(last):
        last[:-1] = flows.position[1:] != flows.position[:-1]
        last[-1] = True
    years = flows.date.astype("datetime64[Y]").astype(np.int64) + 1970
    coupon = rows & ~last & (flows.date.astype(np.int64) > day)
    _add_by_year(summary.coupons, years[coupon], flows.amount[coupon])
    _add_by_year(summary.redemptions, years[rows & last], flows.amount[rows & last])
    maturing = maturity[drawn].astype("datetime64[Y]").astype(np.int64) + 1970
    for year, count in zip(*np.unique(maturing, return_counts=True)):
        summary.maturing[int(year)] += int(count)
    prices = given[drawn]
    summary.clean_prices = prices[np.isfinite(prices)].tolist()
    return summary


def _add_by_year(totals: dict[int, float], years: npt.NDArray[np.int64], amounts: npt.NDArray[np.float64]) -> None:
    """Adds each amount to its year's total in the order given, as a walk
    adds them (so the sums have the walk's bits)."""
    if not len(years):
        return
    first = int(years.min())
    sums = np.zeros(int(years.max()) - first + 1)
    np.add.at(sums, years - first, amounts)
    for year in np.unique(years).tolist():
        totals[year] += float(sums[year - first])


def _walked_summary(
    bonds: Book,
    settlement: Date,
    yield_rate: float,
    clean_prices: Sequence[float] | None,
    day_counter: Any,
    compounding: Compounding | int,
    frequency: Frequency | int,
) -> BookSummary:
    summary = BookSummary()
    for position in range(len(bonds)):
        summary.bonds += 1
        try:
            bond = bonds[position]  # by index: a walk cannot go on past a bond that fails
            maturity = bond.maturity_date
            if maturity <= settlement:
                summary.matured += 1
                continue
            if clean_prices is not None:
                price = float(clean_prices[position])
            else:
                price = bond.clean_price(
                    yield_rate, settlement, day_counter=day_counter, compounding=compounding, frequency=frequency
                )
            flows = bond.cashflows()
        except _FAILURES:
            summary.failed += 1
            continue
        *coupons, (redemption_date, redemption) = flows
        for day, amount in coupons:
            if day > settlement:
                summary.coupons[day.year] += amount
        summary.redemptions[redemption_date.year] += redemption
        summary.maturing[maturity.year] += 1
        if np.isfinite(price):
            summary.clean_prices.append(price)
    return summary


def _money(value: float, _position: Any = None) -> str:
    for size, suffix in ((1e12, "T"), (1e9, "bn"), (1e6, "m"), (1e3, "k")):
        if abs(value) >= size:
            return f"{value / size:,.1f}{suffix}".replace(".0" + suffix, suffix)
    return f"{value:,.0f}"


def plot_book(
    bonds: Book,
    settlement: Date,
    yield_rate: float,
    path: str | os.PathLike[str] | None = None,
    *,
    clean_prices: Sequence[float] | None = None,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    title: str | None = None,
    dpi: int = 100,
) -> Figure:
    """The picture of a book for settlement on ``settlement``: the cash-flow
    ladder by year, the bonds maturing by year and the spread of clean prices.

    Parameters
    ----------
    bonds, settlement, yield_rate, clean_prices, day_counter, compounding, frequency
        As for ``book_summary``.
    path : str or os.PathLike, optional
        Where to write the picture as PNG; None writes nothing.
    title : str, optional
        The heading; None for "A book of N bonds" with the matured and
        failed counts.
    dpi : int, default 100
        The resolution of the figure.

    Returns
    -------
    matplotlib.figure.Figure
        The figure, drawn on matplotlib's Agg canvas (no display needed,
        pyplot's state untouched), with its three panels.

    Raises
    ------
    OSError
        ``path`` cannot be written.

    Examples
    --------
    >>> import numpy as np
    >>> from bonds_book.plot import plot_book
    >>> from corvane.portfolio.instruments.bonds import FixedRateBonds
    >>> from corvane.portfolio.time.schedules import Schedules
    >>> from corvane.time.date import Date
    >>> from corvane.time.daycounter import DayCounter
    >>> schedules = Schedules.generate(np.array(["2025-01-15", "2016-06-30"], dtype="datetime64[D]"),
    ...                                np.array(["2030-01-15", "2026-06-30"], dtype="datetime64[D]"), 12)
    >>> bonds = FixedRateBonds(np.array([0, 0]), np.array([100.0, 100.0]), schedules,
    ...                        np.array([0.05, 0.04]), DayCounter("30/360"))
    >>> figure = plot_book(bonds, Date(2027, 1, 15), 0.05)
    >>> figure.get_suptitle(), len(figure.axes)
    ('A book of 2 bonds (1 matured)', 3)
    """
    summary = book_summary(
        bonds,
        settlement,
        yield_rate,
        clean_prices=clean_prices,
        day_counter=day_counter,
        compounding=compounding,
        frequency=frequency,
    )
    figure = Figure(figsize=(11, 7.5), dpi=dpi, layout="constrained")
    FigureCanvasAgg(figure)
    grid = figure.add_gridspec(2, 2, height_ratios=(1.15, 1))
    ladder, maturities, prices = (
        figure.add_subplot(grid[0, :]),
        figure.add_subplot(grid[1, 0]),
        figure.add_subplot(grid[1, 1]),
    )

    years = sorted(set(summary.coupons) | set(summary.redemptions))
    coupons = np.array([summary.coupons.get(y, 0.0) for y in years])
    redemptions = np.array([summary.redemptions.get(y, 0.0) for y in years])
    ladder.bar(years, coupons, color=COUPON_COLOUR, label="coupons")
    ladder.bar(years, redemptions, bottom=coupons, color=REDEMPTION_COLOUR, label="redemptions")
    ladder.set_title(f"Cash still to come after {settlement.isoformat()}, by year")
    ladder.yaxis.set_major_formatter(FuncFormatter(_money))
    ladder.xaxis.set_major_locator(MaxNLocator(integer=True))
    ladder.legend(frameon=False)
    ladder.grid(axis="y", alpha=0.3)

    maturity_years = sorted(summary.maturing)
    maturities.bar(maturity_years, [summary.maturing[y] for y in maturity_years], color="0.55")
    maturities.set_title("Bonds maturing, by year")
    maturities.set_ylabel("bonds")
    maturities.xaxis.set_major_locator(MaxNLocator(integer=True))
    maturities.grid(axis="y", alpha=0.3)

    if summary.clean_prices:
        values = np.asarray(summary.clean_prices)
        prices.hist(values, bins=min(60, max(10, len(values) // 20)), color=PRICE_COLOUR)
        prices.axvline(100.0, color="0.3", linewidth=1, linestyle="--")
        prices.set_xlabel(f"median {np.median(values):.2f}, par dashed")
    prices.set_title(f"Clean prices per 100 at a {yield_rate:.2%} yield")
    prices.set_ylabel("bonds")
    prices.grid(axis="y", alpha=0.3)

    heading = title or f"A book of {summary.bonds:,} bonds"
    notes = [
        f"{n:,} {what}" for n, what in ((summary.matured, "matured"), (summary.failed, "could not be priced")) if n
    ]
    figure.suptitle(heading + (f" ({', '.join(notes)})" if notes else ""), fontsize=14)
    if path is not None:
        figure.savefig(path, format="png", metadata={"Software": None})  # the same book, the same bytes
    return figure

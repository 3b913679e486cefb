"""Scenarios in one call: the bulk questions of bonds_book.analytics at K
quotes (or on K curves) for the N bonds of a book, as a (K, N) array.

Each function takes what its namesake in ``bonds_book.analytics`` takes, and
a quote argument (yields, clean prices or z-spreads) may also hold one row
per scenario, broadcast as NumPy broadcasts against the book's N bonds:

- a scalar or a 1-D array of one value per bond is one scenario: the answer
  is (1, N);
- an array of shape (K, 1) is K scenarios of one quote for all bonds (K
  parallel shifts), one of shape (K, N) K scenarios of one quote per bond:
  the answer is (K, N);
- on a curve, a list or tuple of K curves is K scenarios too (one curve is
  the same in every scenario); the counts of the quote rows and the curves
  are equal or one of them is 1.

Row k of the answer is, bond for bond and bit for bit, what the bulk call
answers for scenario k's quote and curve: ``scenarios.clean_prices(bonds,
yields[:, None] + shifts, d)[k]`` is ``analytics.clean_prices(bonds,
yields + shifts[k], d)``. The collection is read once for all scenarios,
and every scenario answers for that state; each runs on the kernel's
``threads`` threads.

``failures=True`` gives a :class:`ScenarioAnswers`: the (K, N) values and a
tuple of K :class:`~bonds_book.analytics.Failures`, the k-th being those
that the bulk call of scenario k reports (positions are bond positions).
``errors="raise"`` raises the first failure of the first scenario that has
one, with a note naming the scenario. ``progress(done, total)`` counts the
bonds of all scenarios (``total`` is K * N).
"""

from __future__ import annotations

import datetime
from collections.abc import Callable, Sequence
from typing import Any, Literal, NamedTuple, overload

import numpy as np
import numpy.typing as npt

from bonds_book import _scenarios
from bonds_book import analytics as _analytics
from bonds_book.analytics import Errors, Failures, Progress
from corvane.cashflows.duration import Duration
from corvane.compounding import Compounding
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.termstructures.curves import YieldCurve
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

__all__ = [
    "Curves",
    "DateLike",
    "Quotes",
    "ScenarioAnswers",
    "Settlement",
    "basis_point_values",
    "bond_yields",
    "clean_prices",
    "clean_prices_on_curve",
    "convexities",
    "dirty_prices",
    "dirty_prices_on_curve",
    "durations",
    "z_spreads",
]

DateLike = Date | datetime.date | np.datetime64 | str
"""A settlement date as the bulk calls take it."""
Settlement = DateLike | npt.NDArray[np.datetime64]
"""One settlement date for all bonds, or a ``datetime64[D]`` array of one per bond."""
Quotes = (
    float
    | npt.NDArray[np.floating[Any]]
    | npt.NDArray[np.integer[Any]]
    | npt.NDArray[np.bool_]
    | Sequence[float]
    | Sequence[Sequence[float]]
)
"""Yields, prices or spreads: a number, one per bond, or rows of them (one per scenario)."""
Curves = YieldCurve | Sequence[YieldCurve]
"""One curve for every scenario, or a list or tuple of one curve per scenario."""


class ScenarioAnswers(NamedTuple):
    """The answers of K scenarios with their failures (``failures=True``).

    Attributes
    ----------
    values : NDArray[np.float64]
        The (K, N) answers, NaN where a bond failed.
    failures : tuple[Failures, ...]
        One :class:`~bonds_book.analytics.Failures` per scenario, as the bulk
        call of that scenario reports them.
    """

    values: npt.NDArray[np.float64]
    failures: tuple[Failures, ...]

    def failed(self) -> npt.NDArray[np.bool_]:
        """Where a bond failed: a (K, N) mask, True at ``[k, position]`` of
        every failure of scenario k."""
        mask = np.zeros(self.values.shape, dtype=bool)
        for k, found in enumerate(self.failures):
            mask[k, found.positions] = True
        return mask


_Answer = npt.NDArray[np.float64] | ScenarioAnswers


def _run(
    function: str,
    bonds: FixedRateBonds,
    quotes: Any,
    name: str,
    curves: Curves | None,
    failures: bool,
    threads: int | None,
    progress: Progress | None,
    call: Callable[[Any, Any, Progress | None], Any],
) -> _Answer:
    """`call(quote, curve, progress)` of every scenario, on one reading of the book."""
    with _scenarios.one_reading(bonds, threads) as n:
        quote_count, quote = _scenarios.quote_rows(quotes, n, name)
        curve_count, curve = _scenarios.curve_rows(curves) if curves is not None else (None, lambda k: None)
        count = _scenarios.broadcast({name: quote_count, "curves": curve_count})
        values, found = _scenarios.across(
            function, count, n, failures, progress, lambda k, share: call(quote(k), curve(k), share)
        )
    return ScenarioAnswers(values, found) if failures else values


@overload
def clean_prices(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: Literal[False] = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> npt.NDArray[np.float64]: ...


@overload
def clean_prices(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: Literal[True],
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> ScenarioAnswers: ...


@overload
def clean_prices(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: bool = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> _Answer: ...


def clean_prices(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> _Answer:
    """Each bond's clean price per 100 of face amount at each scenario's
    yields: row k is ``analytics.clean_prices(bonds, yields[k], ...)``.

    Parameters
    ----------
    bonds : FixedRateBonds
        The book (slices included), read once for all scenarios.
    yields : array_like
        A scalar or one yield per bond (one scenario), or (K, 1) / (K, N)
        rows of yields, one row per scenario.
    settlement_dates : DateLike or NDArray[np.datetime64]
        One date for all bonds or one per bond, the same in every scenario.
    day_counter, compounding, frequency
        The yields' quote, as for ``analytics.clean_prices``.
    errors, failures, threads, progress
        As for the bulk call; see the module's notes.

    Returns
    -------
    NDArray[np.float64] or ScenarioAnswers
        The (K, N) answers, row k that of scenario k, NaN where a bond
        failed; with ``failures=True`` a ScenarioAnswers of the values and
        each scenario's Failures.

    Raises
    ------
    TypeError
        For what is no FixedRateBonds, and for yields or options the bulk call
        refuses by type.
    ValueError
        For yields of another shape, scenario counts that do not broadcast, and
        options the bulk call refuses; with ``errors="raise"``, the first
        failure (its own exception type), noted with its scenario.

    Examples
    --------
    >>> shifts = np.linspace(-0.01, 0.01, 5)[:, None]  # five parallel shifts
    >>> prices = scenarios.clean_prices(bonds, 0.04 + shifts, Date(2026, 12, 18))   # (5, N)
    """
    return _run(
        "clean_prices",
        bonds,
        yields,
        "yields",
        None,
        failures,
        threads,
        progress,
        lambda rates, _, share: _analytics.clean_prices(
            bonds,
            rates,
            settlement_dates,
            day_counter=day_counter,
            compounding=compounding,
            frequency=frequency,
            errors=errors,
            failures=failures,
            threads=threads,
            progress=share,
        ),
    )


@overload
def dirty_prices(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: Literal[False] = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> npt.NDArray[np.float64]: ...


@overload
def dirty_prices(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: Literal[True],
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> ScenarioAnswers: ...


@overload
def dirty_prices(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: bool = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> _Answer: ...


def dirty_prices(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> _Answer:
    """Each bond's dirty price per 100 of face amount at each scenario's
    yields: row k is ``analytics.dirty_prices(bonds, yields[k], ...)``.

    Parameters
    ----------
    bonds : FixedRateBonds
        The book (slices included), read once for all scenarios.
    yields : array_like
        A scalar or one yield per bond (one scenario), or (K, 1) / (K, N)
        rows of yields, one row per scenario.
    settlement_dates : DateLike or NDArray[np.datetime64]
        One date for all bonds or one per bond, the same in every scenario.
    day_counter, compounding, frequency
        The yields' quote, as for ``analytics.dirty_prices``.
    errors, failures, threads, progress
        As for the bulk call; see the module's notes.

    Returns
    -------
    NDArray[np.float64] or ScenarioAnswers
        The (K, N) answers, row k that of scenario k, NaN where a bond
        failed; with ``failures=True`` a ScenarioAnswers of the values and
        each scenario's Failures.

    Raises
    ------
    TypeError
        For what is no FixedRateBonds, and for yields or options the bulk call
        refuses by type.
    ValueError
        For yields of another shape, scenario counts that do not broadcast, and
        options the bulk call refuses; with ``errors="raise"``, the first
        failure (its own exception type), noted with its scenario.

    Examples
    --------
    >>> shifts = np.linspace(-0.01, 0.01, 5)[:, None]  # five parallel shifts
    >>> prices = scenarios.dirty_prices(bonds, 0.04 + shifts, Date(2026, 12, 18))   # (5, N)
    """
    return _run(
        "dirty_prices",
        bonds,
        yields,
        "yields",
        None,
        failures,
        threads,
        progress,
        lambda rates, _, share: _analytics.dirty_prices(
            bonds,
            rates,
            settlement_dates,
            day_counter=day_counter,
            compounding=compounding,
            frequency=frequency,
            errors=errors,
            failures=failures,
            threads=threads,
            progress=share,
        ),
    )


@overload
def durations(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    kind: Duration | int = ...,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: Literal[False] = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> npt.NDArray[np.float64]: ...


@overload
def durations(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    kind: Duration | int = ...,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: Literal[True],
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> ScenarioAnswers: ...


@overload
def durations(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    kind: Duration | int = ...,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: bool = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> _Answer: ...


def durations(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    kind: Duration | int = Duration.Modified,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> _Answer:
    """Each bond's duration in years at each scenario's yields: row k is
    ``analytics.durations(bonds, yields[k], ..., kind=kind)``.

    Parameters
    ----------
    bonds : FixedRateBonds
        The book (slices included), read once for all scenarios.
    yields : array_like
        A scalar or one yield per bond (one scenario), or (K, 1) / (K, N)
        rows of yields, one row per scenario.
    settlement_dates : DateLike or NDArray[np.datetime64]
        One date for all bonds or one per bond, the same in every scenario.
    kind : Duration or int
        Simple, Macaulay or Modified (the default).
    day_counter, compounding, frequency
        The yields' quote, as for ``analytics.durations``.
    errors, failures, threads, progress
        As for the bulk call; see the module's notes.

    Returns
    -------
    NDArray[np.float64] or ScenarioAnswers
        The (K, N) answers, row k that of scenario k, NaN where a bond
        failed; with ``failures=True`` a ScenarioAnswers of the values and
        each scenario's Failures.

    Raises
    ------
    TypeError
        For what is no FixedRateBonds, and for yields or options the bulk call
        refuses by type.
    ValueError
        For yields of another shape, scenario counts that do not broadcast, and
        options the bulk call refuses; with ``errors="raise"``, the first
        failure (its own exception type), noted with its scenario.

    Examples
    --------
    >>> shifts = np.linspace(-0.01, 0.01, 5)[:, None]  # five parallel shifts
    >>> prices = scenarios.durations(bonds, 0.04 + shifts, Date(2026, 12, 18))   # (5, N)
    """
    return _run(
        "durations",
        bonds,
        yields,
        "yields",
        None,
        failures,
        threads,
        progress,
        lambda rates, _, share: _analytics.durations(
            bonds,
            rates,
            settlement_dates,
            kind=kind,
            day_counter=day_counter,
            compounding=compounding,
            frequency=frequency,
            errors=errors,
            failures=failures,
            threads=threads,
            progress=share,
        ),
    )


@overload
def convexities(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: Literal[False] = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> npt.NDArray[np.float64]: ...


@overload
def convexities(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: Literal[True],
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> ScenarioAnswers: ...


@overload
def convexities(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: bool = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> _Answer: ...


def convexities(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> _Answer:
    """Each bond's convexity at each scenario's yields: row k is
    ``analytics.convexities(bonds, yields[k], ...)``.

    Parameters
    ----------
    bonds : FixedRateBonds
        The book (slices included), read once for all scenarios.
    yields : array_like
        A scalar or one yield per bond (one scenario), or (K, 1) / (K, N)
        rows of yields, one row per scenario.
    settlement_dates : DateLike or NDArray[np.datetime64]
        One date for all bonds or one per bond, the same in every scenario.
    day_counter, compounding, frequency
        The yields' quote, as for ``analytics.convexities``.
    errors, failures, threads, progress
        As for the bulk call; see the module's notes.

    Returns
    -------
    NDArray[np.float64] or ScenarioAnswers
        The (K, N) answers, row k that of scenario k, NaN where a bond
        failed; with ``failures=True`` a ScenarioAnswers of the values and
        each scenario's Failures.

    Raises
    ------
    TypeError
        For what is no FixedRateBonds, and for yields or options the bulk call
        refuses by type.
    ValueError
        For yields of another shape, scenario counts that do not broadcast, and
        options the bulk call refuses; with ``errors="raise"``, the first
        failure (its own exception type), noted with its scenario.

    Examples
    --------
    >>> shifts = np.linspace(-0.01, 0.01, 5)[:, None]  # five parallel shifts
    >>> prices = scenarios.convexities(bonds, 0.04 + shifts, Date(2026, 12, 18))   # (5, N)
    """
    return _run(
        "convexities",
        bonds,
        yields,
        "yields",
        None,
        failures,
        threads,
        progress,
        lambda rates, _, share: _analytics.convexities(
            bonds,
            rates,
            settlement_dates,
            day_counter=day_counter,
            compounding=compounding,
            frequency=frequency,
            errors=errors,
            failures=failures,
            threads=threads,
            progress=share,
        ),
    )


@overload
def basis_point_values(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: Literal[False] = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> npt.NDArray[np.float64]: ...


@overload
def basis_point_values(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: Literal[True],
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> ScenarioAnswers: ...


@overload
def basis_point_values(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: bool = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> _Answer: ...


def basis_point_values(
    bonds: FixedRateBonds,
    yields: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> _Answer:
    """Each bond's basis-point value per 100 of face amount at each
    scenario's yields: row k is ``analytics.basis_point_values(bonds,
    yields[k], ...)``.

    Parameters
    ----------
    bonds : FixedRateBonds
        The book (slices included), read once for all scenarios.
    yields : array_like
        A scalar or one yield per bond (one scenario), or (K, 1) / (K, N)
        rows of yields, one row per scenario.
    settlement_dates : DateLike or NDArray[np.datetime64]
        One date for all bonds or one per bond, the same in every scenario.
    day_counter, compounding, frequency
        The yields' quote, as for ``analytics.basis_point_values``.
    errors, failures, threads, progress
        As for the bulk call; see the module's notes.

    Returns
    -------
    NDArray[np.float64] or ScenarioAnswers
        The (K, N) answers, row k that of scenario k, NaN where a bond
        failed; with ``failures=True`` a ScenarioAnswers of the values and
        each scenario's Failures.

    Raises
    ------
    TypeError
        For what is no FixedRateBonds, and for yields or options the bulk call
        refuses by type.
    ValueError
        For yields of another shape, scenario counts that do not broadcast, and
        options the bulk call refuses; with ``errors="raise"``, the first
        failure (its own exception type), noted with its scenario.

    Examples
    --------
    >>> shifts = np.linspace(-0.01, 0.01, 5)[:, None]  # five parallel shifts
    >>> prices = scenarios.basis_point_values(bonds, 0.04 + shifts, Date(2026, 12, 18))   # (5, N)
    """
    return _run(
        "basis_point_values",
        bonds,
        yields,
        "yields",
        None,
        failures,
        threads,
        progress,
        lambda rates, _, share: _analytics.basis_point_values(
            bonds,
            rates,
            settlement_dates,
            day_counter=day_counter,
            compounding=compounding,
            frequency=frequency,
            errors=errors,
            failures=failures,
            threads=threads,
            progress=share,
        ),
    )


@overload
def bond_yields(
    bonds: FixedRateBonds,
    clean_prices: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    accuracy: float = ...,
    max_iterations: int = ...,
    errors: Errors = ...,
    failures: Literal[False] = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> npt.NDArray[np.float64]: ...


@overload
def bond_yields(
    bonds: FixedRateBonds,
    clean_prices: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    accuracy: float = ...,
    max_iterations: int = ...,
    errors: Errors = ...,
    failures: Literal[True],
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> ScenarioAnswers: ...


@overload
def bond_yields(
    bonds: FixedRateBonds,
    clean_prices: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    accuracy: float = ...,
    max_iterations: int = ...,
    errors: Errors = ...,
    failures: bool = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> _Answer: ...


def bond_yields(
    bonds: FixedRateBonds,
    clean_prices: Quotes,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    accuracy: float = 1e-10,
    max_iterations: int = 100,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> _Answer:
    """The yield at which each bond's clean price is each scenario's: row
    k is ``analytics.bond_yields(bonds, clean_prices[k], ...)``.

    Parameters
    ----------
    bonds : FixedRateBonds
        The book (slices included), read once for all scenarios.
    clean_prices : array_like
        A scalar or one clean price per bond (one scenario), or (K, 1) /
        (K, N) rows of clean prices, one row per scenario.
    settlement_dates : DateLike or NDArray[np.datetime64]
        One date for all bonds or one per bond, the same in every scenario.
    day_counter, compounding, frequency
        The yields' quote, as for ``analytics.bond_yields``.
    accuracy, max_iterations
        The solver's, as for ``analytics.bond_yields``.
    errors, failures, threads, progress
        As for the bulk call; see the module's notes.

    Returns
    -------
    NDArray[np.float64] or ScenarioAnswers
        The (K, N) answers, row k that of scenario k, NaN where a bond
        failed; with ``failures=True`` a ScenarioAnswers of the values and
        each scenario's Failures.

    Raises
    ------
    TypeError
        For what is no FixedRateBonds, and for clean_prices or options the bulk call
        refuses by type.
    ValueError
        For clean_prices of another shape, scenario counts that do not broadcast, and
        options the bulk call refuses; with ``errors="raise"``, the first
        failure (its own exception type), noted with its scenario.

    Examples
    --------
    >>> quotes = np.array([[99.0], [100.0], [101.0]])  # three prices for every bond
    >>> found = scenarios.bond_yields(bonds, quotes, Date(2026, 12, 18))   # (3, N)
    """
    return _run(
        "bond_yields",
        bonds,
        clean_prices,
        "clean_prices",
        None,
        failures,
        threads,
        progress,
        lambda prices, _, share: _analytics.bond_yields(
            bonds,
            prices,
            settlement_dates,
            day_counter=day_counter,
            compounding=compounding,
            frequency=frequency,
            accuracy=accuracy,
            max_iterations=max_iterations,
            errors=errors,
            failures=failures,
            threads=threads,
            progress=share,
        ),
    )


@overload
def clean_prices_on_curve(
    bonds: FixedRateBonds,
    curve: Curves,
    settlement_dates: Settlement,
    *,
    z_spreads: Quotes = ...,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: Literal[False] = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> npt.NDArray[np.float64]: ...


@overload
def clean_prices_on_curve(
    bonds: FixedRateBonds,
    curve: Curves,
    settlement_dates: Settlement,
    *,
    z_spreads: Quotes = ...,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: Literal[True],
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> ScenarioAnswers: ...


@overload
def clean_prices_on_curve(
    bonds: FixedRateBonds,
    curve: Curves,
    settlement_dates: Settlement,
    *,
    z_spreads: Quotes = ...,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: bool = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> _Answer: ...


def clean_prices_on_curve(
    bonds: FixedRateBonds,
    curve: Curves,
    settlement_dates: Settlement,
    *,
    z_spreads: Quotes = 0.0,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> _Answer:
    """Each bond's clean price per 100 of face amount on each scenario's
    curve with its z-spreads: row k is ``analytics.clean_prices_on_curve(
    bonds, curve[k], ..., z_spreads=z_spreads[k])``.

    Parameters
    ----------
    bonds : FixedRateBonds
        The book (slices included), read once for all scenarios.
    curve : YieldCurve or sequence of YieldCurve
        A ZeroCurve or DiscountCurve for every scenario, or a list or tuple
        of one per scenario.
    settlement_dates : DateLike or NDArray[np.datetime64]
        One date for all bonds or one per bond, the same in every scenario.
    z_spreads : array_like
        A scalar or one spread per bond (one scenario), or (K, 1) / (K, N)
        rows of spreads, one row per scenario: K parallel spreads are (K, 1).
    day_counter, compounding, frequency
        The spreads' quote, as for ``analytics.clean_prices_on_curve``.
    errors, failures, threads, progress
        As for the bulk call; see the module's notes.

    Returns
    -------
    NDArray[np.float64] or ScenarioAnswers
        The (K, N) answers, row k that of scenario k, NaN where a bond
        failed; with ``failures=True`` a ScenarioAnswers of the values and
        each scenario's Failures.

    Raises
    ------
    TypeError
        For what is no FixedRateBonds, and for z_spreads or curves or options the bulk call
        refuses by type.
    ValueError
        For z_spreads or curves of another shape, scenario counts that do not broadcast, and
        options the bulk call refuses; with ``errors="raise"``, the first
        failure (its own exception type), noted with its scenario.

    Examples
    --------
    >>> spreads = np.array([[0.0], [0.001], [0.002]])  # three parallel spreads
    >>> prices = scenarios.clean_prices_on_curve(bonds, curve, Date(2026, 12, 18), z_spreads=spreads)
    """
    return _run(
        "clean_prices_on_curve",
        bonds,
        z_spreads,
        "z_spreads",
        curve,
        failures,
        threads,
        progress,
        lambda spreads, on, share: _analytics.clean_prices_on_curve(
            bonds,
            on,
            settlement_dates,
            z_spreads=spreads,
            day_counter=day_counter,
            compounding=compounding,
            frequency=frequency,
            errors=errors,
            failures=failures,
            threads=threads,
            progress=share,
        ),
    )


@overload
def dirty_prices_on_curve(
    bonds: FixedRateBonds,
    curve: Curves,
    settlement_dates: Settlement,
    *,
    z_spreads: Quotes = ...,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: Literal[False] = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> npt.NDArray[np.float64]: ...


@overload
def dirty_prices_on_curve(
    bonds: FixedRateBonds,
    curve: Curves,
    settlement_dates: Settlement,
    *,
    z_spreads: Quotes = ...,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: Literal[True],
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> ScenarioAnswers: ...


@overload
def dirty_prices_on_curve(
    bonds: FixedRateBonds,
    curve: Curves,
    settlement_dates: Settlement,
    *,
    z_spreads: Quotes = ...,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    errors: Errors = ...,
    failures: bool = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> _Answer: ...


def dirty_prices_on_curve(
    bonds: FixedRateBonds,
    curve: Curves,
    settlement_dates: Settlement,
    *,
    z_spreads: Quotes = 0.0,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> _Answer:
    """Each bond's dirty price per 100 of face amount on each scenario's
    curve with its z-spreads: row k is ``analytics.dirty_prices_on_curve(
    bonds, curve[k], ..., z_spreads=z_spreads[k])``.

    Parameters
    ----------
    bonds : FixedRateBonds
        The book (slices included), read once for all scenarios.
    curve : YieldCurve or sequence of YieldCurve
        A ZeroCurve or DiscountCurve for every scenario, or a list or tuple
        of one per scenario.
    settlement_dates : DateLike or NDArray[np.datetime64]
        One date for all bonds or one per bond, the same in every scenario.
    z_spreads : array_like
        A scalar or one spread per bond (one scenario), or (K, 1) / (K, N)
        rows of spreads, one row per scenario: K parallel spreads are (K, 1).
    day_counter, compounding, frequency
        The spreads' quote, as for ``analytics.dirty_prices_on_curve``.
    errors, failures, threads, progress
        As for the bulk call; see the module's notes.

    Returns
    -------
    NDArray[np.float64] or ScenarioAnswers
        The (K, N) answers, row k that of scenario k, NaN where a bond
        failed; with ``failures=True`` a ScenarioAnswers of the values and
        each scenario's Failures.

    Raises
    ------
    TypeError
        For what is no FixedRateBonds, and for z_spreads or curves or options the bulk call
        refuses by type.
    ValueError
        For z_spreads or curves of another shape, scenario counts that do not broadcast, and
        options the bulk call refuses; with ``errors="raise"``, the first
        failure (its own exception type), noted with its scenario.

    Examples
    --------
    >>> spreads = np.array([[0.0], [0.001], [0.002]])  # three parallel spreads
    >>> prices = scenarios.dirty_prices_on_curve(bonds, curve, Date(2026, 12, 18), z_spreads=spreads)
    """
    return _run(
        "dirty_prices_on_curve",
        bonds,
        z_spreads,
        "z_spreads",
        curve,
        failures,
        threads,
        progress,
        lambda spreads, on, share: _analytics.dirty_prices_on_curve(
            bonds,
            on,
            settlement_dates,
            z_spreads=spreads,
            day_counter=day_counter,
            compounding=compounding,
            frequency=frequency,
            errors=errors,
            failures=failures,
            threads=threads,
            progress=share,
        ),
    )


@overload
def z_spreads(
    bonds: FixedRateBonds,
    clean_prices: Quotes,
    curve: Curves,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    accuracy: float = ...,
    max_iterations: int = ...,
    errors: Errors = ...,
    failures: Literal[False] = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> npt.NDArray[np.float64]: ...


@overload
def z_spreads(
    bonds: FixedRateBonds,
    clean_prices: Quotes,
    curve: Curves,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    accuracy: float = ...,
    max_iterations: int = ...,
    errors: Errors = ...,
    failures: Literal[True],
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> ScenarioAnswers: ...


@overload
def z_spreads(
    bonds: FixedRateBonds,
    clean_prices: Quotes,
    curve: Curves,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = ...,
    compounding: Compounding | int = ...,
    frequency: Frequency | int = ...,
    accuracy: float = ...,
    max_iterations: int = ...,
    errors: Errors = ...,
    failures: bool = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> _Answer: ...


def z_spreads(
    bonds: FixedRateBonds,
    clean_prices: Quotes,
    curve: Curves,
    settlement_dates: Settlement,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    accuracy: float = 1e-10,
    max_iterations: int = 100,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> _Answer:
    """The spread over each scenario's curve at which each bond's clean
    price on it is each scenario's price: row k is ``analytics.z_spreads(
    bonds, clean_prices[k], curve[k], ...)``.

    Parameters
    ----------
    bonds : FixedRateBonds
        The book (slices included), read once for all scenarios.
    clean_prices : array_like
        A scalar or one clean price per bond (one scenario), or (K, 1) /
        (K, N) rows of clean prices, one row per scenario.
    curve : YieldCurve or sequence of YieldCurve
        A ZeroCurve or DiscountCurve for every scenario, or a list or tuple
        of one per scenario.
    settlement_dates : DateLike or NDArray[np.datetime64]
        One date for all bonds or one per bond, the same in every scenario.
    day_counter, compounding, frequency
        The spreads' quote, as for ``analytics.z_spreads``.
    accuracy, max_iterations
        The solver's, as for ``analytics.z_spreads``.
    errors, failures, threads, progress
        As for the bulk call; see the module's notes.

    Returns
    -------
    NDArray[np.float64] or ScenarioAnswers
        The (K, N) answers, row k that of scenario k, NaN where a bond
        failed; with ``failures=True`` a ScenarioAnswers of the values and
        each scenario's Failures.

    Raises
    ------
    TypeError
        For what is no FixedRateBonds, and for clean_prices or curves or options the bulk call
        refuses by type.
    ValueError
        For clean_prices or curves of another shape, scenario counts that do not broadcast, and
        options the bulk call refuses; with ``errors="raise"``, the first
        failure (its own exception type), noted with its scenario.

    Examples
    --------
    >>> spreads = scenarios.z_spreads(bonds, clean, [low, base, high], Date(2026, 12, 18))
    """
    return _run(
        "z_spreads",
        bonds,
        clean_prices,
        "clean_prices",
        curve,
        failures,
        threads,
        progress,
        lambda prices, on, share: _analytics.z_spreads(
            bonds,
            prices,
            on,
            settlement_dates,
            day_counter=day_counter,
            compounding=compounding,
            frequency=frequency,
            accuracy=accuracy,
            max_iterations=max_iterations,
            errors=errors,
            failures=failures,
            threads=threads,
            progress=share,
        ),
    )

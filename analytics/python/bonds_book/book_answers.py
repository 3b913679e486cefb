"""The questions a desk asks of a book, answered for a whole collection.

``ANSWERS`` are the questions by name (``clean``, ``dirty``, ``accrued``,
``yield``, ``duration``, ``convexity``, ``bpv``, ``z-spread``); a ``Quotes``
says what they are asked at: flat yields (one column per answer and yield,
``clean_0.04``), each bond's clean price (the yield and the risk answers
come from it), a zero curve (clean and dirty prices on it), or a price and
a curve (the z-spread as well). ``answer_bonds`` answers a collection in one
bulk call per question (``bonds_book.analytics``); ``walk_bonds`` asks each
bond the same questions in turn, and is what the bulk calls are checked
against. Durations are modified durations; the basis-point value is
QuantLib's, negative when the price falls.

Examples
--------
The examples of the functions ask this book: a 5% annual bond from 2025 to
2030 and a 4% one that matured in 2026, both on 30/360, settled on a coupon
date of the first, with yields quoted on 30/360.

>>> import numpy as np
>>> from bonds_book.book_answers import Quotes, answer_bonds, answer_names, walk_bonds
>>> from corvane.portfolio.instruments.bonds import FixedRateBonds
>>> from corvane.portfolio.time.schedules import Schedules
>>> from corvane.time.date import Date
>>> from corvane.time.daycounter import DayCounter
>>> schedules = Schedules.generate(np.array(["2025-01-15", "2016-06-30"], dtype="datetime64[D]"),
...                                np.array(["2030-01-15", "2026-06-30"], dtype="datetime64[D]"), 12)
>>> bonds = FixedRateBonds(np.array([0, 0]), np.array([100.0, 100.0]), schedules,
...                        np.array([0.05, 0.04]), DayCounter("30/360"))
>>> settlement = Date(2027, 1, 15)
>>> quote = dict(day_counter=DayCounter("30/360"))
"""

from __future__ import annotations

import dataclasses
from collections.abc import Callable, Mapping, Sequence
from typing import Any

import numpy as np

from bonds_book import analytics as bonds_analytics
from corvane.cashflows.duration import Duration
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.termstructures.curves import YieldCurve
from corvane.time.date import Date

__all__ = ["ANSWERS", "DEFAULT_ANSWERS", "Quotes", "answer_bonds", "answer_names", "walk_bonds"]

# The questions, in the order of the result's columns.
ANSWERS = ("accrued", "clean", "dirty", "yield", "duration", "convexity", "bpv", "z-spread")
DEFAULT_ANSWERS = ("clean", "accrued")
# What a bond may raise for its own values; anything else stops the pricing.
PRICE_ERRORS = (RuntimeError, ValueError, TypeError, OverflowError)
EPOCH_SERIAL = bonds_analytics._EPOCH_SERIAL  # the serial number of 1970-01-01
BUILD_NOTE = "while building bond "  # the collection's note on a bond it cannot build
_YIELD_RISK = {"duration": "durations", "convexity": "convexities", "bpv": "basis_point_values"}
_ONE_RISK = {"duration": "duration", "convexity": "convexity", "bpv": "basis_point_value"}


@dataclasses.dataclass(frozen=True)
class Quotes:
    """What the questions are asked at: ``yields`` (flat, one column per
    answer and yield), or the bonds' clean ``prices`` (one per bond) and/or
    a ``curve``; ``quote`` (day_counter, compounding, frequency) is how
    yields and z-spreads are quoted.

    Parameters
    ----------
    yields : sequence of float, default ()
        Flat yields as rates (0.04 for 4%), each asked of every bond; not
        given with ``prices`` or ``curve``.
    prices : numpy.ndarray or None, default None
        Each bond's clean price per 100 of face amount, one per bond.
    curve : YieldCurve or None, default None
        A zero or discount curve the bonds are priced on.
    quote : mapping, default {}
        ``day_counter``, ``compounding`` and ``frequency`` as the bulk calls
        of ``bonds_book.analytics`` take them; their defaults for those not
        given.

    Whether the questions asked fit these quotes is checked when they are
    asked (``answer_names``), not here.

    Examples
    --------
    >>> Quotes(yields=(0.04, 0.05)).flat
    True
    >>> Quotes(prices=np.array([101.0, 99.0])).take(np.array([1])).prices
    array([99.])
    """

    yields: Sequence[float] = ()
    prices: np.ndarray | None = None
    curve: YieldCurve | None = None
    quote: Mapping[str, Any] = dataclasses.field(default_factory=dict)

    @property
    def flat(self) -> bool:
        """True when neither prices nor a curve are given: the quotes are
        the flat ``yields``."""
        return self.prices is None and self.curve is None

    def take(self, which: np.ndarray) -> Quotes:
        """The quotes of the bonds ``which`` (positions or a mask): the same
        quotes with ``prices`` taken at ``which``."""
        return dataclasses.replace(self, prices=None if self.prices is None else self.prices[which])


def check_answers(answers: Sequence[str], quotes: Quotes) -> tuple[str, ...]:
    """The ``answers`` in column order, or ValueError for one not known,
    given twice or that ``quotes`` cannot answer."""
    folded = [a.strip().casefold().replace("_", "-") for a in answers]
    unknown = [a for a, f in zip(answers, folded) if f not in ANSWERS]
    if unknown:
        raise ValueError(f"unknown answer(s) {', '.join(map(repr, unknown))}; known: {', '.join(ANSWERS)}")
    if len(set(folded)) != len(folded):
        raise ValueError(f"the answers {', '.join(answers)} repeat one")
    if not folded:
        raise ValueError("no answer asked")
    if not quotes.flat and quotes.yields:
        raise ValueError("flat yields are not asked with a price per bond or a curve")
    if quotes.flat and "yield" in folded:
        raise ValueError("the yield is an answer only from a price per bond or a curve (flat yields are given)")
    if "z-spread" in folded and (quotes.prices is None or quotes.curve is None):
        raise ValueError("the z-spread needs both a price per bond and a curve")
    for y in quotes.yields:
        if not np.isfinite(y):
            raise ValueError(f"the yield {y} is not a finite number")
    if len({f"{y:g}" for y in quotes.yields}) != len(quotes.yields):
        raise ValueError(f"the yields {', '.join(f'{y:g}' for y in quotes.yields)} repeat one")
    return tuple(a for a in ANSWERS if a in folded)


def answer_names(answers: Sequence[str], quotes: Quotes) -> list[str]:
    """The result's columns for ``answers`` (checked): ``accrued`` alone,
    the others once per flat yield (``clean_0.04``) or once (``clean``,
    ``z_spread``).

    Parameters
    ----------
    answers : sequence of str
        Names of ``ANSWERS`` in any case and any order, with ``_`` for
        ``-`` if wished (``z_spread``).
    quotes : Quotes
        What the answers are asked at.

    Returns
    -------
    list of str
        The columns in the order of ``ANSWERS``; for flat yields, those of
        each answer in the order of the yields, named by the yield as ``{:g}``
        writes it.

    Raises
    ------
    ValueError
        An answer not known, one given twice, none at all, flat yields given
        with prices or a curve, a yield that is not finite or given twice,
        the yield asked at flat yields, or the z-spread without both prices
        and a curve.

    Examples
    --------
    >>> answer_names(["Duration", "clean", "accrued"], Quotes(yields=(0.04, 0.05)))
    ['accrued', 'clean_0.04', 'clean_0.05', 'duration_0.04', 'duration_0.05']
    >>> answer_names(["yield", "clean"], Quotes(prices=np.array([101.0, 99.0])))
    ['clean', 'yield']
    >>> answer_names(["yield"], Quotes(yields=(0.04,)))
    Traceback (most recent call last):
    ...
    ValueError: the yield is an answer only from a price per bond or a curve (flat yields are given)
    """
    names = []
    for answer in check_answers(answers, quotes):
        column = answer.replace("-", "_")
        if answer == "accrued" or not quotes.flat:
            names.append(column)
        else:
            names.extend(f"{column}_{y:g}" for y in quotes.yields)
    return names


@dataclasses.dataclass
class _Question:
    """One column: asked of the whole collection (``bulk(threads)`` gives the
    values and their Failures, or values alone for an answer that cannot
    fail) and of one bond (``one(bond, i)``); NaN for a matured bond unless
    ``when_matured``."""

    name: str
    bulk: Callable[[int | None], Any]
    one: Callable[[Any, int], float]
    when_matured: bool = False


def _plan(bonds: FixedRateBonds, settlement: Date, answers: Sequence[str], quotes: Quotes, got: dict) -> list:
    """The questions for ``answers`` in the order they are asked, those that
    others need included (the yield of a price, the price on a curve the
    yield comes from). ``got`` holds the bulk answers as they come, by name;
    ``one`` reads a bond's earlier answers from ``got`` too."""
    ba, quote, curve, prices = bonds_analytics, dict(quotes.quote), quotes.curve, quotes.prices
    asked = set(check_answers(answers, quotes))
    plan: list[_Question] = [
        _Question(
            "accrued",
            lambda t: ba.accrued_amounts(bonds, settlement, failures=True, threads=t),
            lambda b, i: b.accrued_amount(settlement),
            when_matured=True,
        )
    ]
    if quotes.flat:
        for y in quotes.yields:
            for answer in ("clean", "dirty"):
                if answer in asked:
                    function, method = f"{answer}_prices", f"{answer}_price"
                    plan.append(
                        _Question(
                            f"{answer}_{y:g}",
                            lambda t, f=function, y=y: getattr(ba, f)(
                                bonds, y, settlement, failures=True, threads=t, **quote
                            ),
                            lambda b, i, m=method, y=y: getattr(b, m)(y, settlement, **quote),
                        )
                    )
            for answer in _YIELD_RISK:
                if answer in asked:
                    plan.append(_risk(bonds, settlement, answer, f"{answer}_{y:g}", lambda i, y=y: y, quote))
        return plan
    yields_from = "prices" if prices is not None else "curve"
    needs_yield = bool(asked & {"yield", "duration", "convexity", "bpv"} or ("dirty" in asked and curve is None))
    if curve is not None and ("clean" in asked or "dirty" in asked or (needs_yield and prices is None)):
        for answer in ("clean", "dirty"):
            if answer in asked or (answer == "clean" and needs_yield and prices is None):
                function, method = f"{answer}_prices_on_curve", f"{answer}_price_on_curve"
                plan.append(
                    _Question(
                        answer,
                        lambda t, f=function: getattr(ba, f)(
                            bonds, curve, settlement, failures=True, threads=t, **quote
                        ),
                        lambda b, i, m=method: getattr(b, m)(curve, settlement, **quote),
                    )
                )
    elif "clean" in asked:  # the price given
        plan.append(_Question("clean", lambda t: prices.copy(), lambda b, i: prices[i]))
    if needs_yield:

        def price_of(i: int | None = None) -> Any:
            source = prices if yields_from == "prices" else got["clean"]
            return source if i is None else source[i]

        plan.append(
            _Question(
                "yield",
                lambda t: ba.bond_yields(bonds, price_of(), settlement, failures=True, threads=t, **quote),
                lambda b, i: b.bond_yield(price_of(i), settlement, **quote),
            )
        )
        if "dirty" in asked and curve is None:
            plan.append(
                _Question(
                    "dirty",
                    lambda t: ba.dirty_prices(bonds, got["yield"], settlement, failures=True, threads=t, **quote),
                    lambda b, i: b.dirty_price(got["yield"][i], settlement, **quote),
                )
            )
        for answer in _YIELD_RISK:
            if answer in asked:
                plan.append(_risk(bonds, settlement, answer, answer, lambda i: got["yield"][i], quote, got))
    if "z-spread" in asked:
        plan.append(
            _Question(
                "z_spread",
                lambda t: ba.z_spreads(bonds, prices, curve, settlement, failures=True, threads=t, **quote),
                lambda b, i: b.z_spread(prices[i], curve, settlement, **quote),
            )
        )
    return plan


def _risk(bonds, settlement, answer, name, rate, quote, got=None) -> _Question:
    """A risk question at the flat ``rate(i)``, or at each bond's yield in
    ``got``."""
    options = {"kind": Duration.Modified} if answer == "duration" else {}
    function = getattr(bonds_analytics, _YIELD_RISK[answer])

    def bulk(threads):
        rates = rate(0) if got is None else got["yield"]
        return function(bonds, rates, settlement, failures=True, threads=threads, **options, **quote)

    return _Question(name, bulk, lambda b, i: getattr(b, _ONE_RISK[answer])(rate(i), settlement, **options, **quote))


def _reason(exc: BaseException) -> str:
    return str(exc).splitlines()[0] if str(exc) else type(exc).__name__


def answer_bonds(
    bonds: FixedRateBonds,
    settlement: Date,
    answers: Sequence[str],
    quotes: Quotes,
    *,
    threads: int | None = None,
) -> tuple[dict[str, np.ndarray], dict[int, str]]:
    """The ``answers`` for every bond of the collection, one array per
    column of ``answer_names``, and the reason for each bond that could not
    be built or answered (NaN answers), by position; a bond matured by
    ``settlement`` gets NaN answers, its accrued amount excepted, and no
    reason. One bulk call per question, on ``threads`` threads; an option
    that every bond refuses is each bond's reason, as ``walk_bonds`` gives
    it.

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection, or a slice of it.
    settlement : Date
        The settlement date of every bond.
    answers : sequence of str
        The questions, as ``answer_names`` takes them.
    quotes : Quotes
        What they are asked at; its ``prices``, if any, hold one per bond.
    threads : int or None, default None
        The threads of the bulk calls: None for the cores this process may
        run on, otherwise any int of at least 1. The answers are the same on
        any number.

    Returns
    -------
    tuple of (dict of str to numpy.ndarray, dict of int to str)
        The answers, float64 arrays of one value per bond by column name in
        the order of ``answer_names``, and the reasons by position in
        position order, each ``"bond: ..."`` for a bond that could not be
        built or ``"price: ..."`` for one that could not be answered (the
        first line of what its first failing question raised). Both are
        those of ``walk_bonds``.

    Raises
    ------
    ValueError
        Answers these quotes cannot give (see ``answer_names``).
    Exception
        A bond's failure other than RuntimeError, ValueError, TypeError or
        OverflowError, at which ``walk_bonds`` would stop too.

    Examples
    --------
    The second bond has matured: NaN, and no reason.

    >>> flat = Quotes(yields=(0.04, 0.05), quote=quote)
    >>> answers, reasons = answer_bonds(bonds, settlement, ["clean", "accrued"], flat)
    >>> answers
    {'accrued': array([0., 0.]), 'clean_0.04': array([102.77509103, nan]), 'clean_0.05': array([100., nan])}
    >>> reasons
    {}
    >>> round(5 / 1.04 + 5 / 1.04**2 + 105 / 1.04**3, 8)
    102.77509103

    A price no yield gives is the bond's reason:

    >>> priced = Quotes(prices=np.array([-5.0, 99.0]), quote=quote)
    >>> answers, reasons = answer_bonds(bonds, settlement, ["yield"], priced)
    >>> answers
    {'yield': array([nan, nan])}
    >>> reasons[0]
    'price: the given cash flows cannot result in the given market price due to their sign'
    """
    got: dict[str, np.ndarray] = {}
    failures: list[tuple[Any, bool]] = []
    plan = _plan(bonds, settlement, answers, quotes, got)
    try:
        maturity, maturity_failures = bonds_analytics.maturity_dates(bonds, failures=True, threads=threads)
        for k, question in enumerate(plan):
            answer = question.bulk(threads)
            values, failed = answer if isinstance(answer, tuple) else (answer, ())
            got[question.name] = values
            failures.append((failed, not question.when_matured))
            if k == 0:
                failures.append((maturity_failures, False))  # the walk asks the maturity after the accrued amount
    except PRICE_ERRORS:
        # An option every bond refuses: each bond says so in its own words.
        return walk_bonds(bonds, settlement, answers, quotes)
    matured = ~np.isnat(maturity) & (maturity.astype(np.int64) <= settlement.serial_number - EPOCH_SERIAL)
    # The first question of the walk that fails a bond gives its reason:
    # its accrued amount, its maturity, then the others unless it has matured.
    failed_at: dict[int, str] = {}
    for found, skip_matured in failures:
        for failure in found:
            if not isinstance(failure.error, PRICE_ERRORS):
                raise failure.error  # as the walk stops at it
            i = failure.position
            if i in failed_at or failure.reason == bonds_analytics._NAN_REASON or (skip_matured and matured[i]):
                continue  # a NaN the bond gives without a word is no failure
            built = not any(note.startswith(BUILD_NOTE) for note in getattr(failure.error, "__notes__", ()))
            failed_at[i] = f"{'price' if built else 'bond'}: {_reason(failure.error)}"
    refused = np.fromiter(failed_at, dtype=np.int64, count=len(failed_at))
    names = answer_names(answers, quotes)
    result = {}
    for question in plan:
        if question.name in names:
            values = np.array(got[question.name], dtype=np.float64)
            if not question.when_matured:
                values[matured] = np.nan
            values[refused] = np.nan
            result[question.name] = values
    return {name: result[name] for name in names}, dict(sorted(failed_at.items()))


def walk_bonds(
    bonds: FixedRateBonds, settlement: Date, answers: Sequence[str], quotes: Quotes
) -> tuple[dict[str, np.ndarray], dict[int, str]]:
    """``answer_bonds`` asking each bond in turn.

    Each bond is built (``bonds[i]``) and asked the questions one after
    another in the calling thread; a matured bond is asked only its accrued
    amount. This is the oracle the bulk answers are checked against, and
    is slow for a large collection.

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection, or a slice of it.
    settlement : Date
        The settlement date of every bond.
    answers : sequence of str
        The questions, as ``answer_names`` takes them.
    quotes : Quotes
        What they are asked at.

    Returns
    -------
    tuple of (dict of str to numpy.ndarray, dict of int to str)
        As ``answer_bonds`` returns them: the answers by column, NaN for
        every answer of a bond that failed, and the reasons by position.

    Raises
    ------
    ValueError
        Answers these quotes cannot give (see ``answer_names``).
    Exception
        A bond's failure other than RuntimeError, ValueError, TypeError or
        OverflowError stops the walk.

    Examples
    --------
    >>> walk_bonds(bonds, settlement, ["clean", "accrued"], Quotes(yields=(0.04,), quote=quote))
    ({'accrued': array([0., 0.]), 'clean_0.04': array([102.77509103, nan])}, {})
    """
    n = len(bonds)
    names = answer_names(answers, quotes)
    got: dict[str, np.ndarray] = {}
    plan = _plan(bonds, settlement, answers, quotes, got)
    for question in plan:
        got[question.name] = np.full(n, np.nan)
    failed: dict[int, str] = {}
    for i in range(n):  # by index: a walk cannot go on past a bond that fails
        try:
            bond = bonds[i]
        except PRICE_ERRORS as exc:
            failed[i] = f"bond: {_reason(exc)}"
            continue
        try:
            matured = None
            for question in plan:
                if not question.when_matured:
                    if matured is None:
                        matured = bond.maturity_date <= settlement
                    if matured:
                        continue
                got[question.name][i] = question.one(bond, i)
        except PRICE_ERRORS as exc:
            for question in plan:
                got[question.name][i] = np.nan
            failed[i] = f"price: {_reason(exc)}"
    return {name: got[name] for name in names}, failed

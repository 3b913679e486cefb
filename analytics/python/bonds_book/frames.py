"""A book's answers as pandas frames: several bulk questions for the whole
book in one ``pandas.DataFrame`` (one row per bond, one column per answer,
and the reason of each failure), and its cash flows as a long frame.

The rows are indexed by bond position, or by the ids given (one per bond,
unique). The collection is read once for all the answers of a call, and
every column answers for that state; each column is the bulk call of
``bonds_book.analytics`` that answers it, bit for bit.

Needs pandas: ``pip install 'corvane-bonds-book[frames]'`` (the extra
``dask`` has it too). Importing this module does not import pandas; the
functions do, and raise ImportError naming the extra where it is missing.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, Any, Literal, NamedTuple, overload

import numpy as np
import numpy.typing as npt

from bonds_book import _scenarios
from bonds_book import analytics as _analytics
from bonds_book.analytics import Errors, Failures, Numbers, Progress
from bonds_book.scenarios import Settlement
from corvane.cashflows.duration import Duration
from corvane.compounding import Compounding
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.termstructures.curves import YieldCurve
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

if TYPE_CHECKING:
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]

__all__ = ["ANSWERS", "CashflowFrame", "DEFAULT_ANSWERS", "cashflow_frame", "frame"]

# Every answer a frame gives, in the order the frame computes them: an answer
# is computed from those before it (a z-spread from the clean price, a
# duration from the yield).
ANSWERS = (
    "maturity",
    "accrued",
    "yield",
    "clean",
    "dirty",
    "duration",
    "convexity",
    "bpv",
    "clean_on_curve",
    "dirty_on_curve",
    "z_spread",
)
DEFAULT_ANSWERS = ("clean", "dirty", "accrued", "yield", "duration", "convexity", "bpv")
# The book tool's spelling of an answer.
_ALIASES = {"z-spread": "z_spread"}
_AT_A_QUOTE = {"yield", "clean", "dirty", "duration", "convexity", "bpv", "z_spread"}
_ON_A_CURVE = {"clean_on_curve", "dirty_on_curve", "z_spread"}
_EXTRA = "pip install 'corvane-bonds-book[frames]'"


def _pandas() -> Any:
    try:
        import pandas
    except ImportError as error:
        raise ImportError(f"bonds_book's frames need pandas: {_EXTRA}", name="pandas") from error
    return pandas


def _asked(answers: str | Sequence[str]) -> list[str]:
    """The answers asked, by their names; a text is the names separated by commas."""
    names = answers.split(",") if isinstance(answers, str) else list(answers)
    asked: list[str] = []
    for name in names:
        if not isinstance(name, str):
            raise TypeError(f"answers must be names, not {type(name).__name__}")
        answer = _ALIASES.get(name.strip(), name.strip())
        if answer not in ANSWERS:
            raise ValueError(f"unknown answer {name!r}: the answers are {', '.join(ANSWERS)}")
        if answer in asked:
            raise ValueError(f"answers asks {answer!r} twice")
        asked.append(answer)
    return asked


def _index(pd: Any, ids: Any, n: int) -> Any:
    """The rows' index: the bond positions, or the ids (one per bond, unique)."""
    if ids is None:
        return pd.RangeIndex(n, name="position")
    index = pd.Index(ids, name="id")
    if len(index) != n:
        raise ValueError(f"ids must hold one id per bond ({n}), not {len(index)}")
    repeated = np.flatnonzero(index.duplicated())
    if len(repeated):
        codes, _ = pd.factorize(index, use_na_sentinel=False)
        first, second = np.flatnonzero(codes == codes[repeated[0]])[:2]
        value = index[first]
        value = value.item() if isinstance(value, np.generic) else value
        raise ValueError(f"ids must be unique: {value!r} is the id of bonds {first} and {second}")
    return index


def _given(values: Any, n: int) -> npt.NDArray[np.float64]:
    """A quote given for the frame, one per bond."""
    return np.array(np.broadcast_to(np.asarray(values, dtype=np.float64), (n,)))


class _Columns:
    """The answers of one frame as the calls give them, with the reason of
    each bond's first failure in the order of the calls."""

    def __init__(self, n: int, failures: bool, count: int, progress: Progress | None) -> None:
        self.n, self.failures, self.count, self.progress = n, failures, count, progress
        self.values: dict[str, npt.NDArray[Any]] = {}
        self.reasons: list[str | None] = [None] * n
        self.calls = 0

    def ask(self, name: str, call: Callable[[bool, Progress | None], Any]) -> npt.NDArray[Any]:
        """`call(failures, progress)`, a bulk call, gives the column `name`."""
        answer = call(self.failures, _scenarios.share(self.progress, self.calls, self.count))
        self.calls += 1
        if self.failures:
            answer, found = answer
            for failure in found:
                if self.reasons[failure.position] is None:
                    self.reasons[failure.position] = failure.reason
        self.values[name] = answer
        return answer  # type: ignore[no-any-return]

    def given(self, values: npt.NDArray[np.float64], name: str) -> npt.NDArray[np.float64]:
        """A column of the values given: a value that is not finite is the
        bond's failure too (after those of the calls), as the per-bond
        question words it."""
        if self.failures:
            for i in np.flatnonzero(~np.isfinite(values)).tolist():
                if self.reasons[i] is None:
                    self.reasons[i] = f"{name} must be finite, not {float(values[i])!r}"
        return values


def _calls(asked: list[str], prices_given: bool) -> list[str]:
    """The answers the frame computes, in order: those asked, and those they are computed from."""
    needed = set(asked)
    if needed & {"duration", "convexity", "bpv"} and prices_given:
        needed.add("yield")
    if "z_spread" in needed and not prices_given:
        needed.add("clean")
    if "dirty" in needed and prices_given:
        needed.add("accrued")
    computed = {"maturity", "accrued", "clean_on_curve", "dirty_on_curve", "duration", "convexity", "bpv", "z_spread"}
    computed |= {"yield"} if prices_given else {"clean", "dirty"}
    return [name for name in ANSWERS if name in needed and name in computed]


def frame(
    bonds: FixedRateBonds,
    settlement_dates: Settlement,
    *,
    answers: str | Sequence[str] = DEFAULT_ANSWERS,
    yields: Numbers | None = None,
    clean_prices: Numbers | None = None,
    curve: YieldCurve | None = None,
    z_spreads: Numbers = 0.0,
    ids: npt.ArrayLike | None = None,
    duration_kind: Duration | int = Duration.Modified,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    accuracy: float = 1e-10,
    max_iterations: int = 100,
    errors: Errors = "nan",
    failures: bool = True,
    threads: int | None = None,
    progress: Progress | None = None,
) -> pd.DataFrame:
    """Several answers for every bond of the book as one frame: a row per
    bond, a column per answer (in the order asked), and a ``failure`` column
    with the reason of each bond's first failure.

    Each column is one bulk call of ``bonds_book.analytics``, bit for bit:

    ============== ========================================================
    answer         column
    ============== ========================================================
    maturity       ``maturity_dates`` (datetime64)
    accrued        ``accrued_amounts``
    yield          the ``yields`` given, or ``bond_yields`` at the
                   ``clean_prices`` given
    clean          ``clean_prices`` at the yields, or the prices given
    dirty          ``dirty_prices`` at the yields, or the prices given
                   plus the accrued amounts (NaN for a price not finite)
    duration       ``durations`` at the yields (given or found), of
                   ``duration_kind``
    convexity      ``convexities`` at the yields
    bpv            ``basis_point_values`` at the yields
    clean_on_curve ``clean_prices_on_curve`` on ``curve``, with ``z_spreads``
    dirty_on_curve ``dirty_prices_on_curve`` on ``curve``, with ``z_spreads``
    z_spread       ``z_spreads`` at the clean prices (given or computed)
    ============== ========================================================

    Parameters
    ----------
    bonds : FixedRateBonds
        The book (slices included), read once for all answers.
    settlement_dates : DateLike or NDArray[np.datetime64]
        One date for all bonds or one per bond.
    answers : str or sequence of str
        The answers, as names (above; ``"z-spread"`` is ``"z_spread"``) or one
        text of names separated by commas (``"clean,yield,bpv"``).
    yields, clean_prices : array_like, optional
        The quote of the answers at a quote (one for all bonds or one per
        bond): one of them, not both.
    curve : YieldCurve, optional
        The ZeroCurve or DiscountCurve of the answers on a curve.
    z_spreads : array_like
        The spreads of the prices on the curve (one for all or one per bond).
    ids : array_like, optional
        One id per bond, unique: the rows' index (named ``id``). Without
        them, the index is the bond positions (named ``position``).
    duration_kind : Duration or int
        Simple, Macaulay or Modified (the default) duration.
    day_counter, compounding, frequency
        The quote of the yields and of the z-spreads, as for the bulk calls.
    accuracy, max_iterations
        The solvers' (of the yields and of the z-spreads).
    errors : {"nan", "raise"}
        ``"raise"`` raises the first failure of the first call that has one.
    failures : bool
        Whether the frame has the ``failure`` column: the reason text of the
        bond's first failure in the order the answers are computed (as
        listed above), missing (``pd.NA``) where the bond answered all.
    threads, progress
        As for the bulk calls; ``progress`` counts the bonds of every call.

    Returns
    -------
    pandas.DataFrame
        N rows, one column per answer asked and, with ``failures``, the
        ``failure`` column (pandas' ``string`` dtype).

    Raises
    ------
    ImportError
        Without pandas (``pip install 'corvane-bonds-book[frames]'``).
    TypeError
        For what is no FixedRateBonds, answers that are not names, and
        arguments the bulk calls refuse by type.
    ValueError
        For an unknown or repeated answer, answers at a quote without
        ``yields`` or ``clean_prices`` (or with both), answers on a curve
        without ``curve``, ids of another length or not unique, and what
        the bulk calls refuse; with ``errors="raise"``, the first failure.

    Examples
    --------
    >>> import bonds_book
    >>> table = bonds_book.frame(bonds, Date(2026, 12, 18), yields=0.04, ids=isins)
    >>> table.loc["XS0000000001", ["clean", "duration"]]
    >>> table[table.failure.notna()]            # the bonds that failed, and why
    """
    pd = _pandas()
    asked = _asked(answers)
    if yields is not None and clean_prices is not None:
        raise ValueError("give yields or clean_prices, not both")
    quoted = [name for name in asked if name in _AT_A_QUOTE]
    if quoted and yields is None and clean_prices is None:
        raise ValueError(f"the answers {', '.join(quoted)} need yields or clean_prices")
    curved = [name for name in asked if name in _ON_A_CURVE]
    if curved and curve is None:
        raise ValueError(f"the answers {', '.join(curved)} need a curve")
    prices_given = clean_prices is not None
    calls = _calls(asked, prices_given)
    quote: dict[str, Any] = {"day_counter": day_counter, "compounding": compounding, "frequency": frequency}
    solver: dict[str, Any] = {"accuracy": accuracy, "max_iterations": max_iterations}
    # Each answer's call checks its own quotes; a missing one was refused above.
    given_yields: Any = yields
    given_prices: Any = clean_prices
    with _scenarios.one_reading(bonds, threads) as n:
        index = _index(pd, ids, n)
        columns = _Columns(n, failures, len(calls), progress)

        for name in calls:

            def run(found: bool, share: Progress | None, name: str = name) -> Any:
                options: dict[str, Any] = {"errors": errors, "failures": found, "threads": threads, "progress": share}
                if name == "maturity":
                    return _analytics.maturity_dates(bonds, **options)
                if name == "accrued":
                    return _analytics.accrued_amounts(bonds, settlement_dates, **options)
                if name == "yield":
                    return _analytics.bond_yields(bonds, given_prices, settlement_dates, **quote, **solver, **options)
                if name == "clean":
                    return _analytics.clean_prices(bonds, given_yields, settlement_dates, **quote, **options)
                if name == "dirty":
                    return _analytics.dirty_prices(bonds, given_yields, settlement_dates, **quote, **options)
                rates: Any = given_yields if given_yields is not None else columns.values.get("yield")
                if name == "duration":
                    return _analytics.durations(bonds, rates, settlement_dates, kind=duration_kind, **quote, **options)
                if name == "convexity":
                    return _analytics.convexities(bonds, rates, settlement_dates, **quote, **options)
                if name == "bpv":
                    return _analytics.basis_point_values(bonds, rates, settlement_dates, **quote, **options)
                assert curve is not None
                if name == "clean_on_curve":
                    on_curve = _analytics.clean_prices_on_curve
                    return on_curve(bonds, curve, settlement_dates, z_spreads=z_spreads, **quote, **options)
                if name == "dirty_on_curve":
                    on_curve = _analytics.dirty_prices_on_curve
                    return on_curve(bonds, curve, settlement_dates, z_spreads=z_spreads, **quote, **options)
                prices = given_prices if prices_given else columns.values["clean"]
                return _analytics.z_spreads(bonds, prices, curve, settlement_dates, **quote, **solver, **options)

            columns.ask(name, run)
        if yields is not None and "yield" in asked:
            columns.values["yield"] = columns.given(_given(yields, n), "yield_rate")
        if prices_given and {"clean", "dirty"} & set(asked):
            given = columns.values["clean"] = columns.given(_given(clean_prices, n), "clean_price")
            if "dirty" in asked:
                # A bond whose price given is not finite has no dirty price.
                columns.values["dirty"] = np.where(np.isfinite(given), given + columns.values["accrued"], np.nan)
    table = pd.DataFrame({name: columns.values[name] for name in asked}, index=index)
    if failures:
        table["failure"] = pd.array(columns.reasons, dtype="string")
    return table


class CashflowFrame(NamedTuple):
    """A book's cash flows as a long frame, with the failures of its bonds
    (``cashflow_frame(..., failures=True)``)."""

    frame: pd.DataFrame
    failures: Failures


@overload
def cashflow_frame(
    bonds: FixedRateBonds,
    *,
    ids: npt.ArrayLike | None = ...,
    errors: Errors = ...,
    failures: Literal[False] = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> pd.DataFrame: ...
@overload
def cashflow_frame(
    bonds: FixedRateBonds,
    *,
    ids: npt.ArrayLike | None = ...,
    errors: Errors = ...,
    failures: Literal[True],
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> CashflowFrame: ...
@overload
def cashflow_frame(
    bonds: FixedRateBonds,
    *,
    ids: npt.ArrayLike | None = ...,
    errors: Errors = ...,
    failures: bool = ...,
    threads: int | None = ...,
    progress: Progress | None = ...,
) -> pd.DataFrame | CashflowFrame: ...
def cashflow_frame(
    bonds: FixedRateBonds,
    *,
    ids: npt.ArrayLike | None = None,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> pd.DataFrame | CashflowFrame:
    """Every bond's cash flows as a long frame: a row per flow, bonds in
    order and each bond's flows in payment order, as
    ``bonds_book.analytics.cashflows`` gives them.

    Parameters
    ----------
    bonds : FixedRateBonds
        The book (slices included).
    ids : array_like, optional
        One id per bond, unique: the first column is then ``id``, each
        flow's bond id; without them it is ``position``, the bond position.
    errors, failures, threads, progress
        As for ``bonds_book.analytics.cashflows``: a bond that fails has no
        rows.

    Returns
    -------
    pandas.DataFrame or CashflowFrame
        The columns ``position`` (int64) or ``id``, ``date`` (the payment
        date) and ``amount`` (on the bond's face amount), on a RangeIndex;
        with ``failures=True`` a CashflowFrame of the frame and the Failures.

    Raises
    ------
    ImportError
        Without pandas (``pip install 'corvane-bonds-book[frames]'``).
    TypeError
        For what is no FixedRateBonds, and options the bulk call refuses.
    ValueError
        For ids of another length or not unique, and options the bulk call
        refuses; with ``errors="raise"``, the first failure.

    Examples
    --------
    >>> flows = bonds_book.cashflow_frame(bonds, ids=isins)
    >>> flows.groupby("id").amount.sum()     # what each bond pays in all, per unit of face
    """
    pd = _pandas()
    with _scenarios.one_reading(bonds, threads) as n:
        index = _index(pd, ids, n)
        options: dict[str, Any] = {"errors": errors, "threads": threads, "progress": progress}
        found: Failures | None = None
        if failures:
            flows, found = _analytics.cashflows(bonds, failures=True, **options)
        else:
            flows = _analytics.cashflows(bonds, failures=False, **options)
    first = ("position", flows.position) if ids is None else ("id", index.take(flows.position))
    table = pd.DataFrame({first[0]: first[1], "date": flows.date, "amount": flows.amount})
    if found is not None:
        return CashflowFrame(table, found)
    return table

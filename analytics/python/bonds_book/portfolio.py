"""A bond portfolio kept as a Parquet file, one row per bond.

The columns a file must (or may) have are ``COLUMNS``, named in any case;
coupons come either as one ``coupon`` column or as step-up columns
``coupon_1`` .. ``coupon_M`` (null past a bond's last rate), and a bond may
name its own ``calendar``, ``convention`` and ``day_counter``. In every
number column NaN counts as null, as pandas counts it. ``bonds_from_table`` turns a table, or a partition of one as
Dask hands it over, into a ``FixedRateBonds`` with every schedule generated in
one call, after checking every column; ``price_table`` prices one, so that the
same function prices a whole file in one process or each partition of it on a
worker::

    table = generate_portfolio(10_000, seed=1)
    write_portfolio(table, "book.parquet", row_group_size=1_000)
    prices = price_table(pyarrow.parquet.read_table("book.parquet"), Date(2026, 12, 18), [0.04])

Rows are numbered as in the file: from 0 for a pyarrow Table, from the start
of its ``RangeIndex`` for a pandas frame (a Dask partition of
``bonds_cli.read_portfolio`` is indexed by its rows in the file).

A bond's face amount is above zero: ``price_table`` fails a bond whose face
amount is below zero, as the up-front check fails one of zero.

Needs pyarrow and pandas: ``pip install 'corvane-bonds-book[dask]'``.

Examples
--------
The examples of the functions price this table: a 5% annual bond from 2025
to 2030, a 4% one that matured in 2026, and a 5% one with a negative face
amount, settled on a coupon date of the first.

>>> import numpy as np
>>> import pyarrow as pa
>>> from bonds_book import portfolio as bp
>>> from corvane.time.date import Date
>>> from corvane.time.daycounter import DayCounter
>>> def days(*texts):
...     return pa.array(np.array(texts, dtype="datetime64[D]"))
>>> table = pa.table({
...     "settlement_days": [2, 2, 2],
...     "face_amount": [100.0, 100.0, -100.0],
...     "coupon": [0.05, 0.04, 0.05],
...     "effective_date": days("2025-01-15", "2016-06-30", "2025-01-15"),
...     "termination_date": days("2030-01-15", "2026-06-30", "2030-01-15"),
...     "tenor_months": [12, 12, 12],
... })
>>> settlement = Date(2027, 1, 15)
"""

from __future__ import annotations

import dataclasses
import errno
import os
import re
import secrets
from collections.abc import Mapping, Sequence
from pathlib import Path
from typing import Any

import numpy as np

try:
    import pandas as pd
    import pyarrow as pa
    import pyarrow.compute as pc
    import pyarrow.parquet as pq
except ImportError as exc:  # pragma: no cover - depends on the environment
    exc.add_note("the portfolio file needs pyarrow and pandas: pip install 'corvane-bonds-book[dask]'")
    raise

from bonds_book import analytics as bonds_analytics  # noqa: F401 - the bulk calls, as callers reach them
from bonds_book import conventions
from bonds_book.book_answers import DEFAULT_ANSWERS, Quotes, answer_bonds, answer_names, walk_bonds
from bonds_book.check import check_arrays
from corvane.compounding import Compounding
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

__all__ = [
    "COLUMNS",
    "Column",
    "PortfolioColumnsError",
    "bonds_from_table",
    "check_columns",
    "generate_portfolio",
    "portfolio_arrays",
    "answer_columns",
    "price_bonds",
    "price_columns",
    "price_table",
    "prices_meta",
    "write_parquet",
    "write_portfolio",
]

# What a column may hold: a description for error messages, and the Arrow
# types that qualify.
INTEGER = ("integers", pa.types.is_integer)
NUMBER = ("numbers (integer or floating point)", lambda t: pa.types.is_integer(t) or pa.types.is_floating(t))
DATE = ("dates (date32, date64 or timestamp)", lambda t: pa.types.is_date(t) or pa.types.is_timestamp(t))
TEXT = (
    "text",
    lambda t: (
        pa.types.is_string(t)
        or pa.types.is_large_string(t)
        or (pa.types.is_dictionary(t) and (pa.types.is_string(t.value_type) or pa.types.is_large_string(t.value_type)))
    ),
)


@dataclasses.dataclass(frozen=True)
class Column:
    """One column of a portfolio file: what it holds, whether a file must have
    it, whether a bond may leave it null, and what a bond needs of it (the
    advice given with a null).

    Parameters
    ----------
    kind : tuple
        A description for messages and a predicate on Arrow types:
        ``INTEGER``, ``NUMBER``, ``DATE`` or ``TEXT``.
    required : bool, default True
        Whether a portfolio file must have the column.
    nullable : bool, default False
        Whether a bond may leave it null (NaN counts as null).
    needs : str, default ""
        The advice given with the nulls of a column that is not nullable.

    Examples
    --------
    >>> bp.COLUMNS["issue_date"].required, bp.COLUMNS["issue_date"].nullable
    (False, True)
    """

    kind: tuple
    required: bool = True
    nullable: bool = False
    needs: str = ""


COLUMNS: Mapping[str, Column] = {
    "bond_id": Column(INTEGER, required=False, needs="give every bond an id, or leave the column out"),
    "settlement_days": Column(INTEGER, needs="give every bond its settlement days"),
    "face_amount": Column(NUMBER, needs="give every bond its face amount"),
    "issue_date": Column(DATE, required=False, nullable=True),  # null: no issue date
    "effective_date": Column(DATE, needs="give every bond the date its schedule starts"),
    "termination_date": Column(DATE, needs="give every bond its maturity date"),
    "tenor_months": Column(INTEGER, needs="give every bond its coupon period in months"),
    "redemption": Column(NUMBER, required=False, needs="give every bond its redemption, or leave the column out"),
    # A bond's own conventions, by name in any case; null (or empty) for the book's.
    "calendar": Column(TEXT, required=False, nullable=True),
    "convention": Column(TEXT, required=False, nullable=True),
    "day_counter": Column(TEXT, required=False, nullable=True),
}
PRICE = Column(NUMBER, needs="give every bond its clean price")
COUPON = Column(NUMBER, needs="give every bond its first coupon rate")
STEP_UP_COUPON = Column(NUMBER, nullable=True)  # coupon_2 .. coupon_M; coupon_1 is COUPON
STEP_UP = re.compile(r"coupon_([1-9][0-9]*)")

# What the whole book shares, unless told otherwise.
CALENDAR = "TARGET"
CONVENTION = BusinessDayConvention.ModifiedFollowing
ACCRUAL_DAY_COUNTER = DayCounter("30/360")
# How a yield is quoted, unless told otherwise.
YIELD_QUOTE = dict(
    day_counter=DayCounter("Actual/Actual (ISDA)"), compounding=Compounding.Compounded, frequency=Frequency.Annual
)

# The error column: a reason, or missing for a bond that was priced.
ERROR_DTYPE = pd.StringDtype()

# The file columns a field of the collection comes from, for the reasons a
# bond cannot be priced.
FIELD_COLUMNS = {
    "settlement_days": "settlement_days",
    "face_amounts": "face_amount",
    "redemptions": "redemption",
    "issue_dates": "issue_date",
    "coupons": "coupons",
    "schedules": "schedule",
    "payment_convention": "convention",
    "accrual_day_counter": "accrual day counter",
}


class PortfolioColumnsError(ValueError):
    """A portfolio table whose columns are missing, mistyped or hold nulls
    where a bond needs a value.

    ``problems`` maps each offending column to what is wrong with it; the
    message names them all.

    Parameters
    ----------
    problems : mapping of str to str
        What is wrong, by column (as ``column_key`` names it).

    Examples
    --------
    >>> try:
    ...     bp.check_columns(table.drop_columns(["coupon"]))
    ... except bp.PortfolioColumnsError as exc:
    ...     print(exc.problems)
    {'coupon': 'missing (or coupon_1..coupon_M)'}
    """

    def __init__(self, problems: Mapping[str, str]) -> None:
        self.problems = dict(problems)
        lines = "\n".join(f"  {name}: {problem}" for name, problem in self.problems.items())
        super().__init__(f"the portfolio table has {len(self.problems)} unusable column(s):\n{lines}")

    def __reduce__(self):  # so that it comes back from a worker as it left
        return type(self), (self.problems,)


def _arrow_columns(table: pa.Table | pd.DataFrame) -> dict[str, pa.ChunkedArray | pa.Array | str]:
    """The table's columns as Arrow arrays; a pandas column that Arrow cannot
    read (mixed values) is given as the reason instead."""
    if isinstance(table, pa.Table):
        return {column_key(name): table.column(k) for k, name in enumerate(table.column_names)}
    if not isinstance(table, pd.DataFrame):
        raise TypeError(f"expected a pyarrow.Table or a pandas.DataFrame, not {type(table).__name__}")
    columns: dict[str, pa.ChunkedArray | pa.Array | str] = {}
    for k, name in enumerate(table.columns):
        try:
            columns[column_key(name)] = pa.array(table.iloc[:, k], from_pandas=True)
        except (pa.ArrowInvalid, pa.ArrowTypeError) as exc:
            columns[column_key(name)] = f"mixed values that Arrow cannot read as one type ({exc})"
    return columns


def column_key(name: object) -> str:
    """A column's name as the portfolio's rules read it: without regard to
    case (``Face_Amount`` is ``face_amount``)."""
    return str(name).casefold()


def _same_names(names: Sequence[object]) -> dict[str, str]:
    """The problems of column names that differ only in case."""
    seen: dict[str, list[str]] = {}
    for name in names:
        seen.setdefault(column_key(name), []).append(str(name))
    return {
        key: f"given {len(given)} times ({', '.join(given)}; names are matched without regard to case)"
        for key, given in seen.items()
        if len(given) > 1
    }


def first_row(table: pa.Table | pd.DataFrame) -> int:
    """The file row of the table's first row: the start of a pandas frame's
    RangeIndex when it counts up by one, else 0."""
    index = getattr(table, "index", None)
    if isinstance(index, pd.RangeIndex) and index.step == 1:
        return int(index.start)
    return 0


def _coupon_columns(names: Sequence[str]) -> tuple[list[str], dict[str, str]]:
    """The coupon columns in rate order, and the problems with them."""
    numbered = sorted((int(m.group(1)), name) for name in names if (m := STEP_UP.fullmatch(name)))
    if "coupon" in names and numbered:
        return [], {"coupon": "give either one coupon column or coupon_1..coupon_M, not both"}
    if "coupon" in names:
        return ["coupon"], {}
    if not numbered:
        return [], {"coupon": "missing (or coupon_1..coupon_M)"}
    present = {k for k, _ in numbered}
    gaps = {
        f"coupon_{k}": "missing (the coupon columns are coupon_1..coupon_M without gaps)"
        for k in range(1, numbered[-1][0])
        if k not in present
    }
    return [name for _, name in numbered], gaps


INT64_MAX = np.iinfo(np.int64).max


def _bond_ids(columns: Mapping) -> np.ndarray | None:
    ids = columns.get("bond_id")
    if isinstance(ids, (pa.Array, pa.ChunkedArray)) and pa.types.is_integer(ids.type) and ids.null_count == 0:
        return np.asarray(ids.to_numpy(zero_copy_only=False))
    return None


def describe_row(bond_ids: np.ndarray | None, start: int, position: int) -> str:
    """'row R (bond_id B)' for the bond at ``position`` of a table whose first
    row is file row ``start``."""
    row = f"row {start + position}"
    return row if bond_ids is None else f"{row} (bond_id {int(bond_ids[position])})"


def _missing(values: pa.ChunkedArray | pa.Array) -> pa.ChunkedArray | pa.Array:
    """Where a column has no value: null, or NaN in a floating-point column."""
    return pc.is_null(values, nan_is_null=pa.types.is_floating(values.type))


def _checked_columns(table: pa.Table | pd.DataFrame, price_column: str | None = None) -> tuple[dict, list[str]]:
    """The table's columns (by ``column_key``) and its coupon columns in
    rate order, or PortfolioColumnsError naming every column that is
    missing, of the wrong type or null (or NaN) where a bond needs a value,
    every coupon column with a null between two of a bond's rates, and
    names given twice in different cases. ``price_column`` names a column
    of clean prices that every bond needs."""
    names = table.column_names if isinstance(table, pa.Table) else list(getattr(table, "columns", ()))
    columns = _arrow_columns(table)
    coupons, problems = _coupon_columns(list(columns))
    problems.update(_same_names(names))
    wanted = {**COLUMNS, **{name: COUPON if k == 0 else STEP_UP_COUPON for k, name in enumerate(coupons)}}
    if price_column is not None:
        wanted[column_key(price_column)] = PRICE
    ids, start = _bond_ids(columns), first_row(table)
    for name, column in wanted.items():
        values = columns.get(name)
        if values is None:
            if column.required:
                problems[name] = "missing"
            continue
        description, accepts = column.kind
        if isinstance(values, str):
            problems[name] = f"expected {description}, found {values}"
        elif pa.types.is_null(values.type) and column.nullable:
            continue  # no bond has a value: as pandas gives an all-null column
        elif not accepts(values.type):
            problems[name] = f"expected {description}, found {values.type}"
        elif not column.nullable and (count := pc.sum(_missing(values)).as_py() or 0):
            first = pc.index(_missing(values), True).as_py()
            problems[name] = (
                f"{count} null value(s), the first at {describe_row(ids, start, first)} "
                f"(NaN counts as null): {column.needs}"
            )
        elif name == "bond_id" and (large := _above_int64(values)).any():
            first = int(np.flatnonzero(large)[0])
            problems[name] = (
                f"{int(large.sum())} value(s) above {INT64_MAX}, the first at row {start + first}: "
                f"the results keep bond ids as int64"
            )
    if not problems and len(coupons) > 1:
        # A null followed by a rate would move that rate into an earlier period.
        later = np.zeros(len(table), dtype=bool)
        for name in reversed(coupons):
            missing = np.asarray(_missing(columns[name]).to_numpy(zero_copy_only=False), dtype=bool)
            gap = missing & later
            if gap.any():
                first = int(np.flatnonzero(gap)[0])
                problems[name] = (
                    f"{int(gap.sum())} null value(s) before a later rate, the first at "
                    f"{describe_row(ids, start, first)}: a bond's rates fill coupon_1, coupon_2, ... "
                    f"in order, with nulls only after its last rate"
                )
            later |= ~missing
    if problems:
        raise PortfolioColumnsError(problems)
    return columns, coupons


def check_columns(table: pa.Table | pd.DataFrame | pa.Schema, price_column: str | None = None) -> None:
    """Raises PortfolioColumnsError unless ``table`` (or an Arrow schema, as
    ``pyarrow.parquet.read_schema`` gives it) has every column a portfolio
    needs, each of the right type, and the column ``price_column`` of
    prices if given; for a schema, values are not looked at.

    For a table, the values are checked too: no null (or NaN) where a bond
    needs a value, no bond id above the int64 range, and no null between
    two of a bond's step-up coupons.

    Parameters
    ----------
    table : pyarrow.Table, pandas.DataFrame or pyarrow.Schema
        The portfolio, a partition of it, or its schema.
    price_column : str or None, default None
        The name (in any case) of a column of clean prices every bond needs.

    Returns
    -------
    None

    Raises
    ------
    PortfolioColumnsError
        Naming every unusable column and what is wrong with it, and any
        names given twice in different cases.

    Examples
    --------
    >>> bp.check_columns(table)
    >>> bp.check_columns(table.schema, price_column="price")
    Traceback (most recent call last):
    ...
    bonds_book.portfolio.PortfolioColumnsError: the portfolio table has 1 unusable column(s):
      price: missing
    """
    if isinstance(table, pa.Schema):
        table = table.empty_table()
    _checked_columns(table, price_column)


def _above_int64(values: pa.ChunkedArray | pa.Array) -> np.ndarray:
    """Where an integer column holds a value that int64 cannot (an unsigned
    one above 2^63 - 1)."""
    if not pa.types.is_uint64(values.type):
        return np.zeros(len(values), dtype=bool)
    above = pc.fill_null(pc.greater(values, pa.scalar(INT64_MAX, pa.uint64())), False)
    return np.asarray(above.to_numpy(zero_copy_only=False), dtype=bool)


def _integers(values: pa.ChunkedArray | pa.Array) -> np.ndarray:
    """An integer column as a NumPy array of its own integer type, so that a
    value too large for int64 reaches the check (and its message) as it is."""
    if pa.types.is_null(values.type):
        values = values.cast(pa.int64())
    return np.asarray(values.to_numpy(zero_copy_only=False))


def _numpy(values, dtype: str) -> np.ndarray:
    if pa.types.is_null(values.type):
        values = values.cast(pa.date32() if dtype == "datetime64[D]" else pa.from_numpy_dtype(np.dtype(dtype)))
    if dtype == "datetime64[D]":
        values = values.cast(pa.date32(), safe=False)  # a timestamp's day
        return values.to_numpy(zero_copy_only=False).astype(dtype)
    if pa.types.is_floating(values.type):
        values = pc.fill_null(values, np.nan)
    # An integer too large for a float64's 53 bits is its nearest float, as NumPy gives it.
    target = pa.from_numpy_dtype(np.dtype(dtype))
    return np.asarray(
        values.cast(target, safe=not pa.types.is_floating(target)).to_numpy(zero_copy_only=False), dtype=dtype
    )


def _conventions(
    calendar: str, convention: BusinessDayConvention | int, accrual_day_counter: DayCounter
) -> dict[str, Any]:
    return dict(calendar=calendar, convention=convention, accrual_day_counter=accrual_day_counter)


def bonds_from_table(
    table: pa.Table | pd.DataFrame,
    *,
    calendar: str = CALENDAR,
    convention: BusinessDayConvention | int = CONVENTION,
    accrual_day_counter: DayCounter = ACCRUAL_DAY_COUNTER,
) -> FixedRateBonds:
    """A FixedRateBonds holding the bonds of ``table`` (a pyarrow Table, or a
    pandas DataFrame such as a Dask partition), in its row order.

    Every schedule is generated in one ``Schedules.generate`` call with
    ``calendar`` and ``convention``; payments follow ``convention`` and accrue
    on ``accrual_day_counter``. Raises PortfolioColumnsError naming every
    unusable column before anything is built.

    Parameters
    ----------
    table : pyarrow.Table or pandas.DataFrame
        The bonds, one per row, in the columns of ``COLUMNS`` (names in any
        case) and a ``coupon`` or ``coupon_1`` .. ``coupon_M`` columns.
    calendar : str, default "TARGET"
        The calendar of every schedule, by its own name.
    convention : BusinessDayConvention or int, default ModifiedFollowing
        How the schedules' dates and the payments are adjusted.
    accrual_day_counter : DayCounter, default DayCounter("30/360")
        The day counter the coupons accrue on.

    Returns
    -------
    FixedRateBonds
        One bond per row. A bond's own ``calendar``, ``convention`` and
        ``day_counter`` columns are not read here (``price_table`` reads
        them), and a value the collection accepts (a negative face amount)
        is not refused here either.

    Raises
    ------
    PortfolioColumnsError
        Unusable columns, or settlement days above the int64 range.
    ValueError or RuntimeError
        A schedule that cannot be generated (a tenor out of range, an
        effective date on or after its termination date), as
        ``Schedules.generate`` raises it, with a note on how the schedules
        are numbered; or values ``FixedRateBonds`` refuses.

    Examples
    --------
    >>> bonds = bp.bonds_from_table(table, calendar="NullCalendar")
    >>> len(bonds), bonds[1].maturity_date
    (3, Date(2026, 6, 30))
    """
    columns, coupon_names = _checked_columns(table)
    arrays = _arrays(columns, coupon_names)
    if (large := _above_int64(columns["settlement_days"])).any():
        first = int(np.flatnonzero(large)[0])
        raise PortfolioColumnsError(
            {
                "settlement_days": (
                    f"{int(large.sum())} value(s) above {INT64_MAX}, the first at "
                    f"{describe_row(_bond_ids(columns), first_row(table), first)}: give every bond its settlement days"
                )
            }
        )
    try:
        schedules = Schedules.generate(
            arrays.pop("effective_dates"),
            arrays.pop("termination_dates"),
            arrays.pop("tenor_months"),
            calendar,
            convention=convention,
        )
    except (ValueError, RuntimeError) as exc:
        exc.add_note(
            f"(schedule numbers count this table's rows from 0; its first is "
            f"{describe_row(_bond_ids(columns), first_row(table), 0)})"
        )
        raise
    return FixedRateBonds(
        schedules=schedules, accrual_day_counter=accrual_day_counter, payment_convention=convention, **arrays
    )


def _arrays(columns: Mapping, coupon_names: Sequence[str]) -> dict[str, Any]:
    """The collection's arrays, and the schedules' dates and tenors, from
    checked columns."""
    coupons = [_numpy(columns[name], "float64") for name in coupon_names]
    return dict(
        effective_dates=_numpy(columns["effective_date"], "datetime64[D]"),
        termination_dates=_numpy(columns["termination_date"], "datetime64[D]"),
        tenor_months=_integers(columns["tenor_months"]),
        settlement_days=_integers(columns["settlement_days"]),
        face_amounts=_numpy(columns["face_amount"], "float64"),
        coupons=coupons[0] if list(coupon_names) == ["coupon"] else np.column_stack(coupons),
        redemptions=_numpy(columns["redemption"], "float64") if "redemption" in columns else 100.0,
        issue_dates=_numpy(columns["issue_date"], "datetime64[D]") if "issue_date" in columns else None,
    )


def price_columns(yields: Sequence[float]) -> list[str]:
    """The names of the clean-price columns, one per yield; ValueError if a
    yield is given twice or is not finite.

    Parameters
    ----------
    yields : sequence of float
        The flat yields, as rates.

    Returns
    -------
    list of str
        ``clean_<yield>`` for each yield in order, the yield as ``{:g}``
        writes it; empty for no yields.

    Raises
    ------
    ValueError
        A yield given twice (as ``{:g}`` writes it: 0.04 and 0.040000001
        are the same column) or one that is not finite.

    Examples
    --------
    >>> bp.price_columns([0.04, 0.055])
    ['clean_0.04', 'clean_0.055']
    """
    return answer_names(["clean"], Quotes(yields=tuple(yields)))


def answer_columns(
    answers: Sequence[str] = DEFAULT_ANSWERS,
    yields: Sequence[float] = (),
    *,
    price_column: str | None = None,
    curve: Any = None,
) -> list[str]:
    """The columns ``price_table`` answers ``answers`` in (see
    ``bonds_book.book_answers``), or ValueError for answers that these
    quotes cannot give.

    Parameters
    ----------
    answers : sequence of str, default ("clean", "accrued")
        Names of ``bonds_book.book_answers.ANSWERS``, in any case.
    yields : sequence of float, default ()
        Flat yields, as ``price_table`` takes them.
    price_column : str or None, default None
        The column of clean prices, if the answers come from prices.
    curve : YieldCurve or None, default None
        The curve, if the answers are asked on one.

    Returns
    -------
    list of str
        The answer columns of ``price_table``'s result, in order (without
        ``bond_id`` and ``error``).

    Raises
    ------
    ValueError
        As ``bonds_book.book_answers.answer_names`` raises it.

    Examples
    --------
    >>> bp.answer_columns(yields=[0.04])
    ['accrued', 'clean_0.04']
    >>> bp.answer_columns(["yield", "duration"], price_column="price")
    ['yield', 'duration']
    """
    prices = None if price_column is None else np.empty(0)
    return answer_names(answers, Quotes(yields=tuple(yields), prices=prices, curve=curve))


def prices_meta(
    yields: Sequence[float],
    with_bond_id: bool,
    *,
    answers: Sequence[str] = DEFAULT_ANSWERS,
    price_column: str | None = None,
    curve: Any = None,
) -> pd.DataFrame:
    """An empty frame shaped like ``price_table``'s result.

    Dask takes it as the ``meta`` of a frame priced by partitions.

    Parameters
    ----------
    yields : sequence of float
        Flat yields, as ``price_table`` takes them.
    with_bond_id : bool
        Whether the result starts with a ``bond_id`` column.
    answers, price_column, curve
        As ``answer_columns`` takes them.

    Returns
    -------
    pandas.DataFrame
        No rows; ``bond_id`` int64 if asked, one float64 column per answer
        and an ``error`` column of pandas' string dtype.

    Raises
    ------
    ValueError
        As ``answer_columns`` raises it.

    Examples
    --------
    >>> bp.prices_meta([0.04], with_bond_id=True).dtypes.astype(str).to_dict()
    {'bond_id': 'int64', 'accrued': 'float64', 'clean_0.04': 'float64', 'error': 'string'}
    """
    names = (["bond_id"] if with_bond_id else []) + answer_columns(
        answers, yields, price_column=price_column, curve=curve
    )
    frame = pd.DataFrame({name: np.empty(0, "int64" if name == "bond_id" else "float64") for name in names})
    frame["error"] = pd.Series([], dtype=ERROR_DTYPE)
    return frame


def _schedules(
    arrays: dict[str, Any], n: int, calendar: str, convention: Any, threads: int | None = None
) -> tuple[Schedules | list, dict[int, str]]:
    """Every bond's schedule (None where it cannot be generated) and the
    reason for each that cannot: one call for the whole table, on
    ``threads`` threads, whose Schedules (its date columns) is kept as it
    is, and one per bond, into a list, only when that call fails."""
    dates = (arrays["effective_dates"], arrays["termination_dates"], arrays["tenor_months"])
    try:
        return Schedules.generate(*dates, calendar, convention=convention, threads=threads), {}
    except (ValueError, RuntimeError, OverflowError):
        pass
    schedules: list = []
    failures: dict[int, str] = {}
    for i in range(n):
        try:
            (schedule,) = Schedules.generate(*(d[i : i + 1] for d in dates), calendar, convention=convention)
        except (ValueError, RuntimeError, OverflowError) as exc:
            schedules.append(None)
            failures[i] = f"schedule: {_one_bond(_reason(exc))}"
        else:
            schedules.append(schedule)
    return schedules, failures


def _schedules_at(schedules: Schedules | list, positions: np.ndarray) -> Schedules:
    """The schedules at ``positions`` as a Schedules: a generated one's
    rows are taken from its date columns, without a Schedule per row."""
    if isinstance(schedules, list):  # one per bond, made one by one
        return Schedules([schedules[i] for i in positions.tolist()])
    return schedules if len(positions) == len(schedules) else schedules.take(positions)


def _one_bond(reason: str) -> str:
    """A one-bond call's reason without the position in that call (always 0):
    the row is the bond's own."""
    return ONE_BOND_POSITION.sub(r"\1", reason.removeprefix("schedule 0: "))


ONE_BOND_POSITION = re.compile(r"\b([a-z_]+)\[0\]")


def _reason(exc: BaseException) -> str:
    return str(exc).splitlines()[0] if str(exc) else type(exc).__name__


# The per-bond convention columns: how a name is read, and the column a
# bond's reason names.
OWN_CONVENTIONS = {
    "calendar": conventions.calendar_named,
    "convention": conventions.convention_named,
    "day_counter": lambda text: conventions.day_counter_named(text).name,
}


def _own_conventions(
    columns: Mapping, n: int, defaults: tuple[str, int, str]
) -> tuple[np.ndarray, list[tuple], dict[int, str]]:
    """Each bond's (calendar, convention, day counter): a code per bond
    into the list of those the table holds, the list, and the reason for
    each bond whose name is not known. A missing column, a null or an
    empty name is the book's ``defaults``."""
    codes = np.zeros((n, len(OWN_CONVENTIONS)), dtype=np.int64)
    per_column: list[list] = []
    failures: dict[int, str] = {}
    for k, (name, read) in enumerate(OWN_CONVENTIONS.items()):
        values = columns.get(name)
        if values is None or pa.types.is_null(values.type) or n == 0:
            per_column.append([defaults[k]])
            continue
        if isinstance(values, pa.ChunkedArray):
            values = values.combine_chunks()
        if pa.types.is_dictionary(values.type):
            values = values.cast(values.type.value_type)
        folded = pc.utf8_trim_whitespace(pc.utf8_lower(values.cast(pa.string())))
        folded = pc.if_else(pc.equal(folded, ""), pa.scalar(None, pa.string()), folded)
        unique = pc.unique(folded).drop_null()
        where = np.asarray(pc.fill_null(pc.index_in(folded, value_set=unique), -1).to_numpy(zero_copy_only=False))
        known = [defaults[k]]
        for u, text in enumerate(unique.to_pylist()):
            try:
                known.append(read(text))
            except ValueError as exc:
                known.append(None)
                for position in np.flatnonzero(where == u):
                    failures.setdefault(int(position), f"{name}: {_line(str(exc))}")
        codes[:, k] = where + 1  # 0: the book's
        per_column.append(known)
    sizes = [len(known) for known in per_column]
    if sizes == [1] * len(sizes):  # no bond names its own: one set for the whole table
        return np.zeros(n, dtype=np.int64), [tuple(known[0] for known in per_column)], failures
    combined = (codes[:, 0] * sizes[1] + codes[:, 1]) * sizes[2] + codes[:, 2]
    distinct, inverse = np.unique(combined, return_inverse=True)
    keys = []
    for code in distinct.tolist():
        code, third = divmod(code, sizes[2])
        first, second = divmod(code, sizes[1])
        keys.append((per_column[0][first], per_column[1][second], per_column[2][third]))
    return inverse.reshape(n), keys, failures


def _line(text: str) -> str:
    return " ".join(text.split())


def price_table(
    table: pa.Table | pd.DataFrame,
    settlement: Date,
    yields: Sequence[float] = (),
    *,
    answers: Sequence[str] = DEFAULT_ANSWERS,
    price_column: str | None = None,
    curve: Any = None,
    calendar: str = CALENDAR,
    convention: BusinessDayConvention | int = CONVENTION,
    accrual_day_counter: DayCounter = ACCRUAL_DAY_COUNTER,
    day_counter: DayCounter = YIELD_QUOTE["day_counter"],
    compounding: Compounding | int = YIELD_QUOTE["compounding"],
    frequency: Frequency | int = YIELD_QUOTE["frequency"],
    threads: int | None = None,
) -> pd.DataFrame:
    """The answers, per 100 of face amount, of every bond of ``table`` for
    settlement on ``settlement``: one row per bond in the table's order, with
    its ``bond_id`` (if the table has one), one column per answer of
    ``answers`` (``answer_columns``; by default its ``accrued`` amount and
    one clean price ``clean_<yield>`` for each of ``yields``) and
    ``error``, missing (NA) for a bond that was priced.

    The answers are asked at flat ``yields`` (quoted on ``day_counter``
    with ``compounding`` and ``frequency``), or at each bond's clean price
    in the column ``price_column`` (the yield, the dirty price and the risk
    answers come from it), or on ``curve`` (a ZeroCurve or DiscountCurve:
    the clean and dirty prices on it, and the yield and risk answers from
    that clean price unless a price column gives one), or both (and the
    z-spread of the price over the curve). ValueError for answers that the
    quotes cannot give.

    A bond that has matured by then gets NaN answers (its accrued amount
    excepted) and no error. A bond that cannot be built or priced (a face
    amount below zero, a value the up-front check finds, a schedule QuantLib
    refuses, a price QuantLib refuses, a calendar, convention or day counter
    not known) gets NaN answers and the reason in ``error``, "column: what
    is wrong"; the other bonds are priced all the same. Raises
    PortfolioColumnsError for a table whose columns are unusable (column
    names are read without regard to case). ``calendar``, ``convention``
    and ``accrual_day_counter`` are the book's, and a bond's own in its
    ``calendar``, ``convention`` and ``day_counter`` columns (names in any
    case; null for the book's); bonds of the same three are priced as one
    collection. A pandas ``table`` keeps its index, so that this is also
    the function a Dask partition is priced by.

    The schedules and the bulk calls run on ``threads`` threads (None: the
    cores this process may run on), as ``Schedules.generate`` and
    ``bonds_book.analytics`` read it; the prices are the same on any number.
    A Dask worker that shares the machine with others is given its share.

    Parameters
    ----------
    table : pyarrow.Table or pandas.DataFrame
        The bonds, one per row, as ``bonds_from_table`` takes them, and the
        price column if one is named.
    settlement : Date
        The settlement date of every bond.
    yields : sequence of float, default ()
        Flat yields as rates; not given with ``price_column`` or ``curve``.
    answers : sequence of str, default ("clean", "accrued")
        Names of ``bonds_book.book_answers.ANSWERS``, in any case.
    price_column : str or None, default None
        The column (name in any case) of each bond's clean price.
    curve : ZeroCurve, DiscountCurve or None, default None
        The curve the bonds are priced on.
    calendar, convention, accrual_day_counter
        The book's conventions, as ``bonds_from_table`` takes them.
    day_counter : DayCounter, default DayCounter("Actual/Actual (ISDA)")
        The day counter of the yields and z-spreads.
    compounding : Compounding or int, default Compounding.Compounded
        How they compound.
    frequency : Frequency or int, default Frequency.Annual
        How often they compound.
    threads : int or None, default None
        The threads to run on: None for the cores this process may run on,
        otherwise any int of at least 1.

    Returns
    -------
    pandas.DataFrame
        One row per bond in the table's order (a pandas table's index kept):
        ``bond_id`` (int64) if the table has it, the float64 columns of
        ``answer_columns``, and ``error`` (pandas' string dtype), NA for a
        bond that was priced.

    Raises
    ------
    PortfolioColumnsError
        Unusable columns (the price column included).
    ValueError
        Answers the quotes cannot give (see ``answer_columns``).
    Exception
        A bond's failure other than RuntimeError, ValueError, TypeError or
        OverflowError, which stops the pricing.

    Examples
    --------
    The first bond has three annual flows left, priced at 4% on 30/360; the
    second has matured; the third cannot be priced.

    >>> prices = bp.price_table(table, settlement, [0.04], calendar="NullCalendar",
    ...                         day_counter=DayCounter("30/360"))
    >>> prices["clean_0.04"].to_numpy()
    array([102.77509103,          nan,          nan])
    >>> round(5 / 1.04 + 5 / 1.04**2 + 105 / 1.04**3, 8)
    102.77509103
    >>> prices["error"].tolist()
    [<NA>, <NA>, "face_amount: negative (a bond's face amount is above zero)"]
    """
    columns, coupon_names = _checked_columns(table, price_column)
    n = len(table)
    prices = None if price_column is None else _numpy(columns[column_key(price_column)], "float64")
    quotes = Quotes(
        yields=tuple(yields),
        prices=prices,
        curve=curve,
        quote=dict(day_counter=day_counter, compounding=compounding, frequency=frequency),
    )
    names = answer_names(answers, quotes)
    arrays = _arrays(columns, coupon_names)
    defaults = (calendar, int(convention), accrual_day_counter.name)
    group_of, groups, unknown = _own_conventions(columns, n, defaults)
    errors: list[str | None] = [unknown.get(i) for i in range(n)] if unknown else [None] * n
    results = {name: np.full(n, np.nan) for name in names}
    for g, (own_calendar, own_convention, own_day_counter) in enumerate(groups):
        rows = np.flatnonzero(group_of == g)
        if own_calendar is None or own_convention is None or own_day_counter is None:
            continue  # a name not known: each bond's reason is set
        whole = len(rows) == n  # the whole table: its arrays as they are
        group_errors, group_answers = _price_group(
            arrays if whole else {k: _take(v, rows) for k, v in arrays.items()},
            len(rows),
            settlement,
            answers,
            quotes if whole else quotes.take(rows),
            own_calendar,
            BusinessDayConvention(own_convention),
            conventions.day_counter_named(own_day_counter),
            threads,
        )
        if whole:
            errors, results = group_errors, group_answers
            continue
        for position, reason in zip(rows.tolist(), group_errors):
            errors[position] = errors[position] or reason
        for name, values in group_answers.items():
            results[name][rows] = values
    prices_out: dict[str, Any] = dict(results)
    if "bond_id" in columns:
        prices_out = {"bond_id": _numpy(columns["bond_id"], "int64"), **prices_out}
    prices_out["error"] = pd.array(errors, dtype=ERROR_DTYPE)
    index = table.index if isinstance(table, pd.DataFrame) else None
    return pd.DataFrame(prices_out, index=index)


def _price_group(
    arrays: dict[str, Any],
    n: int,
    settlement: Date,
    answers: Sequence[str],
    quotes: Quotes,
    calendar: str,
    convention: BusinessDayConvention,
    accrual_day_counter: DayCounter,
    threads: int | None,
) -> tuple[list[str | None], dict[str, np.ndarray]]:
    """The reasons and answers of bonds that share their conventions."""
    schedules, failures = _schedules(arrays, n, calendar, convention, threads)
    errors: list[str | None] = [failures.get(i) for i in range(n)]
    for position in np.flatnonzero(arrays["face_amounts"] < 0):
        if errors[position] is None:
            errors[position] = "face_amount: negative (a bond's face amount is above zero)"
    usable = np.array([e is None for e in errors], dtype=bool)
    terms = dict(
        settlement_days=arrays["settlement_days"],
        face_amounts=arrays["face_amounts"],
        coupons=arrays["coupons"],
        accrual_day_counter=accrual_day_counter,
        payment_convention=convention,
        redemptions=arrays["redemptions"],
        issue_dates=arrays["issue_dates"],
    )
    for problem in check_arrays(
        schedules=_schedules_at(schedules, np.flatnonzero(usable)), **{k: _take(v, usable) for k, v in terms.items()}
    ):
        for position in np.flatnonzero(usable)[problem.positions]:
            if errors[position] is None:
                errors[position] = f"{FIELD_COLUMNS.get(problem.field, problem.field)}: {problem.reason}"
    priced = np.flatnonzero([e is None for e in errors])
    results = {name: np.full(n, np.nan) for name in answer_names(answers, quotes)}
    if len(priced):
        bonds = FixedRateBonds(
            schedules=_schedules_at(schedules, priced), **{k: _take(v, priced) for k, v in terms.items()}
        )
        answered, failed = answer_bonds(bonds, settlement, answers, quotes.take(priced), threads=threads)
        for name, values in answered.items():
            results[name][priced] = values
        for k, reason in failed.items():
            errors[int(priced[k])] = reason
    return errors, results


def price_bonds(
    bonds: FixedRateBonds,
    settlement: Date,
    yields: Sequence[float],
    *,
    day_counter: DayCounter,
    compounding: Compounding | int,
    frequency: Frequency | int,
    threads: int | None = None,
) -> tuple[np.ndarray, np.ndarray, dict[int, str]]:
    """The accrued amounts (N,) and clean prices (len(yields), N) of every
    bond of the collection, per 100 of face amount, and the reason for each
    bond that could not be built or priced (NaN prices), by position. A bond
    matured by ``settlement`` gets NaN clean prices and no reason.

    The whole collection is answered in one bulk call per question
    (bonds_analytics, on ``threads`` threads), with the answers and reasons of
    asking each bond (``bonds_book.book_answers.answer_bonds``).

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection, or a slice of it.
    settlement : Date
        The settlement date of every bond.
    yields : sequence of float
        Flat yields, as rates.
    day_counter : DayCounter
        The day counter of the yields.
    compounding : Compounding or int
        How they compound.
    frequency : Frequency or int
        How often they compound.
    threads : int or None, default None
        The threads to run on: None for the cores this process may run on,
        otherwise any int of at least 1.

    Returns
    -------
    tuple of (numpy.ndarray, numpy.ndarray, dict of int to str)
        The accrued amounts (float64, one per bond), the clean prices (one
        row per yield, one column per bond) and the reasons by position.

    Raises
    ------
    ValueError
        A yield that is not finite or given twice (as ``{:g}`` writes it).
    Exception
        A bond's failure other than RuntimeError, ValueError, TypeError or
        OverflowError.

    Examples
    --------
    >>> from corvane.compounding import Compounding
    >>> from corvane.time.frequency import Frequency
    >>> bonds = bp.bonds_from_table(table.slice(0, 2), calendar="NullCalendar")
    >>> accrued, clean, reasons = bp.price_bonds(bonds, settlement, [0.04, 0.05], day_counter=DayCounter("30/360"),
    ...                                          compounding=Compounding.Compounded, frequency=Frequency.Annual)
    >>> clean
    array([[102.77509103,          nan],
           [100.        ,          nan]])
    >>> accrued, reasons
    (array([0., 0.]), {})
    """
    quotes = Quotes(
        yields=tuple(yields), quote=dict(day_counter=day_counter, compounding=compounding, frequency=frequency)
    )
    answered, failed = answer_bonds(bonds, settlement, DEFAULT_ANSWERS, quotes, threads=threads)
    return _accrued_and_clean(answered, len(bonds), yields) + (failed,)


def _accrued_and_clean(answered: Mapping[str, np.ndarray], n: int, yields: Sequence[float]) -> tuple:
    clean = np.array([answered[name] for name in price_columns(yields)]).reshape(len(yields), n)
    return answered["accrued"], clean


def _walk_bonds(
    bonds: FixedRateBonds, settlement: Date, yields: Sequence[float], quote: Mapping[str, Any]
) -> tuple[np.ndarray, np.ndarray, dict[int, str]]:
    """price_bonds asking each bond in turn."""
    answered, failed = walk_bonds(bonds, settlement, DEFAULT_ANSWERS, Quotes(yields=tuple(yields), quote=quote))
    return _accrued_and_clean(answered, len(bonds), yields) + (failed,)


def _take(value: Any, which: np.ndarray) -> Any:
    """The rows ``which`` (positions or a mask) of a per-bond array; anything
    else as it is."""
    return value[which] if isinstance(value, np.ndarray) and value.ndim >= 1 else value


def _draw_arrays(rng: np.random.Generator, n: int, max_coupons: int) -> dict[str, np.ndarray]:
    effective = np.datetime64("2020-01-01") + rng.integers(0, 2500, size=n).astype("timedelta64[D]")
    years = rng.integers(7, 13, size=n)
    months = effective.astype("datetime64[M]")
    day_of_month = effective - months.astype("datetime64[D]")
    termination = (months + (12 * years).astype("timedelta64[M]")).astype("datetime64[D]") + day_of_month
    # Step-up coupons, NaN-padded; the last rate holds for the remaining periods.
    counts = rng.integers(1, max_coupons + 1, size=n)
    coupons = np.round(rng.uniform(0.01, 0.06, size=(n, 1)) + np.arange(max_coupons) * 0.0025, 4)
    coupons[np.arange(max_coupons) >= counts[:, None]] = np.nan
    return dict(
        effective=effective,
        termination=termination,
        tenor_months=rng.choice([6, 12], size=n),
        settlement_days=rng.choice([1, 2, 3], size=n),
        face_amounts=rng.choice([10_000.0, 100_000.0, 1_000_000.0, 5_000_000.0], size=n),
        coupons=coupons,
        issue_dates=effective,
    )


def portfolio_arrays(n: int, *, seed: int = 0, max_coupons: int = 8) -> dict[str, np.ndarray]:
    """The columns of ``n`` made-up bonds as arrays (``effective``,
    ``termination``, ``tenor_months``, ``settlement_days``, ``face_amounts``,
    ``coupons``, ``issue_dates``): effective 2020 to 2026, maturing 7 to 12
    years later, paid every 6 or 12 months, with up to ``max_coupons``
    step-up rates (an (n, max_coupons) array, NaN-padded), issued on the
    effective date. The same ``n`` and ``seed`` give the same arrays.

    Parameters
    ----------
    n : int
        How many bonds; 0 for none.
    seed : int, default 0
        The seed of NumPy's default generator.
    max_coupons : int, default 8
        The most step-up rates a bond has; each bond has 1 to this many,
        the first between 1% and 6% and each next one 0.25% higher.

    Returns
    -------
    dict of str to numpy.ndarray
        The arrays by name: dates as datetime64[D], the coupons float64 of
        shape (n, max_coupons), face amounts float64, the others int64.

    Raises
    ------
    ValueError
        ``n`` below 0 or ``max_coupons`` below 1.

    Examples
    --------
    >>> arrays = bp.portfolio_arrays(2, seed=1, max_coupons=3)
    >>> sorted(arrays)
    ['coupons', 'effective', 'face_amounts', 'issue_dates', 'settlement_days', 'tenor_months', 'termination']
    >>> arrays["coupons"].shape
    (2, 3)
    """
    if n < 0 or max_coupons < 1:
        raise ValueError(f"n must be >= 0 and max_coupons >= 1, not {n} and {max_coupons}")
    return _draw_arrays(np.random.default_rng(seed), n, max_coupons)


def generate_portfolio(n: int, *, seed: int = 0, max_coupons: int = 8) -> pa.Table:
    """A table of ``n`` made-up bonds in the file's layout: the bonds of
    ``portfolio_arrays`` for the same ``seed`` (one ``coupon`` column when
    ``max_coupons`` is 1), of which one in ten has no issue date and the
    others were issued up to 29 days before their effective date, and one in
    five redeems above par.

    Parameters
    ----------
    n : int
        How many bonds; 0 for none.
    seed : int, default 0
        The seed of NumPy's default generator.
    max_coupons : int, default 8
        The most step-up rates a bond has.

    Returns
    -------
    pyarrow.Table
        ``bond_id`` (0 to n - 1), ``settlement_days``, ``face_amount``, the
        coupon columns (null past a bond's last rate), ``issue_date``,
        ``effective_date``, ``termination_date``, ``tenor_months`` and
        ``redemption`` (100 or 101).

    Raises
    ------
    ValueError
        ``n`` below 0 or ``max_coupons`` below 1.

    Examples
    --------
    >>> book = bp.generate_portfolio(5, seed=1, max_coupons=1)
    >>> book.num_rows, book.column_names[:4]
    (5, ['bond_id', 'settlement_days', 'face_amount', 'coupon'])
    >>> bp.check_columns(book)
    """
    if n < 0 or max_coupons < 1:
        raise ValueError(f"n must be >= 0 and max_coupons >= 1, not {n} and {max_coupons}")
    rng = np.random.default_rng(seed)
    arrays = _draw_arrays(rng, n, max_coupons)
    effective, rates = arrays["effective"], arrays["coupons"]
    issue = np.where(
        rng.random(n) < 0.1, np.datetime64("NaT", "D"), effective - rng.integers(0, 30, size=n).astype("timedelta64[D]")
    )
    coupons = (
        {"coupon": rates[:, 0]}
        if max_coupons == 1
        else {f"coupon_{k + 1}": pa.array(rates[:, k], from_pandas=True) for k in range(max_coupons)}
    )  # NaN as null
    return pa.table(
        {
            "bond_id": np.arange(n, dtype=np.int64),
            "settlement_days": arrays["settlement_days"].astype(np.int32),
            "face_amount": arrays["face_amounts"],
            **coupons,
            "issue_date": pa.array(issue, pa.date32(), from_pandas=True),
            "effective_date": pa.array(effective, pa.date32()),
            "termination_date": pa.array(arrays["termination"], pa.date32()),
            "tenor_months": arrays["tenor_months"].astype(np.int32),
            "redemption": np.where(rng.random(n) < 0.2, 101.0, 100.0),
        }
    )


def _new_file_beside(path: Path) -> Path:
    """A new empty file with a temporary name in ``path``'s folder, made with
    the mode of any new file (0666 less the umask, applied by the system: the
    process-wide umask is not touched). FileNotFoundError naming the folder if
    there is none."""
    for _ in range(100):
        temporary = path.parent / f".{path.name}.{secrets.token_hex(4)}.tmp"
        try:
            os.close(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666))
        except FileExistsError:
            continue
        except FileNotFoundError:
            if not path.parent.is_dir():
                raise FileNotFoundError(errno.ENOENT, "no such folder", str(path.parent)) from None
            raise
        return temporary
    raise FileExistsError(errno.EEXIST, "no free temporary name beside", str(path))


def write_parquet(table: pa.Table, path: str | os.PathLike, *, overwrite: bool = True, **options) -> None:
    """Writes ``table`` to the Parquet file ``path`` through a temporary file
    in the same folder, so that a reader never sees half a file; ``options``
    go to ``pyarrow.parquet.write_table``. The file gets the mode of any new
    file. With ``overwrite=False`` an existing ``path`` is left as it is and
    FileExistsError raised, even if it appears while the table is written.

    Parameters
    ----------
    table : pyarrow.Table
        Any table; its columns are not checked.
    path : str or os.PathLike
        The file to write; its folder must exist.
    overwrite : bool, default True
        Whether an existing file at ``path`` is replaced.
    **options
        Passed to ``pyarrow.parquet.write_table``.

    Returns
    -------
    None

    Raises
    ------
    FileNotFoundError
        ``path``'s folder does not exist.
    FileExistsError
        ``overwrite=False`` and ``path`` exists.
    OSError
        The file cannot be written; no temporary file is left behind.

    Examples
    --------
    >>> import tempfile
    >>> from pathlib import Path
    >>> import pyarrow.parquet as pq
    >>> folder = Path(tempfile.mkdtemp())
    >>> bp.write_parquet(table, folder / "book.parquet")
    >>> pq.read_table(folder / "book.parquet").equals(table)
    True
    >>> bp.write_parquet(table, folder / "book.parquet", overwrite=False)
    Traceback (most recent call last):
    ...
    FileExistsError: [Errno 17] exists: '...book.parquet'
    """
    path = Path(path)
    temporary = _new_file_beside(path)
    try:
        pq.write_table(table, temporary, **options)  # into the file made above: its mode stays
        if overwrite:
            os.replace(temporary, path)
        else:
            _move_unless_there(temporary, path)
    except BaseException:
        temporary.unlink(missing_ok=True)
        raise


def _move_unless_there(source: Path, target: Path) -> None:
    """Renames ``source`` to ``target``, or FileExistsError if ``target``
    exists: a hard link fails rather than replace, where a rename would not."""
    try:
        os.link(source, target)
    except FileExistsError:
        raise FileExistsError(errno.EEXIST, "exists", str(target)) from None
    except OSError:  # a file system without hard links
        if os.path.lexists(target):
            raise FileExistsError(errno.EEXIST, "exists", str(target)) from None
        os.rename(source, target)
        return
    os.unlink(source)


def write_portfolio(
    table: pa.Table, path: str | os.PathLike, *, row_group_size: int = 10_000, overwrite: bool = True
) -> None:
    """Writes a portfolio table to ``path`` in row groups of ``row_group_size``
    bonds: the command reads it back in partitions of whole row groups.
    ``overwrite`` is that of ``write_parquet``.

    Parameters
    ----------
    table : pyarrow.Table
        The portfolio, as ``check_columns`` takes it.
    path : str or os.PathLike
        The file to write; its folder must exist.
    row_group_size : int, default 10_000
        The bonds per row group.
    overwrite : bool, default True
        Whether an existing file at ``path`` is replaced.

    Returns
    -------
    None

    Raises
    ------
    PortfolioColumnsError
        ``table`` is not a usable portfolio; nothing is written.
    FileNotFoundError, FileExistsError, OSError
        As ``write_parquet`` raises them.

    Examples
    --------
    >>> import tempfile
    >>> from pathlib import Path
    >>> import pyarrow.parquet as pq
    >>> path = Path(tempfile.mkdtemp()) / "book.parquet"
    >>> bp.write_portfolio(bp.generate_portfolio(5, seed=1), path, row_group_size=2)
    >>> pq.ParquetFile(path).metadata.num_row_groups
    3
    """
    check_columns(table)
    write_parquet(table, path, row_group_size=row_group_size, overwrite=overwrite)

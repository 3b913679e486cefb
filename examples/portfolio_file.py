"""A bond portfolio kept as a Parquet file, one row per bond.

The columns a file must (or may) have are ``COLUMNS``; coupons come either as
one ``coupon`` column or as step-up columns ``coupon_1`` .. ``coupon_M``
(NaN or null past a bond's last rate). ``bonds_from_table`` turns a table, or
a partition of one as Dask hands it over, into a ``FixedRateBonds`` with
every schedule generated in one call, after checking every column; and
``price_table`` prices one, so that the same function prices a whole file in
one process or each partition of it on a worker.

    table = generate_portfolio(10_000, seed=1)
    write_portfolio(table, "book.parquet", row_group_size=1_000)
    prices = price_table(pyarrow.parquet.read_table("book.parquet"), Date(2026, 12, 18), [0.04])
"""

from __future__ import annotations

import dataclasses
import os
import re
import tempfile
from collections.abc import Mapping, Sequence
from pathlib import Path

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.parquet as pq

from corvane.compounding import Compounding
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

# What a column may hold: a description for error messages, and the Arrow
# types that qualify.
INTEGER = ("integers", pa.types.is_integer)
NUMBER = ("numbers (integer or floating point)", lambda t: pa.types.is_integer(t) or pa.types.is_floating(t))
DATE = ("dates (date32, date64 or timestamp)", lambda t: pa.types.is_date(t) or pa.types.is_timestamp(t))


@dataclasses.dataclass(frozen=True)
class Column:
    """One column of a portfolio file: what it holds, whether a file must have
    it, and whether a bond may leave it null."""

    kind: tuple
    required: bool = True
    nullable: bool = False


COLUMNS: Mapping[str, Column] = {
    "bond_id": Column(INTEGER, required=False),  # carried into the prices, when present
    "settlement_days": Column(INTEGER),
    "face_amount": Column(NUMBER),
    "issue_date": Column(DATE, required=False, nullable=True),  # null: no issue date
    "effective_date": Column(DATE),
    "termination_date": Column(DATE),
    "tenor_months": Column(INTEGER),
    "redemption": Column(NUMBER, required=False),  # absent: 100 for every bond
}
COUPON = Column(NUMBER)
STEP_UP_COUPON = Column(NUMBER, nullable=True)  # coupon_2 .. coupon_M; coupon_1 is COUPON
STEP_UP = re.compile(r"coupon_([1-9][0-9]*)")

# What the whole book shares.
CALENDAR = "TARGET"
CONVENTION = BusinessDayConvention.ModifiedFollowing
ACCRUAL_DAY_COUNTER = DayCounter("30/360")
# How a yield is quoted.
YIELD_QUOTE = dict(day_counter=DayCounter("Actual/Actual (ISDA)"), compounding=Compounding.Compounded,
                   frequency=Frequency.Annual)


class PortfolioColumnsError(ValueError):
    """A portfolio table whose columns are missing, mistyped or hold nulls.

    ``problems`` maps each offending column to what is wrong with it; the
    message names them all.
    """

    def __init__(self, problems: Mapping[str, str]) -> None:
        self.problems = dict(problems)
        lines = "\n".join(f"  {name}: {problem}" for name, problem in self.problems.items())
        super().__init__(f"the portfolio table has {len(self.problems)} unusable column(s):\n{lines}")


def _arrow_columns(table: pa.Table | pd.DataFrame) -> dict[str, pa.ChunkedArray | pa.Array | str]:
    """The table's columns as Arrow arrays; a pandas column that Arrow cannot
    read (mixed values) is given as the reason instead."""
    if isinstance(table, pa.Table):
        return {name: table.column(name) for name in table.column_names}
    if not isinstance(table, pd.DataFrame):
        raise TypeError(f"expected a pyarrow.Table or a pandas.DataFrame, not {type(table).__name__}")
    columns: dict[str, pa.ChunkedArray | pa.Array | str] = {}
    for name in table.columns:
        try:
            columns[str(name)] = pa.array(table[name], from_pandas=True)
        except (pa.ArrowInvalid, pa.ArrowTypeError) as exc:
            columns[str(name)] = f"mixed values that Arrow cannot read as one type ({exc})"
    return columns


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
    gaps = {f"coupon_{k}": "missing (the coupon columns are coupon_1..coupon_M without gaps)"
            for k in range(1, numbered[-1][0]) if k not in present}
    return [name for _, name in numbered], gaps


def _describe_row(columns: Mapping, row: int) -> str:
    ids = columns.get("bond_id")
    if isinstance(ids, (pa.Array, pa.ChunkedArray)) and pa.types.is_integer(ids.type) and ids.null_count == 0:
        return f"row {row} (bond_id {ids[row].as_py()})"
    return f"row {row}"


def _checked_columns(table: pa.Table | pd.DataFrame) -> tuple[dict, list[str]]:
    """The table's columns and its coupon columns in rate order, or
    PortfolioColumnsError naming every column that is missing, of the wrong
    type or null where a bond needs a value."""
    columns = _arrow_columns(table)
    coupons, problems = _coupon_columns(list(columns))
    wanted = {**COLUMNS, **{name: COUPON if k == 0 else STEP_UP_COUPON for k, name in enumerate(coupons)}}
    for name, column in wanted.items():
        values = columns.get(name)
        if values is None:
            if column.required:
                problems[name] = "missing"
            continue
        description, accepts = column.kind
        if isinstance(values, str):
            problems[name] = f"expected {description}, found {values}"
        elif not accepts(values.type):
            problems[name] = f"expected {description}, found {values.type}"
        elif values.null_count and not column.nullable:
            first = pc.index(pc.is_null(values), True).as_py()
            problems[name] = f"{values.null_count} null value(s), the first at {_describe_row(columns, first)}"
    if problems:
        raise PortfolioColumnsError(problems)
    return columns, coupons


def check_columns(table: pa.Table | pd.DataFrame | pa.Schema) -> None:
    """Raises PortfolioColumnsError unless ``table`` (or an Arrow schema, as
    ``pyarrow.parquet.read_schema`` gives it) has every column a portfolio
    needs, each of the right type; for a schema, nulls are not looked at."""
    if isinstance(table, pa.Schema):
        table = table.empty_table()
    _checked_columns(table)


def _numpy(values, dtype: str) -> np.ndarray:
    if dtype == "datetime64[D]":
        values = values.cast(pa.date32(), safe=False)  # a timestamp's day
        return values.to_numpy(zero_copy_only=False).astype(dtype)
    return np.asarray(values.cast(pa.from_numpy_dtype(np.dtype(dtype))).to_numpy(zero_copy_only=False), dtype=dtype)


def bonds_from_table(table: pa.Table | pd.DataFrame, *, calendar: str = CALENDAR,
                     convention: BusinessDayConvention = CONVENTION,
                     accrual_day_counter: DayCounter = ACCRUAL_DAY_COUNTER) -> FixedRateBonds:
    """A FixedRateBonds holding the bonds of ``table`` (a pyarrow Table, or a
    pandas DataFrame such as a Dask partition), in its row order.

    Every schedule is generated in one ``Schedules.generate`` call with
    ``calendar`` and ``convention``; payments follow ``convention`` and accrue
    on ``accrual_day_counter``. Raises PortfolioColumnsError naming every
    unusable column before anything is built.
    """
    return _bonds(*_checked_columns(table), calendar=calendar, convention=convention,
                  accrual_day_counter=accrual_day_counter)


def _bonds(columns: Mapping, coupon_names: Sequence[str], *, calendar: str = CALENDAR,
           convention: BusinessDayConvention = CONVENTION,
           accrual_day_counter: DayCounter = ACCRUAL_DAY_COUNTER) -> FixedRateBonds:
    try:
        schedules = Schedules.generate(_numpy(columns["effective_date"], "datetime64[D]"),
                                       _numpy(columns["termination_date"], "datetime64[D]"),
                                       _numpy(columns["tenor_months"], "int64"), calendar, convention=convention)
    except (ValueError, RuntimeError) as exc:
        exc.add_note(f"(schedule numbers count this table's rows from 0; its first is {_describe_row(columns, 0)})")
        raise
    coupons = [_numpy(columns[name], "float64") for name in coupon_names]
    return FixedRateBonds(
        settlement_days=_numpy(columns["settlement_days"], "int64"),
        face_amounts=_numpy(columns["face_amount"], "float64"),
        schedules=schedules,
        coupons=coupons[0] if list(coupon_names) == ["coupon"] else np.column_stack(coupons),
        accrual_day_counter=accrual_day_counter,
        payment_convention=convention,
        redemptions=_numpy(columns["redemption"], "float64") if "redemption" in columns else 100.0,
        issue_dates=_numpy(columns["issue_date"], "datetime64[D]") if "issue_date" in columns else None,
    )


def price_columns(yields: Sequence[float]) -> list[str]:
    """The names of the clean-price columns, one per yield; ValueError if a
    yield is given twice."""
    names = [f"clean_{y:g}" for y in yields]
    if len(set(names)) != len(names):
        raise ValueError(f"the yields {', '.join(f'{y:g}' for y in yields)} repeat one")
    return names


def prices_meta(yields: Sequence[float], with_bond_id: bool) -> pd.DataFrame:
    """An empty frame shaped like ``price_table``'s result."""
    names = (["bond_id"] if with_bond_id else []) + ["accrued"] + price_columns(yields)
    return pd.DataFrame({name: np.empty(0, "int64" if name == "bond_id" else "float64") for name in names})


def price_table(table: pa.Table | pd.DataFrame, settlement: Date, yields: Sequence[float],
                **conventions) -> pd.DataFrame:
    """The prices, per 100 of face amount, of every bond of ``table`` for
    settlement on ``settlement``: one row per bond in the table's order, with
    its ``bond_id`` (if the table has one), its ``accrued`` amount and one
    clean price ``clean_<yield>`` for each of ``yields`` (quoted as
    YIELD_QUOTE says). A bond that has matured by then gets NaN prices.

    ``conventions`` go to ``bonds_from_table``. A pandas ``table`` keeps its
    index, so that this is also the function a Dask partition is priced by.
    """
    columns, coupon_names = _checked_columns(table)
    bonds = _bonds(columns, coupon_names, **conventions)
    n = len(bonds)
    accrued = np.empty(n)
    clean = np.full((len(yields), n), np.nan)
    for i, bond in enumerate(bonds):
        accrued[i] = bond.accrued_amount(settlement)
        if bond.maturity_date > settlement:
            for j, rate in enumerate(yields):
                clean[j, i] = bond.clean_price(rate, settlement, **YIELD_QUOTE)
    prices = {"accrued": accrued, **dict(zip(price_columns(yields), clean))}
    if "bond_id" in columns:
        prices = {"bond_id": _numpy(columns["bond_id"], "int64"), **prices}
    index = table.index if isinstance(table, pd.DataFrame) else None
    return pd.DataFrame(prices, index=index)


def generate_portfolio(n: int, *, seed: int = 0, max_coupons: int = 8) -> pa.Table:
    """A table of ``n`` made-up bonds in the file's layout: effective 2020 to
    2026, maturing 7 to 12 years later, paid every 6 or 12 months, with up to
    ``max_coupons`` step-up rates (one ``coupon`` column when that is 1); one
    bond in ten has no issue date and one in five redeems above par."""
    if n < 0 or max_coupons < 1:
        raise ValueError(f"n must be >= 0 and max_coupons >= 1, not {n} and {max_coupons}")
    rng = np.random.default_rng(seed)
    effective = np.datetime64("2020-01-01") + rng.integers(0, 2500, size=n).astype("timedelta64[D]")
    months = effective.astype("datetime64[M]")
    termination = ((months + (12 * rng.integers(7, 13, size=n)).astype("timedelta64[M]")).astype("datetime64[D]")
                   + (effective - months.astype("datetime64[D]")))
    issue = np.where(rng.random(n) < 0.1, np.datetime64("NaT", "D"),
                     effective - rng.integers(0, 30, size=n).astype("timedelta64[D]"))
    counts = rng.integers(1, max_coupons + 1, size=n)
    rates = np.round(rng.uniform(0.01, 0.06, size=(n, 1)) + np.arange(max_coupons) * 0.0025, 4)
    rates[np.arange(max_coupons) >= counts[:, None]] = np.nan
    coupons = {"coupon": rates[:, 0]} if max_coupons == 1 else {
        f"coupon_{k + 1}": pa.array(rates[:, k], from_pandas=True) for k in range(max_coupons)}  # NaN as null
    return pa.table({
        "bond_id": np.arange(n, dtype=np.int64),
        "settlement_days": rng.choice(np.array([1, 2, 3], dtype=np.int32), size=n),
        "face_amount": rng.choice([10_000.0, 100_000.0, 1_000_000.0, 5_000_000.0], size=n),
        **coupons,
        "issue_date": pa.array(issue, pa.date32(), from_pandas=True),
        "effective_date": pa.array(effective, pa.date32()),
        "termination_date": pa.array(termination.astype("datetime64[D]"), pa.date32()),
        "tenor_months": rng.choice(np.array([6, 12], dtype=np.int32), size=n),
        "redemption": np.where(rng.random(n) < 0.2, 101.0, 100.0),
    })


def _umask() -> int:
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def write_parquet(table: pa.Table, path: str | os.PathLike, **options) -> None:
    """Writes ``table`` to the Parquet file ``path`` through a temporary file
    in the same folder, so that a reader never sees half a file; ``options``
    go to ``pyarrow.parquet.write_table``."""
    path = Path(path)
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
    os.close(handle)
    try:
        pq.write_table(table, temporary, **options)
        os.chmod(temporary, 0o666 & ~_umask())  # as an ordinary new file, not mkstemp's 0600
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def write_portfolio(table: pa.Table, path: str | os.PathLike, *, row_group_size: int = 10_000) -> None:
    """Writes a portfolio table to ``path`` in row groups of ``row_group_size``
    bonds: each row group is one partition when Dask reads it back."""
    check_columns(table)
    write_parquet(table, path, row_group_size=row_group_size)

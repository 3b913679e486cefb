"""A portfolio file as CSV, and a zero curve as CSV.

``read_csv_portfolio`` reads a CSV book with pyarrow's CSV reader into the
table a Parquet file gives: the columns of the portfolio's rules
(``bonds_book.portfolio.COLUMNS``, coupons, a price column; names in any
case) are read as their kind (integers, numbers, ISO dates such as
2026-12-18, text) and the others as the reader infers them; an empty field
is null. A value that is not of its column's kind is a PortfolioColumnsError
naming the column, the value and its row (rows count bonds from 0, the
header left out), as the Parquet rules name a null.

``read_curve`` reads a zero curve: a ``date`` and a ``rate`` column, one
row per node, the rates as fractions.

Examples
--------
The examples of the functions read files in this folder:

>>> import tempfile
>>> from pathlib import Path
>>> folder = Path(tempfile.mkdtemp())
"""

from __future__ import annotations

import os
import re
from pathlib import Path
from typing import Any

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.csv as pa_csv

from bonds_book import portfolio as bonds_portfolio
from corvane.termstructures.curves import ZeroCurve

__all__ = ["CsvError", "is_csv", "read_csv_portfolio", "read_curve"]

SUFFIXES = (".csv", ".csv.gz", ".csv.bz2")
_COLUMN_NUMBER = re.compile(r"In CSV column #(\d+)")
ISO_DATE = "%Y-%m-%d"


class CsvError(ValueError):
    """A CSV file that cannot be read as one: empty, or not CSV.

    A ValueError; its message says what the CSV reader found, on one line.

    Examples
    --------
    >>> from bonds_book.book_csv import CsvError, read_csv_portfolio
    >>> (folder / "empty.csv").write_text("")
    0
    >>> read_csv_portfolio(folder / "empty.csv")
    Traceback (most recent call last):
    ...
    bonds_book.book_csv.CsvError: not a readable CSV file (Empty CSV file)
    """


def is_csv(path: str | os.PathLike) -> bool:
    """Whether ``path`` names a CSV file (by its suffix, in any case; a
    compressed one too).

    Parameters
    ----------
    path : str or os.PathLike
        The file's path; the file need not exist.

    Returns
    -------
    bool
        True if the name ends in ``.csv``, ``.csv.gz`` or ``.csv.bz2`` in any
        case.

    Examples
    --------
    >>> from bonds_book.book_csv import is_csv
    >>> is_csv("Book.CSV.gz"), is_csv("book.parquet")
    (True, False)
    """
    return Path(path).name.casefold().endswith(SUFFIXES)


def _kinds(names: list[str], price_column: str | None) -> dict[str, tuple]:
    """The kind (``portfolio.INTEGER``, ``NUMBER``, ``DATE``, ``TEXT``) of
    each column of ``names`` that the portfolio's rules know, by its name
    in the file."""
    key = bonds_portfolio.column_key
    price = None if price_column is None else key(price_column)
    kinds = {}
    for name in names:
        k = key(name)
        if k == price or k == "coupon" or bonds_portfolio.STEP_UP.fullmatch(k):
            kinds[name] = bonds_portfolio.NUMBER
        elif k in bonds_portfolio.COLUMNS:
            kinds[name] = bonds_portfolio.COLUMNS[k].kind
    return kinds


_ARROW_TYPE = {"integers": pa.int64(), "numbers": pa.float64()}


def _arrow_type(kind: tuple) -> pa.DataType:
    """How the reader reads a column of ``kind``: dates and text as text,
    which is parsed here."""
    return next((t for word, t in _ARROW_TYPE.items() if kind[0].startswith(word)), pa.string())


def _read(path: Path, types: dict[str, pa.DataType]) -> pa.Table:
    options = pa_csv.ConvertOptions(column_types=types, strings_can_be_null=True)
    return pa_csv.read_csv(path, convert_options=options)


def _first_not(values: pa.ChunkedArray, target: pa.DataType) -> tuple[int, str]:
    """The first row of text ``values`` that is not a value of ``target``,
    and its text."""
    for row, text in enumerate(values.to_pylist()):
        if text is None:
            continue
        try:
            pa.array([text]).cast(target)
        except (pa.ArrowInvalid, pa.ArrowNotImplementedError):
            return row, text
    return -1, ""


def _header(path: Path) -> list[str]:
    try:
        with pa_csv.open_csv(path, convert_options=pa_csv.ConvertOptions(strings_can_be_null=True)) as reader:
            return list(reader.schema.names)
    except (OSError, pa.ArrowException, UnicodeDecodeError) as exc:
        raise CsvError(f"not a readable CSV file ({' '.join(str(exc).split())})") from None


def read_csv_portfolio(path: str | os.PathLike, price_column: str | None = None) -> pa.Table:
    """The CSV book ``path`` as a table of the portfolio's column types.
    PortfolioColumnsError for a value not of its column's kind (the first,
    by row), CsvError for a file that is not CSV.

    Parameters
    ----------
    path : str or os.PathLike
        The CSV file, with a header row; compressed by its suffix (``.gz``,
        ``.bz2``) if so.
    price_column : str or None, default None
        The name (in any case) of a column of clean prices, read as numbers.

    Returns
    -------
    pyarrow.Table
        The file's columns under their names in the file: integer columns
        as int64, number columns (coupons and the price column included) as
        float64, date columns as date32, the book's text columns as text, and
        the others as the reader infers them; an empty field is null. Whether
        the table is a usable portfolio is not checked here
        (``portfolio.check_columns`` does).

    Raises
    ------
    PortfolioColumnsError
        A value not of its column's kind: for each date column whose values
        are not all ISO dates, or else for the first column the reader
        refuses, the first such value and its row (bonds counted from 0).
    CsvError
        The file cannot be read as CSV: missing, empty, not text, or rows
        the reader cannot split.

    Examples
    --------
    >>> from bonds_book.book_csv import read_csv_portfolio
    >>> book = folder / "book.csv"
    >>> _ = book.write_text(
    ...     "bond_id,settlement_days,face_amount,coupon,effective_date,termination_date,tenor_months,Price\\n"
    ...     "1,2,100,0.05,2025-01-15,2030-01-15,12,101.5\\n"
    ...     "2,2,100,0.04,2025-06-30,2029-06-30,6,\\n"
    ... )
    >>> table = read_csv_portfolio(book, price_column="price")
    >>> table.schema.field("effective_date").type, table.column("Price").to_pylist()
    (DataType(date32[day]), [101.5, None])

    A value of the wrong kind is named with its column and row:

    >>> _ = book.write_text("settlement_days,face_amount\\n2,100\\ntwo,100\\n")
    >>> read_csv_portfolio(book)
    Traceback (most recent call last):
    ...
    bonds_book.portfolio.PortfolioColumnsError: the portfolio table has 1 unusable column(s):
      settlement_days: expected integers, found 'two' at row 1
    """
    path = Path(path)
    names = _header(path)
    kinds = _kinds(names, price_column)
    types = {name: _arrow_type(kind) for name, kind in kinds.items()}
    try:
        table = _read(path, types)
    except pa.ArrowInvalid as exc:
        found = _COLUMN_NUMBER.search(str(exc))
        if found is None or int(found.group(1)) >= len(names):
            raise CsvError(f"not a readable CSV file ({' '.join(str(exc).split())})") from None
        name = names[int(found.group(1))]
        as_text = _read(path, {**types, name: pa.string()}).column(name)
        row, text = _first_not(as_text, types[name])
        raise bonds_portfolio.PortfolioColumnsError(
            {bonds_portfolio.column_key(name): f"expected {kinds[name][0]}, found {text!r} at row {row}"}
        ) from None
    except (OSError, pa.ArrowException, UnicodeDecodeError) as exc:
        raise CsvError(f"not a readable CSV file ({' '.join(str(exc).split())})") from None
    problems = {}
    for name, kind in kinds.items():
        if kind is bonds_portfolio.DATE:
            try:
                table = table.set_column(table.column_names.index(name), name, iso_dates(table.column(name)))
            except ValueError as exc:
                problems[bonds_portfolio.column_key(name)] = str(exc)
    if problems:
        raise bonds_portfolio.PortfolioColumnsError(problems)
    return table


def iso_dates(values: pa.ChunkedArray) -> pa.ChunkedArray:
    """Text ``values`` such as 2026-12-18 as date32 (null stays null), or
    ValueError naming the first that is not an ISO date and its row."""
    if not (pa.types.is_string(values.type) or pa.types.is_large_string(values.type)):
        return values
    parsed = pc.strptime(values, format=ISO_DATE, unit="s", error_is_null=True)
    bad = pc.and_(pc.is_valid(values), pc.is_null(parsed))
    # Some pyarrow versions roll a day past its month's end (2031-02-30) into
    # the next month: a date written in full must read back as written.
    written = pc.match_substring_regex(values, r"^\d{4}-\d{2}-\d{2}$")
    rolled = pc.not_equal(pc.strftime(parsed, format=ISO_DATE), values)
    bad = pc.or_kleene(bad, pc.and_kleene(written, rolled))
    bad = pc.fill_null(bad, False)
    if pc.any(bad).as_py():
        row = pc.index(bad, True).as_py()
        raise ValueError(f"expected ISO dates (such as 2026-12-18), found {values[row].as_py()!r} at row {row}")
    return parsed.cast(pa.date32())


def read_curve(path: str | os.PathLike, reference_date: Any, **quote: Any) -> ZeroCurve:
    """The zero curve of the CSV file ``path``: its ``date`` column (ISO
    dates, increasing, none before ``reference_date``) and its ``rate``
    column (zero rates as fractions; names in any case), on
    ``reference_date``; ``quote`` (day_counter, compounding, frequency) is
    how the rates are quoted. ValueError saying what is wrong.

    Parameters
    ----------
    path : str or os.PathLike
        The CSV file, with a header row naming a ``date`` and a ``rate``
        column; other columns are read and left out.
    reference_date : Date, datetime.date or numpy.datetime64
        The curve's reference date.
    **quote
        ``day_counter``, ``compounding`` and ``frequency`` as ``ZeroCurve``
        takes them; ZeroCurve's defaults (Actual/365 (Fixed), continuous)
        for those not given.

    Returns
    -------
    ZeroCurve
        The curve through the file's nodes, in the file's order.

    Raises
    ------
    ValueError
        No ``date`` or no ``rate`` column, a rate that is not a number or not
        finite, a date that is not ISO, no rows, a row without its date or
        rate, a file the reader cannot read, or nodes ``ZeroCurve`` refuses
        (dates not increasing, one before ``reference_date``, an unknown
        quote); the message says which, on one line.
    CsvError
        The file's header cannot be read as CSV (a missing or empty file).

    Examples
    --------
    >>> import math
    >>> from bonds_book.book_csv import read_curve
    >>> from corvane.time.date import Date
    >>> _ = (folder / "curve.csv").write_text("Date,Rate\\n2027-01-15,0.04\\n2037-01-15,0.04\\n")
    >>> curve = read_curve(folder / "curve.csv", Date(2027, 1, 15))
    >>> curve
    ZeroCurve(2027-01-15 to 2037-01-15, 2 dates)
    >>> math.isclose(curve.discount(Date(2028, 1, 15)), math.exp(-0.04 * 365 / 365), rel_tol=1e-15)
    True
    >>> _ = (folder / "no_rates.csv").write_text("date\\n2027-01-15\\n")
    >>> read_curve(folder / "no_rates.csv", Date(2027, 1, 15))
    Traceback (most recent call last):
    ...
    ValueError: no rate column (a zero curve has a date and a rate column)
    """
    path = Path(path)
    names = _header(path)
    columns = {bonds_portfolio.column_key(name): name for name in names}
    missing = [c for c in ("date", "rate") if c not in columns]
    if missing:
        raise ValueError(f"no {' or '.join(missing)} column (a zero curve has a date and a rate column)")
    date, rate = columns["date"], columns["rate"]
    try:
        table = _read(path, {date: pa.string(), rate: pa.float64()})
    except (OSError, pa.ArrowException) as exc:
        raise ValueError(f"rate: not numbers ({' '.join(str(exc).split())})") from None
    try:
        dates = iso_dates(table.column(date))
    except ValueError as exc:
        raise ValueError(f"date: {exc}") from None
    if len(table) == 0:
        raise ValueError("no nodes (a zero curve has a row per date)")
    if dates.null_count or table.column(rate).null_count:
        raise ValueError("a node without its date or rate: give both on every row")
    days = np.asarray(dates.to_numpy(zero_copy_only=False), dtype="datetime64[D]")
    rates = np.asarray(table.column(rate).to_numpy(zero_copy_only=False), dtype=np.float64)
    if not np.isfinite(rates).all():
        raise ValueError("a rate that is not a finite number")
    try:
        return ZeroCurve(reference_date, days, rates, **quote)
    except (ValueError, TypeError, RuntimeError) as exc:
        raise ValueError(" ".join(str(exc).split())) from None

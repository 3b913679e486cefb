"""A portfolio as CSV (bonds_book.book_csv): read as the Parquet file of the
same bonds is, ISO dates parsed, names in any case, a value not of its
column's kind named by column, value and row; and a zero curve as CSV."""

from __future__ import annotations

import numpy as np
import pytest

for needed in ("pyarrow", "pandas"):
    pytest.importorskip(needed, exc_type=ImportError)

import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402
import pyarrow.csv as pa_csv  # noqa: E402

from bonds_book import book_csv  # noqa: E402
from bonds_book import portfolio as portfolio_file  # noqa: E402
from corvane.time.date import Date  # noqa: E402

SETTLEMENT = Date(2026, 12, 18)


@pytest.fixture(scope="module")
def table() -> pa.Table:
    return portfolio_file.generate_portfolio(300, seed=6, max_coupons=4)


def write_csv(table: pa.Table, path) -> None:
    pa_csv.write_csv(table, path)


def test_a_csv_book_prices_as_its_parquet_table(table, tmp_path):
    path = tmp_path / "Book.CSV"
    write_csv(table.rename_columns([n.title() for n in table.column_names]), path)
    assert book_csv.is_csv(path) and not book_csv.is_csv(tmp_path / "book.parquet")
    read = book_csv.read_csv_portfolio(path)
    assert read.schema.field("Effective_Date").type == pa.date32()  # ISO text parsed
    assert read.column("Issue_Date").null_count == table.column("issue_date").null_count > 0
    pd.testing.assert_frame_equal(
        portfolio_file.price_table(read, SETTLEMENT, [0.04]),
        portfolio_file.price_table(table, SETTLEMENT, [0.04]),
        check_exact=True,
    )


def test_a_step_up_column_empty_in_the_first_rows_is_read_as_numbers(table, tmp_path):
    """The reader would guess a column of empty fields to be of no type;
    the portfolio's rules say it holds numbers."""
    rates = [None] * 200 + [0.05] * 100
    changed = table.set_column(table.column_names.index("coupon_4"), "coupon_4", pa.array(rates))
    path = tmp_path / "book.csv"
    write_csv(changed, path)
    assert book_csv.read_csv_portfolio(path).column("coupon_4").type == pa.float64()


def with_text(table: pa.Table, column: str, row: int, text: str) -> pa.Table:
    values = table.column(column).cast(pa.string()).to_pylist()
    values[row] = text
    return table.set_column(table.column_names.index(column), column, pa.array(values, pa.string()))


@pytest.mark.parametrize(
    "column, text, problem",
    [
        ("face_amount", "a lot", "face_amount: expected numbers (integer or floating point), found 'a lot' at row 17"),
        ("tenor_months", "6.5", "tenor_months: expected integers, found '6.5' at row 17"),
        ("effective_date", "18/12/2026", "expected ISO dates (such as 2026-12-18), found '18/12/2026' at row 17"),
        ("termination_date", "2031-02-30", "found '2031-02-30' at row 17"),
    ],
)
def test_a_value_not_of_its_columns_kind_is_named_with_its_row(table, tmp_path, column, text, problem):
    path = tmp_path / "book.csv"
    write_csv(with_text(table, column, 17, text), path)
    with pytest.raises(portfolio_file.PortfolioColumnsError) as refused:
        book_csv.read_csv_portfolio(path)
    ((name, found),) = refused.value.problems.items()
    assert name == column and problem.removeprefix(f"{column}: ") in found, found


@pytest.mark.parametrize("content", [b"", b"\x00\x01PAR1\xff\xfe not text at all\n\x00"])
def test_a_file_that_is_not_csv_is_one_error(tmp_path, content):
    path = tmp_path / "book.csv"
    path.write_bytes(content)
    with pytest.raises(book_csv.CsvError) as refused:
        book_csv.read_csv_portfolio(path)
    assert str(refused.value).startswith("not a readable CSV file (") and "\n" not in str(refused.value)


def test_a_zero_curve_is_read_from_its_date_and_rate_columns(tmp_path):
    path = tmp_path / "zero.csv"
    path.write_text("Date,RATE,source\n2027-12-18,0.021,a\n2036-12-18,0.034,b\n")
    curve = book_csv.read_curve(path, SETTLEMENT)
    assert curve.reference_date == SETTLEMENT
    assert curve.dates.astype(str).tolist() == ["2027-12-18", "2036-12-18"]
    np.testing.assert_array_equal(curve.zero_rates, [0.021, 0.034])


@pytest.mark.parametrize(
    "content, message",
    [
        ("date,zero\n2027-12-18,0.02\n", "no rate column"),
        ("date,rate\n", "no nodes"),
        ("date,rate\n12/18/2027,0.02\n", "date: expected ISO dates (such as 2026-12-18), found '12/18/2027' at row 0"),
        ("date,rate\n2027-12-18,\n", "a node without its date or rate"),
        ("date,rate\n2027-12-18,two\n", "rate: not numbers"),
        ("date,rate\n2025-12-18,0.02\n", "before reference_date"),
        ("date,rate\n2027-12-18,inf\n", "not a finite number"),
    ],
)
def test_a_curve_file_that_is_not_a_zero_curve_says_why(tmp_path, content, message):
    path = tmp_path / "zero.csv"
    path.write_text(content)
    with pytest.raises(ValueError) as refused:
        book_csv.read_curve(path, SETTLEMENT)
    assert message in str(refused.value) and "\n" not in str(refused.value)

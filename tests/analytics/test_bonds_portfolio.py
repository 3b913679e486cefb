"""The portfolio file (bonds_portfolio): a table (or a Dask partition of one)
turned into a FixedRateBonds, checked against bonds built one at a time from
the same row, the column checks that refuse a table, and the bonds that fail
one by one while the others are priced, and the file written whole."""

from __future__ import annotations

import datetime
import math
import os

import numpy as np
import pytest

# The newest pyarrow and pandas need NumPy 2: a run on an older NumPy skips
# these tests.
for needed in ("pyarrow", "pandas"):
    pytest.importorskip(needed, exc_type=ImportError)

import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402
import pyarrow.parquet as pq  # noqa: E402

from bonds_book import portfolio as portfolio_file  # noqa: E402
from bonds_book.portfolio import (  # noqa: E402
    PortfolioColumnsError,
    bonds_from_table,
    price_table,
)

from corvane.instruments.bonds.fixedratebond import FixedRateBond  # noqa: E402
from corvane.time.date import Date  # noqa: E402
from corvane.time.schedule import Schedule  # noqa: E402

SETTLEMENT = Date(2026, 12, 18)
YIELDS = [0.03, 0.045]
NAN = float("nan")

# Four bonds, one per row: step-up rates NaN- or null-padded, a missing issue
# date, a redemption above par, and one bond that matured before settlement.
ROWS = [
    dict(
        bond_id=70,
        settlement_days=2,
        face_amount=1_000.0,
        coupon_1=0.04,
        coupon_2=0.045,
        coupon_3=0.05,
        issue_date=(2021, 3, 1),
        effective_date=(2021, 3, 15),
        termination_date=(2031, 3, 15),
        tenor_months=12,
        redemption=100.0,
    ),
    dict(
        bond_id=71,
        settlement_days=1,
        face_amount=250_000.0,
        coupon_1=0.031,
        coupon_2=None,
        coupon_3=NAN,
        issue_date=None,
        effective_date=(2024, 2, 29),
        termination_date=(2029, 2, 28),
        tenor_months=6,
        redemption=101.5,
    ),
    dict(
        bond_id=72,
        settlement_days=3,
        face_amount=5e6,
        coupon_1=0.02,
        coupon_2=0.025,
        coupon_3=None,
        issue_date=(2019, 12, 20),
        effective_date=(2020, 1, 4),
        termination_date=(2035, 1, 4),
        tenor_months=3,
        redemption=100.0,
    ),
    dict(
        bond_id=73,
        settlement_days=2,
        face_amount=10.0,
        coupon_1=0.05,
        coupon_2=None,
        coupon_3=None,
        issue_date=(2015, 6, 1),
        effective_date=(2015, 6, 1),
        termination_date=(2025, 6, 1),
        tenor_months=12,
        redemption=100.0,
    ),
]
DATE_COLUMNS = ("issue_date", "effective_date", "termination_date")
COUPONS = ("coupon_1", "coupon_2", "coupon_3")


def as_day(value):
    return None if value is None else datetime.date(*value)


def rows_table(rows=ROWS) -> pa.Table:
    columns = {name: [row[name] for row in rows] for name in rows[0]}
    arrays = {
        name: pa.array([as_day(v) for v in values], pa.date32())
        if name in DATE_COLUMNS
        else pa.array(values, from_pandas=True)
        for name, values in columns.items()
    }
    return pa.table(arrays)


def bond_of_row(row) -> FixedRateBond:
    """The bond of one row built by hand, with the book's conventions."""
    schedule = Schedule.generate(
        Date(*row["effective_date"]),
        Date(*row["termination_date"]),
        row["tenor_months"],
        portfolio_file.CALENDAR,
        convention=portfolio_file.CONVENTION,
    )
    coupons = [c for c in (row[name] for name in COUPONS) if c is not None and not math.isnan(c)]
    issue = Date(*row["issue_date"]) if row["issue_date"] else Date()
    return FixedRateBond(
        row["settlement_days"],
        row["face_amount"],
        schedule,
        coupons,
        portfolio_file.ACCRUAL_DAY_COUNTER,
        portfolio_file.CONVENTION,
        row["redemption"],
        issue,
    )


@pytest.fixture
def table() -> pa.Table:
    return rows_table()


def test_every_bond_is_the_bond_of_its_row(table):
    bonds = bonds_from_table(table)
    assert len(bonds) == len(ROWS)
    for bond, row in zip(bonds, ROWS):
        expected = bond_of_row(row)
        for term in ("settlement_days", "face_amount", "coupons", "redemption", "issue_date", "payment_convention"):
            assert getattr(bond, term) == getattr(expected, term), (row["bond_id"], term)
        assert bond.schedule.dates == expected.schedule.dates
        assert bond.accrual_day_counter.name == "30/360"


def test_prices_are_those_of_the_bonds_built_by_hand(table):
    prices = price_table(table, SETTLEMENT, YIELDS)
    assert list(prices.columns) == ["bond_id", "accrued", "clean_0.03", "clean_0.045", "error"]
    assert prices["bond_id"].tolist() == [70, 71, 72, 73]
    assert prices["error"].isna().all()
    for (_, got), row in zip(prices.iterrows(), ROWS[:3]):
        bond = bond_of_row(row)
        assert got["accrued"] == bond.accrued_amount(SETTLEMENT)
        for rate in YIELDS:
            assert got[f"clean_{rate:g}"] == bond.clean_price(rate, SETTLEMENT, **portfolio_file.YIELD_QUOTE)
    matured = prices.iloc[3]
    assert matured["accrued"] == 0.0 and np.isnan(matured[["clean_0.03", "clean_0.045"]].to_numpy(float)).all()


@pytest.mark.parametrize(
    "form",
    [
        pytest.param(lambda t: t.to_pandas(), id="pandas, dates as objects"),
        pytest.param(lambda t: t.to_pandas(date_as_object=False), id="pandas, dates as datetime64"),
        pytest.param(lambda t: t.to_pandas(types_mapper=pd.ArrowDtype), id="pandas on Arrow, as Dask reads"),
        pytest.param(
            lambda t: t.cast(
                pa.schema([pa.field(f.name, pa.timestamp("ms")) if f.name in DATE_COLUMNS else f for f in t.schema])
            ),
            id="Arrow timestamps",
        ),
    ],
)
def test_a_partition_prices_as_the_table_does_and_keeps_its_index(table, form):
    frame = form(table)
    if isinstance(frame, pd.DataFrame):
        frame.index = pd.RangeIndex(100, 100 + len(frame))  # a later partition's rows
    prices = price_table(frame, SETTLEMENT, YIELDS)
    expected = price_table(table, SETTLEMENT, YIELDS)
    if isinstance(frame, pd.DataFrame):
        assert prices.index.tolist() == list(range(100, 104))
        prices = prices.reset_index(drop=True)
    pd.testing.assert_frame_equal(prices, expected, check_exact=True)


def test_optional_columns_and_coupon_order():
    rates = np.array([[0.01 * (k + 1) for k in range(11)], [0.05] + [NAN] * 10])
    # coupon_10 and coupon_11 sort after coupon_9, whatever the column order.
    coupons = {f"coupon_{k + 1}": rates[:, k] for k in reversed(range(11))}
    table = pa.table(
        {
            "settlement_days": [2, 2],
            "face_amount": [100, 200],
            **coupons,
            "effective_date": pa.array([as_day((2020, 1, 15))] * 2, pa.date32()),
            "termination_date": pa.array([as_day((2030, 1, 15))] * 2, pa.date32()),
            "tenor_months": [12, 12],
        }
    )
    bonds = bonds_from_table(table)
    np.testing.assert_array_equal(bonds.coupons, rates)
    assert bonds.issue_dates is None or np.isnat(bonds.issue_dates).all()
    assert bonds.redemptions.tolist() == [100.0, 100.0]
    assert bonds[1].coupons == [0.05] and bonds.face_amounts.dtype == np.float64
    assert "bond_id" not in price_table(table, SETTLEMENT, [0.04]).columns

    single = pa.table(
        {**{n: table.column(n) for n in table.column_names if not n.startswith("coupon_")}, "coupon": rates[:, 0]}
    )
    assert bonds_from_table(single).coupons.tolist() == [0.01, 0.05]


def with_column(table: pa.Table, name: str, values) -> pa.Table:
    return table.set_column(table.column_names.index(name), name, pa.array(values, from_pandas=True))


@pytest.mark.parametrize(
    "change, problems",
    [
        (
            lambda t: t.set_column(3, "coupon_1", pa.array([NAN] * 4, from_pandas=False)).drop_columns(
                ["coupon_2", "coupon_3"]
            ),
            {"coupon_1": "4 null value(s), the first at row 0 (bond_id 70)"},
        ),
        (
            lambda t: t.drop_columns(["tenor_months", "effective_date"]),
            {"tenor_months": "missing", "effective_date": "missing"},
        ),
        (
            lambda t: with_column(t, "face_amount", ["1000"] * 4),
            {"face_amount": "expected numbers (integer or floating point), found string"},
        ),
        (
            lambda t: with_column(t, "termination_date", [20300101] * 4),
            {"termination_date": "expected dates (date32, date64 or timestamp), found int64"},
        ),
        (
            lambda t: with_column(t, "settlement_days", [2.0] * 4),
            {"settlement_days": "expected integers, found double"},
        ),
        (
            lambda t: with_column(t, "face_amount", [1.0, None, 2.0, None]),
            {"face_amount": "2 null value(s), the first at row 1 (bond_id 71)"},
        ),
        # NaN is null, in an Arrow table as in pandas: named by row, not "multiple redemptions created".
        (
            lambda t: t.set_column(2, "face_amount", pa.array([1.0, 2.0, NAN, 3.0], from_pandas=False)),
            {"face_amount": "1 null value(s), the first at row 2 (bond_id 72) (NaN counts as null)"},
        ),
        (
            lambda t: t.set_column(3, "coupon_1", pa.array([0.01, 0.02, NAN, 0.03], from_pandas=False)),
            {"coupon_1": "1 null value(s), the first at row 2 (bond_id 72)"},
        ),
        # A null between two rates would pay the later rate in an earlier period.
        (
            lambda t: with_column(
                with_column(t, "coupon_2", [0.045, None, 0.025, None]), "coupon_3", [0.05, 0.09, None, None]
            ),
            {"coupon_2": "1 null value(s) before a later rate, the first at row 1 (bond_id 71)"},
        ),
        (lambda t: t.append_column("coupon", pa.array([0.01] * 4)), {"coupon": "not both"}),
        (lambda t: t.drop_columns(list(COUPONS)), {"coupon": "missing (or coupon_1..coupon_M)"}),
        (lambda t: t.drop_columns(["coupon_2"]), {"coupon_2": "missing (the coupon columns are coupon_1..coupon_M"}),
        # Everything wrong at once is named at once; unknown columns are no fault.
        (
            lambda t: with_column(
                with_column(
                    t.drop_columns(["effective_date"]).append_column("desk", pa.array("abcd")),
                    "face_amount",
                    list("wxyz"),
                ),
                "issue_date",
                [1.5] * 4,
            ),
            {"effective_date": "missing", "face_amount": "found string", "issue_date": "found double"},
        ),
    ],
)
def test_unusable_columns_are_all_named(table, change, problems):
    with pytest.raises(PortfolioColumnsError) as caught:
        bonds_from_table(change(table))
    assert set(caught.value.problems) == set(problems)
    for name, fragment in problems.items():
        assert fragment in caught.value.problems[name]
        assert f"  {name}: " in str(caught.value)
    with pytest.raises(PortfolioColumnsError):
        price_table(change(table).to_pandas(), SETTLEMENT, YIELDS)


def test_a_frame_whose_issue_dates_are_all_null_has_no_issue_dates(tmp_path):
    """What pq.read_table(file).to_pandas() gives for a valid file in which no
    bond has an issue date: a column of None, which Arrow reads as type null."""
    table = rows_table([{**row, "issue_date": None} for row in ROWS])
    path = tmp_path / "book.parquet"
    pq.write_table(table, path)
    frame = pq.read_table(path).to_pandas()
    assert pa.array(frame["issue_date"], from_pandas=True).type == pa.null()
    bonds = bonds_from_table(frame)
    assert np.isnat(bonds.issue_dates).all()
    assert all(bond.issue_date == Date() for bond in bonds)
    pd.testing.assert_frame_equal(price_table(frame, SETTLEMENT, YIELDS), price_table(table, SETTLEMENT, YIELDS))


def test_a_frame_counts_rows_from_its_range_index(table):
    frame = with_column(table, "face_amount", [1.0, None, 2.0, 3.0]).to_pandas()
    frame.index = pd.RangeIndex(600, 604)  # a later partition of a file
    with pytest.raises(PortfolioColumnsError, match=r"the first at row 601 \(bond_id 71\)"):
        price_table(frame, SETTLEMENT, YIELDS)


def test_a_bond_that_cannot_be_priced_is_named_and_the_others_are_priced(table):
    """Each of these bonds fails on its own: its prices are NaN and its error
    names the column and what is wrong; every other bond prices as before."""
    broken = with_column(table, "face_amount", [1_000.0, 0.0, 5e6, 10.0])
    broken = with_column(broken, "settlement_days", [2, 1, -1, 2])
    ends = [as_day((2031, 3, 15)), as_day((2029, 2, 28)), as_day((2035, 1, 4)), as_day((2014, 1, 1))]
    broken = with_column(broken, "termination_date", ends)
    prices = price_table(broken.to_pandas(), SETTLEMENT, YIELDS)
    errors = prices["error"].tolist()
    assert pd.isna(errors[0])
    assert errors[1].startswith("face_amount: zero")
    assert errors[2] == "settlement_days: outside 0..4294967295"
    assert errors[3].startswith("schedule: ")
    assert prices.iloc[1:, 1:4].isna().all().all()
    expected = price_table(table, SETTLEMENT, YIELDS)
    pd.testing.assert_frame_equal(prices.iloc[:1], expected.iloc[:1])


def as_uint64(table: pa.Table, name: str, changes: dict[int, int]) -> pa.Table:
    values = table.column(name).to_pylist()
    for row, value in changes.items():
        values[row] = value
    return table.set_column(table.column_names.index(name), name, pa.array(values, pa.uint64()))


@pytest.mark.parametrize(
    "change, reason",
    [
        (
            lambda t: with_column(t, "face_amount", [1_000.0, -250_000.0, 5e6, 10.0]),
            "face_amount: negative (a bond's face amount is above zero)",
        ),
        (
            lambda t: with_column(t, "tenor_months", [12, -6, 3, 12]),
            "schedule: tenor_months must be in [1, 1200], not -6",
        ),
        (
            lambda t: as_uint64(t, "tenor_months", {1: 2**64 - 1}),
            "schedule: tenor_months must be in [1, 1200], not 18446744073709551615",
        ),
        (lambda t: as_uint64(t, "settlement_days", {1: 2**63}), "settlement_days: outside 0..4294967295"),
        # Too large for a float64's 53 bits, yet a face amount: the nearest float.
        (lambda t: as_uint64(t, "face_amount", {1: 2**64 - 1}), None),
    ],
)
def test_a_value_no_bond_can_have_fails_that_bond_alone(table, change, reason):
    """Bond 71 (the second row) gets a value it cannot have: its reason names
    the column and nothing of a one-bond call (no position 0); the other bonds
    price as before, bit for bit."""
    frame = change(table).to_pandas()
    frame.index = pd.RangeIndex(200, 204)  # a later partition of a file
    prices = price_table(frame, SETTLEMENT, YIELDS)
    expected = price_table(table, SETTLEMENT, YIELDS)
    assert prices["error"].isna().tolist() == [True, reason is None, True, True]
    if reason is None:
        assert np.isfinite(prices.loc[201, ["clean_0.03", "clean_0.045"]].to_numpy(float)).all()
    else:
        assert prices.loc[201, "error"] == reason
        assert np.isnan(prices.loc[201, ["accrued", "clean_0.03", "clean_0.045"]].to_numpy(float)).all()
    others = [0, 2, 3]
    pd.testing.assert_frame_equal(
        prices.iloc[others].reset_index(drop=True), expected.iloc[others].reset_index(drop=True), check_exact=True
    )


def test_integers_beyond_int64_are_named_where_no_bond_can_fail_alone(table):
    """The collection cannot hold settlement days above 2^63 - 1, nor the
    results such a bond_id: the column, the row and (for the days) the bond_id
    are named."""
    with pytest.raises(PortfolioColumnsError) as caught:
        bonds_from_table(as_uint64(table, "settlement_days", {2: 2**64 - 1}))
    assert caught.value.problems == {
        "settlement_days": "1 value(s) above 9223372036854775807, the first at row 2 "
        "(bond_id 72): give every bond its settlement days"
    }
    large_id = as_uint64(table, "bond_id", {3: 2**63})
    for table_or_frame in (large_id, large_id.to_pandas()):
        with pytest.raises(PortfolioColumnsError) as caught:
            price_table(table_or_frame, SETTLEMENT, YIELDS)
        assert caught.value.problems == {
            "bond_id": "1 value(s) above 9223372036854775807, the first at row 3: the results keep bond ids as int64"
        }
    assert bonds_from_table(as_uint64(table, "settlement_days", {})).settlement_days.tolist() == [2, 1, 3, 2]


def test_pandas_columns_arrow_cannot_read_are_named(table):
    frame = table.to_pandas()
    frame["effective_date"] = frame["effective_date"].astype(object)
    frame.loc[2, "effective_date"] = "2020-01-04"
    with pytest.raises(PortfolioColumnsError) as caught:
        bonds_from_table(frame)
    assert list(caught.value.problems) == ["effective_date"]
    assert "mixed values" in caught.value.problems["effective_date"]


def test_a_schema_is_checked_without_data(table):
    portfolio_file.check_columns(table.schema)
    with pytest.raises(PortfolioColumnsError, match="tenor_months: missing"):
        portfolio_file.check_columns(table.drop_columns(["tenor_months"]).schema)


def test_a_failing_schedule_names_where_the_table_starts(table):
    ends = [as_day((2031, 3, 15)), as_day((2020, 1, 1)), as_day((2035, 1, 4)), as_day((2025, 6, 1))]
    broken = with_column(table, "termination_date", ends)
    with pytest.raises(RuntimeError, match="schedule 1") as caught:
        bonds_from_table(broken)
    assert "its first is row 0 (bond_id 70)" in "".join(caught.value.__notes__)


def test_generated_portfolio_round_trips_through_a_file(tmp_path):
    table = portfolio_file.generate_portfolio(500, seed=7, max_coupons=3)
    path = tmp_path / "book.parquet"
    portfolio_file.write_portfolio(table, path, row_group_size=120)
    assert pq.ParquetFile(path).metadata.num_row_groups == 5
    assert list(tmp_path.iterdir()) == [path]  # no temporary file left behind
    mask = os.umask(0o022)
    os.umask(mask)
    assert path.stat().st_mode & 0o777 == 0o666 & ~mask
    read = pq.read_table(path)
    assert read.equals(table)
    bonds = bonds_from_table(read)
    assert np.isnat(bonds.issue_dates).any() and (bonds.redemptions == 101.0).any()
    assert np.isnan(bonds.coupons).any() and bonds.coupons.shape == (500, 3)


def test_a_file_is_written_with_the_mode_of_a_new_file_and_the_umask_untouched(tmp_path, monkeypatch):
    """The process-wide umask is never changed, not even for a moment (every
    other thread's new files depend on it); an existing file is kept when
    asked, even if the write started before it appeared; a missing folder is
    named as such."""
    table = portfolio_file.generate_portfolio(50, seed=1)
    mask = os.umask(0o027)
    try:

        def umask(_):
            raise AssertionError("the process-wide umask was changed")

        monkeypatch.setattr(os, "umask", umask)
        path = tmp_path / "book.parquet"
        portfolio_file.write_parquet(table, path)
        assert path.stat().st_mode & 0o777 == 0o640  # 0666 less the umask, as any new file
        assert pq.read_table(path).equals(table)
        portfolio_file.write_parquet(table.slice(0, 5), path)  # replaced by default
        assert pq.ParquetFile(path).metadata.num_rows == 5
        with pytest.raises(FileExistsError) as caught:
            portfolio_file.write_parquet(table, path, overwrite=False)
        assert caught.value.filename == str(path)
        assert pq.ParquetFile(path).metadata.num_rows == 5
        theirs, write_table = tmp_path / "theirs.parquet", pq.write_table

        def others_write_it_meanwhile(*args, **options):
            write_table(*args, **options)
            theirs.write_bytes(b"theirs")

        monkeypatch.setattr(pq, "write_table", others_write_it_meanwhile)
        with pytest.raises(FileExistsError):
            portfolio_file.write_parquet(table, theirs, overwrite=False)
        assert theirs.read_bytes() == b"theirs"
        theirs.unlink()
        with pytest.raises(FileNotFoundError) as caught:
            portfolio_file.write_parquet(table, tmp_path / "nowhere" / "book.parquet")
        assert (caught.value.strerror, caught.value.filename) == ("no such folder", str(tmp_path / "nowhere"))
        assert list(tmp_path.iterdir()) == [path]  # no temporary file left behind
    finally:
        monkeypatch.undo()
        os.umask(mask)


def test_the_made_up_book_is_the_same_bonds_as_arrays_and_as_a_table():
    """The demo and the benchmarks take the arrays, the book tool the table:
    for one seed they are the same bonds, drawn again the same way."""
    for max_coupons in (1, 4):
        arrays = portfolio_file.portfolio_arrays(300, seed=5, max_coupons=max_coupons)
        again = portfolio_file.portfolio_arrays(300, seed=5, max_coupons=max_coupons)
        assert all(arrays[name].tobytes() == again[name].tobytes() for name in arrays)
        for effective, termination in zip(arrays["effective"].tolist(), arrays["termination"].tolist()):
            assert datetime.date(2020, 1, 1) <= effective < datetime.date(2026, 11, 5)
            assert 7 <= termination.year - effective.year <= 12
            # The effective day of the month, counted from the first (29 February gives 1 March).
            first = datetime.date(termination.year, effective.month, 1)
            assert termination == first + datetime.timedelta(days=effective.day - 1)
        assert set(arrays["tenor_months"].tolist()) == {6, 12}
        assert set(arrays["settlement_days"].tolist()) == {1, 2, 3}
        rates = arrays["coupons"]
        assert rates.shape == (300, max_coupons) and not np.isnan(rates[:, 0]).any()
        for row in rates:  # a run of rates stepping up by 25 basis points, then NaN
            given = row[~np.isnan(row)]
            assert np.isnan(row[len(given) :]).all()
            np.testing.assert_allclose(np.diff(given), 0.0025, atol=1e-4)

        table = portfolio_file.generate_portfolio(300, seed=5, max_coupons=max_coupons)
        bonds = bonds_from_table(table)
        assert bonds.settlement_days.tolist() == arrays["settlement_days"].tolist()
        assert bonds.face_amounts.tobytes() == arrays["face_amounts"].tobytes()
        assert bonds.coupons.reshape(300, -1).tobytes() == rates.tobytes()
        for column, name in (("effective_date", "effective"), ("termination_date", "termination")):
            assert table[column].to_numpy().astype("datetime64[D]").tobytes() == arrays[name].tobytes()
        assert table["tenor_months"].to_pylist() == arrays["tenor_months"].tolist()


@pytest.mark.parametrize("settlement", [Date(2024, 3, 1), Date(2031, 6, 1)], ids=["before-issues", "after-maturities"])
def test_bonds_are_priced_in_bulk_as_asking_each_bond(tmp_path, settlement):
    """A generated file, with values planted that the bond refuses when built
    (negative settlement days), when asked (face 0) or answers with a silent
    NaN (an infinite coupon): the bulk prices, accrued amounts and reasons
    are those of asking each bond, bit for bit."""
    path = tmp_path / "book.parquet"
    portfolio_file.write_portfolio(portfolio_file.generate_portfolio(3_000, seed=3), path, row_group_size=1_000)
    built = bonds_from_table(pq.read_table(path))
    days, faces, coupons = built.settlement_days.copy(), built.face_amounts.copy(), built.coupons.copy()
    days[::97] = -1
    faces[5::89] = 0.0
    coupons[7::83, 0] = np.inf
    bonds = portfolio_file.FixedRateBonds(
        days,
        faces,
        built.schedules,
        coupons,
        portfolio_file.ACCRUAL_DAY_COUNTER,
        portfolio_file.CONVENTION,
        built.redemptions,
        built.issue_dates,
    )
    quote = dict(portfolio_file.YIELD_QUOTE)
    bulk = portfolio_file.price_bonds(bonds, settlement, [0.02, 0.05], **quote)
    walk = portfolio_file._walk_bonds(bonds, settlement, [0.02, 0.05], quote)
    assert bulk[0].tobytes() == walk[0].tobytes() and bulk[1].tobytes() == walk[1].tobytes()
    assert bulk[2] == walk[2]
    kinds = {reason.split(" ")[0] + " " + reason.split(" ")[1] for reason in bulk[2].values()}
    assert {"bond: can't", "price: settlement_date" if settlement.year == 2024 else "price: non"} <= kinds, kinds
    assert np.isfinite(bulk[1]).sum() > 1_000


def test_an_option_every_bond_refuses_is_each_bonds_reason(table):
    bonds = bonds_from_table(table)
    quote = {**portfolio_file.YIELD_QUOTE, "frequency": 0}  # Once: no compounded rate
    _, clean, failed = portfolio_file.price_bonds(bonds, SETTLEMENT, YIELDS, **quote)
    assert np.isnan(clean).all()
    assert failed == {
        0: "price: frequency not allowed for this interest rate",
        1: "price: frequency not allowed for this interest rate",
        2: "price: frequency not allowed for this interest rate",
    }  # bond 3 has matured


@pytest.mark.parametrize("threads", [1, 3, None])
def test_the_threads_reach_every_bulk_call_and_leave_the_prices_as_they_are(monkeypatch, threads):
    """price_table's threads go to the schedules' call and to every bulk
    call; the prices, accrued amounts and reasons are those of the default
    call, bit for bit, on any number of threads."""
    table = portfolio_file.generate_portfolio(2_000, seed=5)
    table = table.set_column(1, "settlement_days", pa.array([-1 if i % 97 == 0 else 2 for i in range(2_000)]))
    expected = price_table(table, SETTLEMENT, YIELDS)
    seen: list[tuple[str, int | None]] = []

    def spied(name, call):
        def spy(*args, **options):
            seen.append((name, options.get("threads", "not given")))
            return call(*args, **options)

        return spy

    schedules = portfolio_file.Schedules

    class SpiedSchedules:
        generate = staticmethod(spied("generate", schedules.generate))

        def __new__(cls, *args, **options):
            return schedules(*args, **options)

    monkeypatch.setattr(portfolio_file, "Schedules", SpiedSchedules)
    for name in ("accrued_amounts", "maturity_dates", "clean_prices"):
        monkeypatch.setattr(
            portfolio_file.bonds_analytics, name, spied(name, getattr(portfolio_file.bonds_analytics, name))
        )
    prices = price_table(table, SETTLEMENT, YIELDS, threads=threads)
    assert sorted(seen) == sorted(
        [("generate", threads), ("accrued_amounts", threads), ("maturity_dates", threads)]
        + [("clean_prices", threads)] * len(YIELDS)
    )
    assert prices["error"].notna().sum() == 21
    pd.testing.assert_frame_equal(prices, expected, check_exact=True)

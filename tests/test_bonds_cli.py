"""Pricing a portfolio file by partitions on Dask (examples/price_on_dask.py):
the command on a 2-worker local cluster and on a given scheduler, a worker
killed mid-run, and the inputs the command refuses. Every result must equal
the single-process prices bond for bond."""

from __future__ import annotations

import datetime
import os
import subprocess
import sys
from pathlib import Path

import pytest

# The newest pyarrow and pandas need NumPy 2: a run on an older NumPy skips
# these tests.
for needed in ("pyarrow", "pandas"):
    pytest.importorskip(needed, exc_type=ImportError)

import pandas as pd  # noqa: E402

import cloudpickle  # noqa: E402
import distributed  # noqa: E402
import pyarrow as pa  # noqa: E402
import pyarrow.parquet as pq  # noqa: E402

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
sys.path.insert(0, str(EXAMPLES))
import portfolio_file  # noqa: E402
import price_on_dask  # noqa: E402

SETTLEMENT = "2026-12-18"
YIELDS = [0.03, 0.045]
BONDS, ROW_GROUP = 1_200, 200
TIMEOUT = 240  # seconds for one run of the command; a run takes a few

# The partition function of the worker test below goes to the workers by value.
cloudpickle.register_pickle_by_value(sys.modules[__name__])


@pytest.fixture(scope="module")
def book(tmp_path_factory) -> Path:
    path = tmp_path_factory.mktemp("book") / "book.parquet"
    table = portfolio_file.generate_portfolio(BONDS, seed=12, max_coupons=4)
    portfolio_file.write_portfolio(table, path, row_group_size=ROW_GROUP)
    return path


@pytest.fixture(scope="module")
def single_process(book) -> pd.DataFrame:
    """The prices of the whole file priced in this process."""
    return portfolio_file.price_table(pq.read_table(book), price_on_dask.parse_date(SETTLEMENT), YIELDS)


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster, timeout="30s") as client:
        yield client


def run_command(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-P", str(EXAMPLES / "price_on_dask.py"), *args], capture_output=True,
                          text=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)


def assert_same_prices(path: Path, single_process: pd.DataFrame) -> None:
    prices = pq.read_table(path).to_pandas()
    pd.testing.assert_frame_equal(prices, single_process, check_exact=True)


@pytest.mark.parametrize("where, shown", [
    (["--workers", "2"], f"in {BONDS // ROW_GROUP} partitions on 2 workers (local cluster)"),
    (["--scheduler", None, "--partitions", "4"], "in 4 partitions on 2 workers (tcp://127.0.0.1:"),
], ids=["local cluster", "given scheduler, repartitioned"])
def test_the_command_prices_as_one_process_does(book, single_process, tmp_path, where, shown, request):
    if None in where:
        where = [request.getfixturevalue("client").scheduler.address if a is None else a for a in where]
    output = tmp_path / "prices.parquet"
    done = run_command(str(book), "--settlement", SETTLEMENT, "--yield", *map(str, YIELDS), *where,
                       "--output", str(output))
    assert done.returncode == 0, done.stderr
    assert shown in done.stdout
    assert "| 100% Completed |" in done.stdout  # Dask's progress bar
    assert f"priced {BONDS:,} bonds" in done.stdout
    assert_same_prices(output, single_process)


def die_the_first_time(partition: pd.DataFrame, marks: str, partition_info=None) -> pd.DataFrame:
    """Passes the partition through, but first kills the worker process it
    runs in, once for partition 1 (remembered by a file in ``marks``)."""
    mark = Path(marks) / f"partition-{partition_info['number']}"
    if partition_info["number"] == 1 and not mark.exists():
        mark.touch()
        os._exit(1)
    return partition


def test_a_worker_that_dies_mid_run_loses_nothing(book, single_process, client, tmp_path):
    workers_before = set(client.scheduler_info()["workers"])
    frame = price_on_dask.read_portfolio(book)
    frame = frame.map_partitions(die_the_first_time, str(tmp_path), partition_info=True, meta=frame._meta)
    prices = price_on_dask.price_frame(frame, price_on_dask.parse_date(SETTLEMENT), YIELDS, client, progress=False)
    assert (tmp_path / "partition-1").exists()
    assert set(client.scheduler_info()["workers"]) != workers_before  # the killed one was replaced
    pd.testing.assert_frame_equal(prices, single_process, check_exact=True)


@pytest.mark.parametrize("args, message", [
    (["--scheduler", "http://127.0.0.1:8786"], "invalid scheduler address 'http://127.0.0.1:8786'"),
    (["--scheduler", "tcp://127.0.0.1"], "expected SCHEME://HOST:PORT"),
    (["--workers", "2", "--scheduler", "tcp://127.0.0.1:8786"], "not allowed with argument"),
    (["--workers", "0"], "0 is not positive"),
    (["--output", "{book}"], "--output must not be the portfolio file"),
    (["--settlement", "2026-13-01"], "month must be in 1..12"),
    (["--yield", "0.04", "0.040"], "--yield: the yields 0.04, 0.04 repeat one"),
])
def test_the_command_refuses_bad_arguments(book, capsys, args, message):
    args = [a.format(book=book) for a in args]
    with pytest.raises(SystemExit) as stopped:
        price_on_dask.main([str(book), "--settlement", SETTLEMENT, "--yield", "0.04", *args])
    assert stopped.value.code == 2
    assert message in capsys.readouterr().err


def test_the_command_names_the_columns_a_file_lacks(tmp_path, capsys):
    path = tmp_path / "short.parquet"
    table = portfolio_file.generate_portfolio(10).drop_columns(["tenor_months", "face_amount"])
    portfolio_file.write_parquet(table, path)
    with pytest.raises(SystemExit) as stopped:
        price_on_dask.main([str(path), "--settlement", SETTLEMENT, "--yield", "0.04", "--workers", "1"])
    assert stopped.value.code == 2
    err = capsys.readouterr().err
    assert "face_amount: missing" in err and "tenor_months: missing" in err


def test_generate_writes_a_file_of_row_groups(tmp_path):
    path = tmp_path / "book.parquet"
    assert price_on_dask.main(["generate", str(path), "--bonds", "250", "--row-group-size", "100",
                               "--max-coupons", "1"]) == 0
    metadata = pq.ParquetFile(path).metadata
    assert (metadata.num_rows, metadata.num_row_groups) == (250, 3)
    assert "coupon" in metadata.schema.names
    portfolio_file.check_columns(pq.read_schema(path))


@pytest.mark.parametrize("column, value, message", [
    ("termination_date", datetime.date(2019, 1, 1), "its first is row 0 (bond_id 400)"),
    ("face_amount", None, "face_amount: 1 null value(s), the first at row 50 (bond_id 450)"),
])
def test_a_bond_a_worker_cannot_build_fails_the_command_by_name(tmp_path, capsys, client, column, value, message):
    table = portfolio_file.generate_portfolio(600, seed=3)
    values = table.column(column).to_pylist()
    values[450] = value
    path = tmp_path / "broken.parquet"
    portfolio_file.write_parquet(table.set_column(table.column_names.index(column), column,
                                                  pa.array(values, table.schema.field(column).type)),
                                 path, row_group_size=ROW_GROUP)
    assert price_on_dask.main([str(path), "--settlement", SETTLEMENT, "--yield", "0.04",
                               "--scheduler", client.scheduler.address]) == 1
    assert message in capsys.readouterr().err

"""The book command's partitions within the workers' memory: the file cut
into partitions no larger than a worker's memory holds, what a bond of a
file costs, the most bonds a worker's limit leaves room for, and a run on
workers of little memory that streams its partitions: each priced once,
few held on a worker at a time, none gathered by the client."""

from __future__ import annotations

import sys
from pathlib import Path

import pytest

for needed in ("pyarrow", "pandas"):
    pytest.importorskip(needed, exc_type=ImportError)

import pandas as pd  # noqa: E402

import cloudpickle  # noqa: E402
import distributed  # noqa: E402
import pyarrow as pa  # noqa: E402
import pyarrow.parquet as pq  # noqa: E402

from bonds_book import cli as bonds_cli  # noqa: E402
from bonds_book import portfolio as portfolio_file  # noqa: E402
from corvane.time.date import Date  # noqa: E402

SETTLEMENT, YIELDS = "2026-12-18", [0.03, 0.045]
WORKER_LIMIT = 4_000_000_000  # bytes, of each worker of the cluster below

# The partition functions below go to the workers by value.
cloudpickle.register_pickle_by_value(sys.modules[__name__])


def write_row_groups(path: Path, row_groups: list[int], **generate) -> pa.Table:
    table = portfolio_file.generate_portfolio(sum(row_groups), seed=4, **generate)
    with pq.ParquetWriter(path, table.schema) as writer:
        start = 0
        for size in row_groups:
            writer.write_table(table.slice(start, size))
            start += size
    return table


@pytest.mark.parametrize(
    "row_groups, workers, max_rows, partitions, bounds",
    [
        ([50] * 6, None, 120, None, [0, 100, 200, 300]),  # partitions that fit are left as they are
        ([50] * 6, 2, 100, None, [0, 100, 200, 300]),  # the workers' share, but no more than fits
        ([50] * 6, None, 60, None, [0, 50, 100, 150, 200, 250, 300]),  # whole row groups packed
        ([40] * 5, 1, 90, None, [0, 80, 120, 200]),  # cut at the nearest row group starts where they fit
        ([50, 0, 50, 0, 100, 100], None, 100, None, [0, 100, 200, 300]),
        ([120, 30, 30, 120], None, 100, None, [0, 100, 200, 300]),  # a row group larger: rows in equal shares
        ([50] * 6, None, 60, 1, [0, 300]),  # --partitions is taken as given
    ],
)
def test_partitions_keep_within_the_rows_a_worker_s_memory_holds(
    tmp_path, monkeypatch, row_groups, workers, max_rows, partitions, bounds
):
    """file_parts with PARTITION_ROWS of 100 and ``max_rows`` from the
    workers' memory: no partition above it, of whole row groups where those
    allow; read back, the partitions are the file's rows in order."""
    monkeypatch.setattr(bonds_cli, "PARTITION_ROWS", 100)
    path = tmp_path / "book.parquet"
    table = write_row_groups(path, row_groups, max_coupons=2)
    parts = bonds_cli.file_parts(path, partitions, workers, max_rows)
    assert [p.start for p in parts] + [parts[-1].stop] == bounds
    read = bonds_cli.read_portfolio(path, partitions, workers, max_rows)
    assert read.npartitions == len(parts)
    frame = read.compute()
    assert frame.index.tolist() == list(range(len(table)))
    assert frame["bond_id"].tolist() == table.column("bond_id").to_pylist()


def test_a_bond_costs_its_columns_as_read(tmp_path):
    """Wider coupon columns and a column of long text make a bond cost more,
    by at least the bytes those columns take in memory."""
    one, eight, noted = (tmp_path / f"{name}.parquet" for name in ("one", "eight", "noted"))
    write_row_groups(one, [100], max_coupons=1)
    table = write_row_groups(eight, [100], max_coupons=8)
    pq.write_table(table.append_column("notes", pa.array([f"{k:04d}" + "x" * 996 for k in range(100)])), noted)
    cost = {path.stem: bonds_cli.bond_bytes(path) for path in (one, eight, noted)}
    assert cost["one"] >= bonds_cli.PARTITION_BOND_BYTES
    assert cost["eight"] - cost["one"] >= 7 * 8  # seven more float64 columns
    assert cost["noted"] - cost["eight"] >= 1000


MB = 1_000_000


@pytest.mark.parametrize(
    "workers",
    [
        [(500 * MB, 170 * MB, 1)],
        [(500 * MB, 170 * MB, 1), (400 * MB, 100 * MB, 1)],  # the worker of least room sets the rows
        [(2_000 * MB, 170 * MB, 4)],  # four partitions at once share the room
        [(None, 170 * MB, 1), (500 * MB, 200 * MB, 2)],  # a worker of no limit sets none
    ],
)
def test_a_partition_fits_in_every_worker_s_memory_limit(workers):
    """The rows memory_rows gives fit within WORKER_MEMORY_SHARE of every
    limited worker's limit, above what it holds and the overhead, as many
    at once as it has threads; one bond more would not fit one of them."""
    memories = [bonds_cli.WorkerMemory(*worker) for worker in workers]
    per_bond = 1_500
    rows = bonds_cli.memory_rows(memories, per_bond)
    limited = [m for m in memories if m.limit is not None]

    def peak(memory, rows):
        return memory.held + bonds_cli.PARTITION_OVERHEAD + rows * per_bond * memory.threads

    assert all(peak(m, rows) <= m.limit * bonds_cli.WORKER_MEMORY_SHARE for m in limited)
    assert any(peak(m, rows + 1) > m.limit * bonds_cli.WORKER_MEMORY_SHARE for m in limited)


def test_a_worker_of_no_room_stops_the_command_and_no_limit_sets_no_rows():
    assert bonds_cli.memory_rows([bonds_cli.WorkerMemory(None, 170 * MB, 1)], 1_500) is None
    with pytest.raises(bonds_cli.CommandError, match="memory limit of 286.10 MiB leaves no room for a partition"):
        bonds_cli.memory_rows([bonds_cli.WorkerMemory(300 * MB, 170 * MB, 1)], 1_500)


@pytest.mark.parametrize(
    "args, message",
    [
        (["--memory-limit", "lots"], "'lots' is not a number of bytes such as 400MB or 2GiB"),
        (["--memory-limit", "0"], "'0' is not a positive number of bytes"),
        (["--scheduler", "tcp://127.0.0.1:8786", "--memory-limit", "1GB"], "--memory-limit is the local cluster's"),
    ],
)
def test_the_command_refuses_a_memory_limit_it_cannot_use(tmp_path, capsys, args, message):
    path = tmp_path / "book.parquet"
    write_row_groups(path, [10])
    with pytest.raises(SystemExit) as stopped:
        bonds_cli.main(["price", str(path), "--settlement", SETTLEMENT, "--yield", "0.04", *args])
    assert stopped.value.code == 2
    assert message in capsys.readouterr().err


@pytest.fixture(scope="module")
def client():
    with (
        distributed.LocalCluster(
            n_workers=2,
            threads_per_worker=1,
            processes=True,
            host="127.0.0.1",
            dashboard_address=":0",
            memory_limit=WORKER_LIMIT,
        ) as cluster,
        distributed.Client(cluster, timeout="30s") as client,
    ):
        yield client


def prices_held_here(partition: pd.DataFrame, marks: str) -> pd.DataFrame:
    """Passes the partition through, once it has noted in ``marks`` how many
    partitions' prices the worker it runs on holds in memory (partitions of
    more rows than are shown)."""
    worker = distributed.get_worker()
    held = sum(
        1
        for value in list(worker.data.values())
        if isinstance(value, pd.DataFrame) and "accrued" in value and len(value) > bonds_cli.SHOWN_ROWS
    )  # not the first rows kept to be shown
    with open(Path(marks) / "held", "a") as marked:
        marked.write(f"{partition.index.start} {held}\n")
    return partition


@pytest.mark.parametrize("written", [True, False], ids=["--output", "printed"])
def test_workers_of_little_memory_stream_the_book_and_the_client_gathers_no_prices(
    tmp_path, client, capsys, monkeypatch, written
):
    """On workers whose memory holds no more than 60 of the file's 1,200
    bonds (a bond made to cost a 60th of what a partition may take), the
    partitions are of 60 bonds at most; each is priced once, written or
    only summed and shown, a worker holds no more than a few partitions'
    prices at a time, the client gathers nothing of the prices but a
    partition's summary and first rows, and the prices are those of one
    process."""
    path = tmp_path / "book.parquet"
    table = write_row_groups(path, [50] * 24, max_coupons=4)
    fits = 60
    monkeypatch.setattr(bonds_cli, "bond_bytes", lambda _: int(WORKER_LIMIT * bonds_cli.WORKER_MEMORY_SHARE / fits))
    price_frame = bonds_cli.price_frame
    monkeypatch.setattr(
        bonds_cli,
        "price_frame",
        lambda frame, *args, **options: price_frame(
            frame.map_partitions(prices_held_here, str(tmp_path), meta=frame._meta), *args, **options
        ),
    )
    gathered = []
    gather = distributed.Client.gather

    def gathering(self, futures, *args, **kwargs):
        gathered.append(result := gather(self, futures, *args, **kwargs))
        return result

    monkeypatch.setattr(distributed.Client, "gather", gathering)
    client.wait_for_workers(2)
    output = tmp_path / "prices"
    args = ["price", str(path), "--settlement", SETTLEMENT, "--yield", *map(str, YIELDS), "--no-progress"]
    args += ["--scheduler", client.scheduler.address, *(["--output", str(output)] if written else [])]
    assert bonds_cli.main(args) == 0
    marks = [tuple(map(int, line.split())) for line in (tmp_path / "held").read_text().splitlines()]
    starts = sorted(start for start, _ in marks)
    assert len(starts) == len(set(starts))  # each priced once
    sizes = [b - a for a, b in zip(starts, [*starts[1:], len(table)])]
    assert len(starts) >= 20 and max(sizes) <= fits and starts[0] == 0
    assert f"in {len(starts)} partitions on 2 workers" in capsys.readouterr().out
    assert max(held for _, held in marks) <= 2
    frames = [item for result in gathered for item in result if isinstance(item, pd.DataFrame)]
    shown = 0 if written else bonds_cli.SHOWN_ROWS
    assert sum(len(f) for f in frames) <= (1 + shown) * len(starts)  # no failures
    if written:
        assert [pq.read_metadata(part).num_rows for part in sorted(output.iterdir())] == sizes
        prices = pq.read_table(output).to_pandas()
        assert prices.index.tolist() == list(range(len(table)))
        expected = portfolio_file.price_table(table, Date(2026, 12, 18), YIELDS)
        pd.testing.assert_frame_equal(prices.reset_index(drop=True), expected, check_exact=True, check_dtype=False)

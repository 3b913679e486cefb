"""The book command corvane-bonds (bonds_cli): pricing a portfolio file by
partitions on a local cluster and on a scheduler and workers started from the
command line, a worker killed mid-run, the workers that lack the code, the
inputs and files the command refuses with one line, the bonds it reports
by reason, and a run cut short by Ctrl-C that leaves nothing behind. Every
result must equal the single-process prices bond for bond."""

from __future__ import annotations

import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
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

from bonds_book import cli as bonds_cli  # noqa: E402
from bonds_book import portfolio as portfolio_file  # noqa: E402
from corvane.time.date import Date  # noqa: E402
from corvane.time.daycounter import DayCounter  # noqa: E402

SETTLEMENT = "2026-12-18"
YIELDS = [0.03, 0.045]
BONDS, ROW_GROUP = 1_200, 200
TIMEOUT = 240  # seconds for one run of the command; a run takes a few
BIN = Path(sys.executable).parent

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
    return portfolio_file.price_table(pq.read_table(book), Date(2026, 12, 18), YIELDS)


@pytest.fixture(scope="module")
def client():
    with (
        distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None
        ) as cluster,
        distributed.Client(cluster, timeout="30s") as client,
    ):
        yield client


@pytest.fixture
def small_partitions(monkeypatch):
    """Partitions of one row group of ROW_GROUP bonds at least, in this
    process, so that a small file has later partitions."""
    monkeypatch.setattr(bonds_cli, "PARTITION_ROWS", ROW_GROUP)


def clean_environment(**extra: str) -> dict[str, str]:
    """This environment without PYTHONPATH: only what is installed counts."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    return {**env, **extra}


def run_command(*args: str, timeout: float = TIMEOUT) -> subprocess.CompletedProcess:
    return subprocess.run(
        [str(BIN / "corvane-bonds"), *args],
        capture_output=True,
        text=True,
        timeout=timeout,
        stdin=subprocess.DEVNULL,
        env=clean_environment(),
        cwd="/",
    )


def price_args(path: Path, *more: str) -> list[str]:
    return ["price", str(path), "--settlement", SETTLEMENT, "--yield", *map(str, YIELDS), "--no-progress", *more]


def assert_same_prices(folder: Path, single_process: pd.DataFrame, partitions: int) -> None:
    files = sorted(folder.iterdir())
    assert len(files) == partitions and all(f.name.startswith("part.") for f in files)  # one per partition
    prices = pq.read_table(folder).to_pandas()
    assert prices.index.tolist() == list(range(BONDS))  # the file's rows
    pd.testing.assert_frame_equal(
        prices.reset_index(drop=True), single_process, check_exact=True, check_dtype=False, check_index_type=False
    )


def test_the_command_prices_on_a_local_cluster_as_one_process_does(book, single_process, tmp_path):
    output = tmp_path / "prices"
    done = run_command(*price_args(book, "--workers", "2", "--output", str(output)))
    assert done.returncode == 0, done.stderr
    # A file of fewer bonds than a partition holds is one partition.
    assert "in 1 partitions on 2 workers (local cluster)" in done.stdout
    assert f"priced {BONDS:,} bonds" in done.stdout and done.stderr == ""
    assert_same_prices(output, single_process, 1)
    assert [p.name for p in tmp_path.iterdir()] == ["prices"]  # the temporary folder it was written as is gone


def test_the_conventions_are_flags(book, tmp_path):
    """A book on another calendar, convention and quote: the prices are those
    of price_table given the same conventions."""
    output = tmp_path / "prices"
    done = run_command(
        *price_args(
            book,
            "--workers",
            "1",
            "--output",
            str(output),
            "--calendar",
            "NullCalendar",
            "--convention",
            "Unadjusted",
            "--accrual-day-counter",
            "Actual/360",
            "--yield-day-counter",
            "30/360",
            "--compounding",
            "Continuous",
            "--frequency",
            "Semiannual",
            "--partitions",
            "2",
        )
    )
    assert done.returncode == 0, done.stderr
    expected = portfolio_file.price_table(
        pq.read_table(book),
        Date(2026, 12, 18),
        YIELDS,
        calendar="NullCalendar",
        convention=4,
        accrual_day_counter=DayCounter("Actual/360"),
        day_counter=DayCounter("30/360"),
        compounding=2,
        frequency=2,
    )
    prices = pq.read_table(output).to_pandas().reset_index(drop=True)
    pd.testing.assert_frame_equal(prices, expected, check_exact=True, check_dtype=False)
    assert not prices["clean_0.03"].equals(pq.read_table(book).to_pandas()["face_amount"])


def test_help_shows_every_option_with_its_default():
    done = run_command("price", "--help")
    assert done.returncode == 0
    text = " ".join(done.stdout.split())
    for option, default in [
        ("--calendar", "TARGET"),
        ("--convention", "ModifiedFollowing"),
        ("--accrual-day-counter", "30/360"),
        ("--yield-day-counter", "Actual/Actual (ISDA)"),
        ("--compounding", "Compounded"),
        ("--frequency", "Annual"),
        ("--connect-timeout", "30.0"),
        ("--workers", "one per core"),
        ("--partitions", "max(1,000,000 bonds, the file's bonds / the workers)"),
        ("--threads-per-worker", "every core of the worker's machine"),
        ("--strict", "exit status is 0"),
    ]:
        assert option in text and default in text, option
    assert "row groups of 10,000" not in text and "(default: None)" not in text
    generate = " ".join(run_command("generate", "--help").stdout.split())
    assert "(default: 200000)" in generate and "(default: 10000)" in generate
    # The old entry point runs the same command.
    wrapper = subprocess.run(
        [
            sys.executable,
            "-P",
            str(Path(__file__).resolve().parents[2] / "examples" / "price_on_dask.py"),
            "price",
            "--help",
        ],
        capture_output=True,
        text=True,
        timeout=60,
        env=clean_environment(),
    )
    assert wrapper.returncode == 0 and wrapper.stdout == done.stdout


class CommandLineCluster:
    """A scheduler and workers started as separate processes by the command
    line tools, with no PYTHONPATH: what a user does on a cluster."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.file = folder / "scheduler.json"
        self.processes: list[subprocess.Popen] = []
        self.start(
            "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--scheduler-file", str(self.file)
        )
        deadline = time.monotonic() + 60
        while not self.file.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.address = json.loads(self.file.read_text())["address"]

    def start(self, role: str, *args: str, **env: str) -> None:
        with open(self.folder / f"{role}-{len(self.processes)}.log", "w") as log:  # the child keeps its copy
            self.processes.append(
                subprocess.Popen(
                    [str(BIN / "dask"), role, *args],
                    stdout=log,
                    stderr=log,
                    stdin=subprocess.DEVNULL,
                    cwd=self.folder,
                    env=clean_environment(**env),
                    start_new_session=True,
                )
            )

    def worker(self, **env: str) -> None:
        self.start(
            "worker",
            "--scheduler-file",
            str(self.file),
            "--nworkers",
            "1",
            "--nthreads",
            "1",
            "--no-dashboard",
            "--host",
            "127.0.0.1",
            **env,
        )

    def wait_for_workers(self, n: int) -> None:
        with distributed.Client(self.address, timeout="30s") as client:
            client.wait_for_workers(n, timeout=60)

    def stop(self) -> None:
        for process in reversed(self.processes):
            os.killpg(process.pid, signal.SIGTERM)
        for process in reversed(self.processes):
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


@pytest.fixture
def command_line_cluster(tmp_path):
    cluster = CommandLineCluster(tmp_path)
    yield cluster
    cluster.stop()


def test_a_scheduler_and_workers_started_from_the_command_line(book, single_process, tmp_path, command_line_cluster):
    command_line_cluster.worker()
    command_line_cluster.worker()
    command_line_cluster.wait_for_workers(2)
    output = tmp_path / "prices"
    done = run_command(
        *price_args(book, "--scheduler", command_line_cluster.address, "--partitions", "4", "--output", str(output)),
        timeout=120,
    )
    assert done.returncode == 0, done.stderr
    assert f"in 4 partitions on 2 workers ({command_line_cluster.address})" in done.stdout
    assert_same_prices(output, single_process, 4)


def test_a_worker_that_cannot_import_the_code_is_named_at_once(book, tmp_path, command_line_cluster):
    shadow = tmp_path / "shadow" / "corvane"  # a corvane without the module: as on a machine without it
    shadow.mkdir(parents=True)
    (shadow / "__init__.py").write_text("")
    command_line_cluster.worker()
    command_line_cluster.worker(PYTHONPATH=str(shadow.parent))
    command_line_cluster.wait_for_workers(2)
    start = time.monotonic()
    done = run_command(*price_args(book, "--scheduler", command_line_cluster.address), timeout=60)
    assert time.monotonic() - start < 30
    assert done.returncode == 1
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("corvane-bonds: error: the worker tcp://127.0.0.1:")
    assert (
        "cannot import corvane.portfolio.instruments.bonds (ModuleNotFoundError: No module named "
        "'corvane.portfolio')" in last
    )
    assert "Traceback" not in done.stderr and "priced" not in done.stdout


@pytest.fixture
def silent_port():
    """A port that accepts connections and never answers."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    held = []

    def accept() -> None:
        while True:
            try:
                held.append(server.accept()[0])
            except OSError:
                return

    threading.Thread(target=accept, daemon=True).start()
    yield server.getsockname()[1]
    server.close()
    for connection in held:
        connection.close()


def test_a_port_that_never_answers_fails_within_the_connect_timeout(book, silent_port):
    start = time.monotonic()
    done = run_command(
        *price_args(book, "--scheduler", f"tcp://127.0.0.1:{silent_port}", "--connect-timeout", "2"), timeout=60
    )
    assert time.monotonic() - start < 20
    assert done.returncode == 1
    assert done.stderr.strip().splitlines() == [
        f"corvane-bonds: error: the scheduler at tcp://127.0.0.1:{silent_port} did not answer within 2 s: "
        f"is a Dask scheduler listening there?"
    ]


@pytest.mark.parametrize(
    "text, address",
    [
        ("127.0.0.1:8786", "tcp://127.0.0.1:8786"),  # as Dask reads it: tcp
        ("scheduler.example:8786", "tcp://scheduler.example:8786"),
        ("[::1]:8786", "tcp://[::1]:8786"),
        ("tls://10.0.0.7:8786", "tls://10.0.0.7:8786"),
    ],
)
def test_a_scheduler_address_may_leave_out_tcp(text, address):
    assert bonds_cli.scheduler_address(text) == address


@pytest.mark.parametrize("scheme", ["tcp://", ""])
def test_a_refused_connection_fails_at_once_in_one_line(book, scheme):
    """Nothing listens on the port: the refusal ends the command long before
    the connect timeout, which Dask's own connect waits out."""
    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))
        port = unused.getsockname()[1]
    done = run_command(
        *price_args(book, "--scheduler", f"{scheme}127.0.0.1:{port}", "--connect-timeout", "200"), timeout=100
    )
    assert done.returncode == 1
    assert done.stderr.strip().splitlines() == [
        f"corvane-bonds: error: cannot reach the scheduler at tcp://127.0.0.1:{port}: Connection refused: "
        f"is a Dask scheduler listening there?"
    ]


# A command whose pricing stalls after the file's first partition: its first
# part is written, the rest wait (at most two minutes) until the run is
# stopped. It installs Python's SIGINT handler itself, as a shell's foreground
# command has it: one started from a background shell ignores SIGINT.
STALLING_COMMAND = """
import signal, sys, time
signal.signal(signal.SIGINT, signal.default_int_handler)
from bonds_book import cli as bonds_cli

def wait_past_the_first_partition(partition):
    if partition.index.start > 0:
        for _ in range(1200):
            time.sleep(0.1)
    return partition

price_frame = bonds_cli.price_frame
bonds_cli.price_frame = lambda frame, *args, **options: price_frame(
    frame.map_partitions(wait_past_the_first_partition, meta=frame._meta), *args, **options)
sys.exit(bonds_cli.main())
"""


def test_ctrl_c_while_pricing_leaves_no_output_and_says_so_in_one_line(book, tmp_path):
    """Ctrl-C reaches the command and its local workers (the terminal's
    process group) once the first part is on disk and the second partition is
    still being priced: nothing is left where the prices would go, and a run
    with the same --output can start again."""
    output = tmp_path / "prices"
    command = subprocess.Popen(
        [
            sys.executable,
            "-P",
            "-c",
            STALLING_COMMAND,
            *price_args(book, "--workers", "2", "--partitions", "2", "--output", str(output)),
        ],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        stdin=subprocess.DEVNULL,
        text=True,
        env=clean_environment(),
        start_new_session=True,
    )
    try:
        deadline = time.monotonic() + TIMEOUT
        while not any(tmp_path.rglob("part.*.parquet")):  # the first part, wherever it is written
            assert command.poll() is None and time.monotonic() < deadline, command.communicate()
            time.sleep(0.05)
        os.killpg(command.pid, signal.SIGINT)
        out, err = command.communicate(timeout=TIMEOUT)
    finally:
        if command.poll() is None:
            os.killpg(command.pid, signal.SIGKILL)
            command.wait()
    assert command.returncode == 130, err
    assert err.splitlines() == ["corvane-bonds: interrupted: nothing written"]
    assert "priced" not in out
    assert list(tmp_path.iterdir()) == []


def die_the_first_time(partition: pd.DataFrame, marks: str, partition_info=None) -> pd.DataFrame:
    """Passes the partition through, but first kills the worker process it
    runs in, once for partition 1 (remembered by a file in ``marks``)."""
    mark = Path(marks) / f"partition-{partition_info['number']}"
    if partition_info["number"] == 1 and not mark.exists():
        mark.touch()
        os._exit(1)
    return partition


def test_a_worker_that_dies_mid_run_loses_nothing(book, single_process, client, tmp_path, small_partitions):
    workers_before = set(client.scheduler_info()["workers"])
    frame = bonds_cli.read_portfolio(book)
    frame = frame.map_partitions(die_the_first_time, str(tmp_path), partition_info=True, meta=frame._meta)
    prices = client.compute(bonds_cli.price_frame(frame, Date(2026, 12, 18), YIELDS), sync=True)
    assert (tmp_path / "partition-1").exists()
    assert set(client.scheduler_info()["workers"]) != workers_before  # the killed one was replaced
    assert prices.index.tolist() == list(range(BONDS))
    pd.testing.assert_frame_equal(prices.reset_index(drop=True), single_process, check_exact=True)


@pytest.mark.parametrize(
    "args, message",
    [
        (["--scheduler", "http://127.0.0.1:8786"], "invalid scheduler address 'http://127.0.0.1:8786'"),
        (["--scheduler", "tcp://127.0.0.1"], "expected SCHEME://HOST:PORT"),
        (["--workers", "2", "--scheduler", "tcp://127.0.0.1:8786"], "not allowed with argument"),
        (["--workers", "0"], "0 is not positive"),
        (["--output", "{book}"], "--output must not be the portfolio file"),
        (["--output", "{folder}"], "exists: remove it or give a new folder"),
        (["--settlement", "2026-13-01"], "month must be in 1..12"),
        (["--yield", "0.04", "0.040"], "--yield: the yields 0.04, 0.04 repeat one"),
        (["--yield", "nan"], "--yield: the yield nan is not a finite number"),
        (["--calendar", "Mars"], "unknown calendar 'Mars'; known: 'NullCalendar', 'TARGET'"),
        (["--convention", "Sideways"], "unknown BusinessDayConvention 'Sideways'; known: Following, ModifiedFollowing"),
        (["--yield-day-counter", "Actual/999"], "--yield-day-counter"),
        (["--connect-timeout", "0"], "0 is not a positive number of seconds"),
    ],
)
def test_the_command_refuses_bad_arguments(book, capsys, args, message):
    args = [a.format(book=book, folder=book.parent) for a in args]
    with pytest.raises(SystemExit) as stopped:
        bonds_cli.main(["price", str(book), "--settlement", SETTLEMENT, "--yield", "0.04", *args])
    assert stopped.value.code == 2
    assert message in capsys.readouterr().err


def iso_text_dates(table: pa.Table) -> pa.Table:
    index = table.column_names.index("effective_date")
    return table.set_column(index, "effective_date", table.column("effective_date").cast(pa.string()))


@pytest.mark.parametrize(
    "change, messages",
    [
        (lambda t: t.drop_columns(["tenor_months", "face_amount"]), ["face_amount: missing", "tenor_months: missing"]),
        (iso_text_dates, ["effective_date: expected dates (date32, date64 or timestamp), found string"]),
    ],
)
def test_the_command_names_the_columns_a_file_lacks_in_one_line(tmp_path, capsys, change, messages):
    """A file the command cannot use is no wrong argument: one line, status 1,
    no usage."""
    path = tmp_path / "short.parquet"
    portfolio_file.write_parquet(change(portfolio_file.generate_portfolio(10)), path)
    assert bonds_cli.main(["price", str(path), "--settlement", SETTLEMENT, "--yield", "0.04", "--workers", "1"]) == 1
    (line,) = capsys.readouterr().err.splitlines()
    assert line.startswith(f"corvane-bonds: error: {path}: ")
    assert all(message in line for message in messages), line


def test_generate_writes_a_file_of_row_groups(tmp_path):
    path = tmp_path / "book.parquet"
    assert (
        bonds_cli.main(["generate", str(path), "--bonds", "250", "--row-group-size", "100", "--max-coupons", "1"]) == 0
    )
    metadata = pq.ParquetFile(path).metadata
    assert (metadata.num_rows, metadata.num_row_groups) == (250, 3)
    assert "coupon" in metadata.schema.names
    portfolio_file.check_columns(pq.read_schema(path))


def test_generate_keeps_an_existing_file_unless_told_to_overwrite(tmp_path, capsys):
    path = tmp_path / "book.parquet"
    assert bonds_cli.main(["generate", str(path), "--bonds", "50"]) == 0
    before = path.read_bytes()
    with pytest.raises(SystemExit) as stopped:
        bonds_cli.main(["generate", str(path), "--bonds", "10"])
    assert stopped.value.code == 2
    assert f"{path} exists: give --overwrite to replace it" in capsys.readouterr().err
    assert path.read_bytes() == before and [p.name for p in tmp_path.iterdir()] == ["book.parquet"]
    assert bonds_cli.main(["generate", str(path), "--bonds", "10", "--overwrite"]) == 0
    assert pq.ParquetFile(path).metadata.num_rows == 10


def test_generate_into_a_missing_folder_names_the_folder(tmp_path, capsys):
    path = tmp_path / "nowhere" / "book.parquet"
    assert bonds_cli.main(["generate", str(path), "--bonds", "10"]) == 1
    assert capsys.readouterr().err.splitlines() == [f"corvane-bonds: error: {path}: no such folder: {path.parent}"]


def damaged(book: Path, folder: Path, how: str) -> Path:
    path = folder / f"{how}.parquet"
    data = book.read_bytes()
    if how == "empty":
        path.write_bytes(b"")
    elif how == "truncated":
        path.write_bytes(data[: len(data) // 2])
    elif how == "not parquet":
        path.write_text("bond_id,face_amount\n1,100\n")
    else:  # a row group's data overwritten, the footer intact
        column = pq.ParquetFile(book).metadata.row_group(3).column(0)
        start = column.data_page_offset
        path.write_bytes(data[:start] + b"\xff" * 64 + data[start + 64 :])
    return path


@pytest.mark.parametrize(
    "how, message",
    [
        ("empty", "not a readable Parquet file"),
        ("truncated", "not a readable Parquet file"),
        ("not parquet", "not a readable Parquet file"),
        ("corrupt row group", "rows 600..1199 cannot be read"),  # the second of two partitions for two workers
    ],
)
def test_a_damaged_file_fails_with_one_line(book, tmp_path, client, capsys, small_partitions, how, message):
    client.wait_for_workers(2)  # the partitions are sized for them, after a test that killed one
    path = damaged(book, tmp_path, how)
    assert bonds_cli.main(price_args(path, "--scheduler", client.scheduler.address)) == 1
    err = capsys.readouterr().err
    assert "Traceback" not in err
    last = err.strip().splitlines()[-1]
    assert last.startswith("corvane-bonds: error: ") and message in last, err


def with_values(table: pa.Table, column: str, changes: dict[int, object]) -> pa.Table:
    values = table.column(column).to_pylist()
    for row, value in changes.items():
        values[row] = value
    return table.set_column(table.column_names.index(column), column, pa.array(values, table.schema.field(column).type))


def test_bonds_that_cannot_be_priced_are_summarised_by_reason_and_file_row(tmp_path, client, capsys, small_partitions):
    """Rows in later partitions are named by their row in the file and their
    bond_id; the other bonds are priced; --strict makes it an error."""
    table = portfolio_file.generate_portfolio(600, seed=3)
    table = with_values(table, "settlement_days", {450: -1, 599: -2})
    table = with_values(table, "face_amount", {201: 0.0})
    table = with_values(table, "bond_id", {450: 9450})
    path = tmp_path / "broken.parquet"
    portfolio_file.write_parquet(table, path, row_group_size=ROW_GROUP)
    output = tmp_path / "prices"
    assert bonds_cli.main(price_args(path, "--scheduler", client.scheduler.address, "--output", str(output))) == 0
    out, err = capsys.readouterr()
    assert "priced 600 bonds" in out
    assert err.splitlines() == [
        "3 of 600 bonds could not be priced (NaN prices; the reason is in the error column), by reason:",
        "  settlement_days: outside 0..4294967295: 2 bonds, rows 450 (bond_id 9450), 599 (bond_id 599)",
        "  face_amount: zero (a bond of no face amount cannot be traded): 1 bond, row 201 (bond_id 201)",
    ]
    prices = pq.read_table(output).to_pandas()
    assert prices["error"].notna().sum() == 3 and prices["clean_0.03"].notna().sum() == 597
    assert bonds_cli.main(price_args(path, "--scheduler", client.scheduler.address, "--strict")) == 1
    last = capsys.readouterr().err.strip().splitlines()[-1]
    assert last == "corvane-bonds: error: 3 bond(s) could not be priced (--strict): fix the rows above"


def test_values_a_desk_would_not_mean_are_named_by_file_row(tmp_path, client, capsys, small_partitions):
    """A negative face amount, unsigned integers above 2^63 and tenors the
    schedule refuses, in any partition, are each that bond's failure named
    by file row and bond_id, and the other bonds are priced; a yield of 4
    (400 %) is priced with a warning naming it."""
    table = portfolio_file.generate_portfolio(600, seed=3)
    table = with_values(table, "face_amount", {430: -1_000.0})
    for column, changes in (("tenor_months", {9: 0, 451: 2**64 - 1}), ("settlement_days", {452: 2**64 - 1})):
        table = table.set_column(table.column_names.index(column), column, table.column(column).cast(pa.uint64()))
        table = with_values(table, column, changes)
    path = tmp_path / "odd.parquet"
    portfolio_file.write_parquet(table, path, row_group_size=ROW_GROUP)
    output = tmp_path / "prices"
    assert (
        bonds_cli.main(
            [
                "price",
                str(path),
                "--settlement",
                SETTLEMENT,
                "--yield",
                "0.03",
                "4",
                "--no-progress",
                "--scheduler",
                client.scheduler.address,
                "--output",
                str(output),
            ]
        )
        == 0
    )
    out, err = capsys.readouterr()
    assert "priced 600 bonds" in out
    assert err.splitlines() == [
        "corvane-bonds: warning: --yield 4 is 400 %: a yield is a fraction (0.04 is 4 %); priced as given",
        "4 of 600 bonds could not be priced (NaN prices; the reason is in the error column), by reason:",
        "  face_amount: negative (a bond's face amount is above zero): 1 bond, row 430 (bond_id 430)",
        "  schedule: tenor_months must be in [1, 1200], not 0: 1 bond, row 9 (bond_id 9)",
        "  schedule: tenor_months must be in [1, 1200], not 18446744073709551615: 1 bond, row 451 (bond_id 451)",
        "  settlement_days: outside 0..4294967295: 1 bond, row 452 (bond_id 452)",
    ]
    prices = pq.read_table(output).to_pandas()
    assert prices["clean_4"].notna().sum() == 596 and prices.loc[[9, 430, 451, 452], "clean_0.03"].isna().all()


@pytest.mark.parametrize(
    "column, changes, message",
    [
        ("face_amount", {450: None}, "face_amount: 1 null value(s), the first at row 450 (bond_id 450)"),
        ("face_amount", {451: float("nan")}, "face_amount: 1 null value(s), the first at row 451 (bond_id 451)"),
        ("coupon_1", {452: float("nan")}, "coupon_1: 1 null value(s), the first at row 452 (bond_id 452)"),
    ],
)
def test_a_value_missing_in_the_file_fails_the_command_by_file_row(
    tmp_path, capsys, client, small_partitions, column, changes, message
):
    table = with_values(portfolio_file.generate_portfolio(600, seed=3), column, changes)
    path = tmp_path / "broken.parquet"
    pq.write_table(table, path, row_group_size=ROW_GROUP)  # NaN kept as NaN, not made null
    assert bonds_cli.main(price_args(path, "--scheduler", client.scheduler.address)) == 1
    err = capsys.readouterr().err
    assert "Traceback" not in err
    last = err.strip().splitlines()[-1]
    assert last.startswith(f"corvane-bonds: error: {path}: ") and message in last


@pytest.mark.parametrize(
    "row_groups, workers, partitions, bounds",
    [
        ([50] * 6, None, None, [0, 100, 200, 300]),  # about PARTITION_ROWS each
        ([50] * 6, 2, None, [0, 150, 300]),  # the file shared out among the workers
        ([50] * 6, 10, None, [0, 100, 200, 300]),  # but never below PARTITION_ROWS
        ([50] * 3, 4, None, [0, 150]),  # a smaller file is one partition
        ([120, 30, 30, 120], None, None, [0, 120, 180, 300]),  # cut at the nearest row group start
        ([300], None, None, [0, 300]),  # a row group is never split
        ([50, 0, 50, 0, 100, 100], None, None, [0, 100, 200, 300]),  # empty row groups belong to none
        ([50] * 6, None, 4, [0, 75, 150, 225, 300]),  # --partitions wins, in rows
        ([50] * 6, 2, 1, [0, 300]),
    ],
)
def test_partitions_are_whole_row_groups_sized_for_the_bulk_calls(
    tmp_path, monkeypatch, row_groups, workers, partitions, bounds
):
    """file_parts with PARTITION_ROWS of 100: each partition is about that
    many rows or the file's share per worker, whichever is more, made of
    whole row groups; --partitions still gives that many. Read back, the
    partitions are the file's rows in order, indexed by file row."""
    monkeypatch.setattr(bonds_cli, "PARTITION_ROWS", 100)
    table = portfolio_file.generate_portfolio(sum(row_groups), seed=4, max_coupons=2)
    path = tmp_path / "book.parquet"
    with pq.ParquetWriter(path, table.schema) as writer:
        start = 0
        for size in row_groups:
            writer.write_table(table.slice(start, size))
            start += size
    assert [g.num_rows for g in (pq.ParquetFile(path).metadata.row_group(k) for k in range(len(row_groups)))] == (
        row_groups
    )
    parts = bonds_cli.file_parts(path, partitions, workers)
    assert [p.start for p in parts] + [parts[-1].stop] == bounds
    group_starts = {sum(row_groups[:k]) for k in range(len(row_groups) + 1)}
    if partitions is None:
        assert all(p.start == p.first_of_groups and p.stop in group_starts for p in parts)
    frame = bonds_cli.read_portfolio(path, partitions, workers)
    assert frame.npartitions == len(parts)
    read = frame.compute()
    assert read.index.tolist() == list(range(len(table)))
    assert read["bond_id"].tolist() == table.column("bond_id").to_pylist()


@pytest.mark.parametrize(
    "workers, partitions, cores, threads",
    [
        (4, 40, 15, 3),  # the cores shared among the workers
        (4, 2, 15, 7),  # only two partitions run at once
        (1, 1, 15, 15),
        (16, 20, 15, 1),  # one thread at least
        (2, 2, 1, 1),
    ],
)
def test_each_partition_runs_on_its_share_of_the_cores(workers, partitions, cores, threads):
    assert bonds_cli.bulk_threads(workers, partitions, cores) == threads


@pytest.mark.parametrize(
    "more, partitions, threads",
    [
        ([], 2, None),  # 600 bonds shared out among 2 workers, in whole row groups of 200
        (["--threads-per-worker", "2"], 2, 2),
        (["--partitions", "5", "--threads-per-worker", "1"], 5, 1),
    ],
)
def test_on_a_scheduler_partitions_are_sized_for_its_workers_and_threads_are_given_or_left_to_them(
    tmp_path, client, capsys, monkeypatch, more, partitions, threads
):
    """With --scheduler the partitions are sized for the workers the
    scheduler has, and the bulk calls use every core of a worker unless
    --threads-per-worker says otherwise; the prices are those of one
    process."""
    monkeypatch.setattr(bonds_cli, "PARTITION_ROWS", 100)
    client.wait_for_workers(2)  # the partitions are sized for them, after a test that killed one
    given = []
    price_frame = bonds_cli.price_frame

    def spy(frame, settlement, yields, **options):
        given.append((frame.npartitions, options["threads"]))
        return price_frame(frame, settlement, yields, **options)

    monkeypatch.setattr(bonds_cli, "price_frame", spy)
    table = portfolio_file.generate_portfolio(600, seed=3)
    path = tmp_path / "book.parquet"
    portfolio_file.write_portfolio(table, path, row_group_size=ROW_GROUP)
    output = tmp_path / "prices"
    args = price_args(path, "--scheduler", client.scheduler.address, "--output", str(output), *more)
    assert bonds_cli.main(args) == 0
    assert f"in {partitions} partitions on 2 workers" in capsys.readouterr().out
    assert given == [(partitions, threads)]
    prices = pq.read_table(output).to_pandas().reset_index(drop=True)
    expected = portfolio_file.price_table(table, Date(2026, 12, 18), YIELDS)
    pd.testing.assert_frame_equal(prices, expected, check_exact=True, check_dtype=False)

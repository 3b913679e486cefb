"""corvane-bonds: make a portfolio file, or price one by partitions on Dask.

    corvane-bonds generate book.parquet --bonds 200000
    corvane-bonds price book.parquet --settlement 2026-12-18 --yield 0.04 0.05 \\
        [--workers 4 | --scheduler tcp://host:8786] [--partitions 40] [--output prices]

``price`` reads the file on the workers in partitions of whole row groups
sized for the bulk calls (``file_parts``: at least ``PARTITION_ROWS`` bonds
each, or the file shared out among the workers when that is more) and kept
within the workers' memory limits (``memory_rows``: ``--memory-limit`` on the
local cluster, the workers' own with ``--scheduler``), or in
``--partitions`` partitions of about equal rows, and prices each partition
with ``bonds_portfolio.price_table``: the worker builds the partition's
FixedRateBonds with its schedules generated in one call, and its bulk calls
run on the worker's share of the cores (``bulk_threads``). Every partition is
indexed by its rows in the file, so the results, and every message, count
rows as the file does. ``--output`` is a folder of Parquet files that the
workers write, one per partition; the client only gathers the failures and a
summary, and no partition's prices outlive their writing, so that a worker
streams its partitions through a bounded memory. A worker that dies has its
partitions run again elsewhere by Dask. The folder is written under a
temporary name beside it and renamed when every partition is in; a run cut
short (Ctrl-C) removes it.

With ``--scheduler``, the scheduler and every worker must be able to import
this distribution with its ``dask`` extra (``pip install
'corvane-bonds-book[dask]'`` and the rest of corvane); the command asks
them before it submits anything, and names any that cannot.
"""

from __future__ import annotations

import argparse
import asyncio
import contextlib
import dataclasses
import datetime
import errno
import importlib
import logging
import os
import secrets
import shutil
import socket
import sys
import time
from collections.abc import Iterator, Sequence
from pathlib import Path
from typing import Any
from urllib.parse import urlsplit

try:
    import cloudpickle
    import dask
    import dask.dataframe as dd
    import dask.utils
    import distributed
    import pandas as pd
    import pyarrow as pa
    import pyarrow.parquet as pq
except ImportError as exc:  # pragma: no cover - depends on the environment
    exc.add_note("corvane-bonds needs its extra: pip install 'corvane-bonds-book[dask]'")
    raise

from bonds_book import portfolio as bonds_portfolio
from corvane.compounding import Compounding
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency
from corvane.time.schedule import Schedule

PROG = "corvane-bonds"
SCHEDULER_SCHEMES = ("tcp", "tls", "ws", "wss")
CONNECT_TIMEOUT = 30.0  # seconds
# What the scheduler (which unpickles the task graph) and every worker (which
# runs it) must be able to import.
CLUSTER_MODULES = (
    "numpy",
    "pandas",
    "pyarrow",
    "corvane.portfolio.instruments.bonds",
    "bonds_book.portfolio",
    "bonds_book.cli",
)
FAILURES_SHOWN = 10  # reasons listed, and rows listed per reason
SHOWN_ROWS = 5  # the rows of prices printed without --output
YIELD_WARNING = 1.0  # a yield beyond +-100 % is most likely a percentage typed as a fraction
# A partition holds this many bonds at least (as whole row groups) unless
# the file is smaller: a bulk call spreads its bonds over threads, and a
# partition of fewer bonds costs more in reading, sending and starting than
# its call takes.
PARTITION_ROWS = 1_000_000
# What a partition costs the worker that prices it, at its peak, as measured
# on local clusters pricing generated books partition after partition (with
# 1 and 8 coupon columns, partitions of 10,000 to 250,000 bonds): about
# PARTITION_BOND_BYTES a bond (its schedules, the collection, the kernel's
# view of it, the answers and the prices) and PARTITION_COLUMN_COPIES times
# the bytes of the bond's columns as read (the frame, its arrays and the
# collection's own copies), and once PARTITION_OVERHEAD (the tables made at
# first use, the threads, Dask's buffers).
PARTITION_BOND_BYTES = 1_100
PARTITION_COLUMN_COPIES = 3
PARTITION_OVERHEAD = 40_000_000
# A worker is given partitions that keep it within this share of its memory
# limit: Dask's own target, below its thresholds for spilling (0.7), pausing
# (0.8) and restarting the worker (0.95).
WORKER_MEMORY_SHARE = 0.6
INTERRUPTED = 130  # the exit status of a run cut short by Ctrl-C, as a shell gives it
# Run in each worker process of the local cluster: a Ctrl-C at the terminal
# reaches the whole process group, and the command, not each worker, stops
# the run.
IGNORE_CTRL_C = "import signal; signal.signal(signal.SIGINT, signal.SIG_IGN)"
# Set in each worker process of the local cluster before it starts (one set
# in this process's environment wins). Arrow's own allocator keeps the memory
# of a partition's columns once they are freed, beside what the next
# partition's pricing takes, so that a worker's memory creeps up partition by
# partition; the system allocator gives it back (Dask sets its trim
# threshold low).
WORKER_ENVIRONMENT = {"ARROW_DEFAULT_MEMORY_POOL": "system"}


class CommandError(Exception):
    """A failure the command reports as one line and exit status 1."""


def missing_modules(names: Sequence[str]) -> dict[str, str]:
    """The modules of ``names`` that this process cannot import, with why.
    Runs on the scheduler and on each worker, and travels there by value."""
    missing = {}
    for name in names:
        try:
            importlib.import_module(name)
        except Exception as exc:  # noqa: BLE001 - any failure to import is the answer
            missing[name] = f"{type(exc).__name__}: {exc}"
    return missing


# The check above must reach processes that may lack this distribution.
cloudpickle.register_pickle_by_value(sys.modules[__name__])


def scheduler_address(text: str) -> str:
    """The Dask scheduler address ``text``, such as tcp://host:8786, or
    host:8786 for tcp (as Dask reads it) given as tcp://host:8786; else
    ValueError."""
    address = text if "://" in text else f"tcp://{text}"
    try:
        parts = urlsplit(address)
        port = parts.port
    except ValueError as exc:
        raise ValueError(f"invalid scheduler address {text!r}: {exc}") from None
    if parts.scheme not in SCHEDULER_SCHEMES or not parts.hostname or port is None or parts.path not in ("", "/"):
        raise ValueError(
            f"invalid scheduler address {text!r}: expected SCHEME://HOST:PORT (or HOST:PORT for tcp) "
            f"with SCHEME one of {', '.join(SCHEDULER_SCHEMES)}"
        )
    return address


async def _identity(address: str) -> dict:
    comm = await distributed.comm.connect(address, **distributed.Security().get_connection_args("client"))
    try:
        await comm.write({"op": "identity", "reply": True})
        return await comm.read()
    finally:
        comm.abort()


def _connectable(address: str, timeout: float) -> None:
    """Returns if a plain connection to ``address`` is accepted, or raises
    CommandError: a refusal is known at once, where Dask's connect tries again
    until its timeout."""
    parts = urlsplit(address)
    try:
        with socket.create_connection((parts.hostname, parts.port), timeout=timeout):
            pass
    except TimeoutError:
        raise CommandError(
            f"the scheduler at {address} did not answer within {timeout:g} s: is a Dask scheduler listening there?"
        ) from None
    except socket.gaierror as exc:
        raise CommandError(
            f"cannot reach the scheduler at {address}: unknown host {parts.hostname!r} ({exc.strerror})"
        ) from None
    except OSError as exc:
        raise CommandError(
            f"cannot reach the scheduler at {address}: {exc.strerror or exc}: is a Dask scheduler listening there?"
        ) from None


def probe_scheduler(address: str, timeout: float) -> None:
    """Returns once the scheduler at ``address`` answers, or raises
    CommandError within ``timeout`` seconds (Dask's own connect can wait far
    longer on a port that accepts but never answers), at once if the
    connection is refused."""
    deadline = time.monotonic() + timeout
    _connectable(address, timeout)
    try:
        reply = asyncio.run(asyncio.wait_for(_identity(address), max(deadline - time.monotonic(), 0.001)))
    except (TimeoutError, asyncio.TimeoutError):
        raise CommandError(
            f"the scheduler at {address} did not answer within {timeout:g} s: is a Dask scheduler listening there?"
        ) from None
    except OSError as exc:
        raise CommandError(f"cannot reach the scheduler at {address}: {exc}") from None
    if not isinstance(reply, dict) or reply.get("type") != "Scheduler":
        raise CommandError(f"{address} answered, but not as a Dask scheduler")


def check_cluster(client: distributed.Client, modules: Sequence[str] = CLUSTER_MODULES) -> None:
    """Raises CommandError naming the scheduler or worker, and the module,
    if any of them cannot import ``modules``."""
    answers = {"scheduler": client.run_on_scheduler(missing_modules, list(modules))}
    answers.update(
        (f"worker {address}", missing)
        for address, missing in client.run(missing_modules, list(modules), on_error="return").items()
    )
    for who, missing in answers.items():
        if isinstance(missing, BaseException):
            raise CommandError(
                f"the {who} cannot run the pricing code ({type(missing).__name__}: {missing}): "
                f"install corvane-bonds-book[dask] and corvane there"
            )
        if missing:
            name, why = next(iter(missing.items()))
            raise CommandError(
                f"the {who} cannot import {name} ({why}): install corvane-bonds-book[dask] and corvane there"
            )


@contextlib.contextmanager
def dask_client(
    scheduler: str | None = None,
    workers: int | None = None,
    timeout: float = CONNECT_TIMEOUT,
    memory_limit: int | str | None = None,
) -> Iterator[distributed.Client]:
    """A client of the scheduler at ``scheduler``, or of a LocalCluster of
    ``workers`` single-threaded worker processes on this machine (one per
    core by default) of ``memory_limit`` bytes each (None: Dask's, the
    machine's memory shared among them), shut down on leaving."""
    if scheduler is not None:
        probe_scheduler(scheduler, timeout)
        with (
            _logs_restored(),
            distributed.Client(scheduler, timeout=f"{timeout}s") as client,
            _quiet_when_interrupted(client),
        ):
            yield client
        return
    workers = workers or len(os.sched_getaffinity(0))
    # A bond's failure is reported by the command, not logged by the worker.
    spawned = {f"distributed.nanny.pre-spawn-environ.{name}": value for name, value in WORKER_ENVIRONMENT.items()}
    with (
        _logs_restored(),
        dask.config.set(spawned),
        distributed.LocalCluster(
            n_workers=workers,
            threads_per_worker=1,
            processes=True,
            host="127.0.0.1",
            dashboard_address=":0",
            silence_logs=logging.CRITICAL,
            preload=[IGNORE_CTRL_C],
            memory_limit="auto" if memory_limit is None else memory_limit,
        ) as cluster,
        distributed.Client(cluster, timeout=f"{timeout}s") as client,
        _quiet_when_interrupted(client),
    ):
        yield client


@contextlib.contextmanager
def _logs_restored() -> Iterator[None]:
    """Logging as it was, on leaving (after ``_quiet_when_interrupted``)."""
    level = logging.root.manager.disable
    try:
        yield
    finally:
        logging.disable(level)


@contextlib.contextmanager
def _quiet_when_interrupted(client: distributed.Client) -> Iterator[None]:
    """On Ctrl-C, cancels the client's work and silences the logs, so that
    shutting the cluster down does not report every task it cuts short."""
    try:
        yield
    except KeyboardInterrupt:
        logging.disable(logging.CRITICAL)
        with contextlib.suppress(Exception):
            client.cancel(list(client.futures.values()), force=True)
        raise


@contextlib.contextmanager
def folder_when_complete(target: Path) -> Iterator[Path]:
    """A new folder to write ``target``'s files into: made under a temporary
    name beside ``target`` (so that a reader never sees part of the files),
    renamed to ``target`` when the block ends, removed if it ends by an
    exception (Ctrl-C included). ``target`` may be an empty folder, which it
    replaces; CommandError if it has become anything else meanwhile."""
    target = target.absolute()
    target.parent.mkdir(parents=True, exist_ok=True)
    for _ in range(100):
        folder = target.parent / f".{target.name}.{secrets.token_hex(4)}.partial"
        try:
            folder.mkdir(mode=0o777)  # the mode of any new folder: the system applies the umask
            break
        except FileExistsError:
            continue
    else:
        raise CommandError(f"no free temporary name beside {target}")
    try:
        yield folder
    except BaseException:
        shutil.rmtree(folder, ignore_errors=True)
        raise
    try:
        os.rename(folder, target)
    except OSError as exc:
        if exc.errno not in (errno.EEXIST, errno.ENOTEMPTY, errno.ENOTDIR, errno.EISDIR):
            raise
        raise CommandError(
            f"--output {target} was made by something else while pricing: the prices are in {folder}"
        ) from None


@dataclasses.dataclass(frozen=True)
class Part:
    """Rows ``start`` .. ``stop - 1`` of a file, in its ``row_groups``."""

    row_groups: tuple[int, ...]
    start: int
    stop: int
    first_of_groups: int  # the file row of the first row of row_groups[0]


def file_parts(
    path: str | os.PathLike, partitions: int | None = None, workers: int | None = None, max_rows: int | None = None
) -> list[Part]:
    """The partitions of the Parquet file ``path``: ``partitions`` of about
    equal rows, or by default whole row groups in partitions of about
    ``max(PARTITION_ROWS, rows / workers)`` rows (``PARTITION_ROWS`` if
    ``workers`` is None), cut at the row group boundaries nearest to equal
    shares and as many as that size fits in the file: a file of fewer rows
    is one partition. ``max_rows`` (what a worker's memory holds, see
    ``memory_rows``) caps the default partitions: then they are as few as
    keep each within it, of whole row groups where those allow."""
    metadata = pq.read_metadata(path)
    sizes = [metadata.row_group(k).num_rows for k in range(metadata.num_row_groups)]
    starts = [sum(sizes[:k]) for k in range(len(sizes) + 1)]
    total = starts[-1]
    if partitions is None:
        share = -(-total // workers) if workers else 0
        bounds = _row_group_bounds(starts, max(PARTITION_ROWS, share))
        if max_rows is not None and _largest(bounds) > max_rows:
            bounds = _bounds_within(starts, max_rows)
    else:
        bounds = sorted({total * k // partitions for k in range(partitions + 1)})
    parts = []
    for start, stop in zip(bounds, bounds[1:]):
        groups = tuple(k for k in range(len(sizes)) if starts[k] < stop and starts[k + 1] > start)
        parts.append(Part(groups, start, stop, starts[groups[0]]))
    return parts


def _row_group_bounds(starts: list[int], rows: int) -> list[int]:
    """The first rows of partitions of about ``rows`` rows each (``total //
    rows`` of them, one at least), each bound the row group start nearest to
    an equal share, and the total; row groups of no rows belong to none."""
    return _row_group_cuts(starts, max(1, starts[-1] // rows))


def _row_group_cuts(starts: list[int], count: int) -> list[int]:
    """The first rows of ``count`` partitions (fewer where row groups
    coincide), each the row group start nearest to an equal share, and the
    total."""
    total = starts[-1]
    bounds = {0, total}
    for k in range(1, count):
        share = total * k / count
        bounds.add(min(starts, key=lambda start: (abs(start - share), start)))
    return sorted(bounds)


def _bounds_within(starts: list[int], max_rows: int) -> list[int]:
    """The first rows of partitions of at most ``max_rows`` rows each, and
    the total: those of ``_row_group_cuts`` for as few partitions as that
    many rows allow if they keep within it, else whole row groups packed in
    file order, else (a row group of more rows) about equal shares of rows."""
    total, max_rows = starts[-1], max(1, max_rows)
    least = -(-total // max_rows)
    bounds = _row_group_cuts(starts, least)
    if _largest(bounds) <= max_rows:
        return bounds
    if _largest(starts) > max_rows:
        return sorted({total * k // least for k in range(least + 1)})
    bounds = [0]
    for start, stop in zip(starts, starts[1:]):
        if stop - bounds[-1] > max_rows:
            bounds.append(start)
    return [*bounds, total]


def _largest(bounds: list[int]) -> int:
    """The most rows between two neighbouring ``bounds``."""
    return max((b - a for a, b in zip(bounds, bounds[1:])), default=0)


def bond_bytes(path: str | os.PathLike) -> int:
    """What one bond of the Parquet file ``path`` costs the worker that
    prices it, at its peak, in bytes: ``PARTITION_BOND_BYTES`` and
    ``PARTITION_COLUMN_COPIES`` times its columns as read (a fixed-width
    column its width and validity bit, any other its uncompressed bytes in
    the file and an offset)."""
    schema, metadata = pq.read_schema(path), pq.read_metadata(path)
    uncompressed: dict[str, int] = {}
    for k in range(metadata.num_row_groups):
        group = metadata.row_group(k)
        for c in range(group.num_columns):
            column = group.column(c)
            name = column.path_in_schema.split(".")[0]
            uncompressed[name] = uncompressed.get(name, 0) + column.total_uncompressed_size
    columns = 0.0
    for field in schema:
        try:
            columns += (field.type.bit_width + 1) / 8
        except ValueError:  # not of fixed width
            columns += uncompressed.get(field.name, 0) / max(1, metadata.num_rows) + 8
    return PARTITION_BOND_BYTES + int(PARTITION_COLUMN_COPIES * columns)


@dataclasses.dataclass(frozen=True)
class WorkerMemory:
    """A worker's memory limit (None: it has none), what its process holds
    already, and its threads (the partitions it prices at once)."""

    limit: int | None
    held: int
    threads: int


def _memory_held() -> int:
    """This process's resident memory in bytes. Runs on each worker."""
    import psutil  # a requirement of distributed

    return psutil.Process().memory_info().rss


def worker_memory(client: distributed.Client) -> dict[str, WorkerMemory]:
    """Every worker's memory, by address, as the scheduler and the worker say."""
    held = client.run(_memory_held)
    return {
        address: WorkerMemory(info.get("memory_limit") or None, int(held.get(address, 0)), info.get("nthreads") or 1)
        for address, info in client.scheduler_info()["workers"].items()
    }


def memory_rows(workers: Sequence[WorkerMemory], bytes_per_bond: int) -> int | None:
    """The most bonds of ``bytes_per_bond`` each that a partition may hold
    on every one of ``workers``, each pricing as many at once as it has
    threads within ``WORKER_MEMORY_SHARE`` of its limit, above what it
    holds and ``PARTITION_OVERHEAD``; None if no worker has a limit.
    CommandError if a worker has no room left for a partition of one bond."""
    rows = None
    for worker in workers:
        if worker.limit is None:
            continue
        room = worker.limit * WORKER_MEMORY_SHARE - worker.held - PARTITION_OVERHEAD
        fits = int(room // (bytes_per_bond * worker.threads)) if room > 0 else 0
        if fits < 1:
            raise CommandError(
                f"a worker's memory limit of {dask.utils.format_bytes(worker.limit)} leaves no room for a "
                f"partition: it holds {dask.utils.format_bytes(worker.held)} already, and a partition is kept "
                f"within {WORKER_MEMORY_SHARE:.0%} of the limit; give the workers more memory"
            )
        rows = fits if rows is None else min(rows, fits)
    return rows


def bulk_threads(workers: int, partitions: int, cores: int | None = None) -> int:
    """The threads each partition's bulk calls run on in a local cluster of
    ``workers`` single-threaded workers: the ``cores`` of this process
    (those it may run on, by default) shared among the partitions that run
    at once, one at least."""
    cores = cores or len(os.sched_getaffinity(0))
    return max(1, cores // max(1, min(workers, partitions)))


def _line(exc: BaseException) -> str:
    """The exception's message on one line."""
    return " ".join(str(exc).split())


def read_part(path: str, part: Part) -> pd.DataFrame:
    """The rows of ``part`` as a pandas frame on Arrow (as Dask reads Parquet),
    indexed by their rows in the file."""
    try:
        table = pq.ParquetFile(path).read_row_groups(list(part.row_groups))
    except (OSError, pa.ArrowException) as exc:
        raise CommandError(
            f"{path}: rows {part.start}..{part.stop - 1} cannot be read ({_line(exc)}): the file is "
            f"damaged; write it again"
        ) from None
    table = table.slice(part.start - part.first_of_groups, part.stop - part.start)
    frame = table.to_pandas(types_mapper=pd.ArrowDtype)
    frame.index = pd.RangeIndex(part.start, part.stop, name="row")
    return frame


def read_portfolio(
    path: str | os.PathLike, partitions: int | None = None, workers: int | None = None, max_rows: int | None = None
) -> dd.DataFrame:
    """The portfolio file ``path`` as a Dask frame in the partitions of
    ``file_parts`` (whole row groups sized for ``workers`` and within
    ``max_rows``, or ``partitions`` partitions), indexed by file row.
    PortfolioColumnsError first if its columns are not a portfolio's;
    CommandError if it is not a Parquet file."""
    path = Path(path).resolve()  # workers may run elsewhere, in another folder
    try:
        schema = pq.read_schema(path)
        parts = file_parts(path, partitions, workers, max_rows)
    except (OSError, pa.ArrowException) as exc:
        raise CommandError(
            f"{path}: not a readable Parquet file ({_line(exc)}): give a file written by "
            f"'{PROG} generate' or by pyarrow.parquet"
        ) from None
    bonds_portfolio.check_columns(schema)
    meta = schema.empty_table().to_pandas(types_mapper=pd.ArrowDtype)
    meta.index = pd.RangeIndex(0, 0, name="row")
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    divisions = (*(p.start for p in parts), parts[-1].stop - 1)
    return dd.from_map(
        read_part, [str(path)] * len(parts), parts, meta=meta, divisions=divisions, enforce_metadata=False
    )


def sized_for_memory(
    client: distributed.Client, path: Path, frame: dd.DataFrame, partitions: int | None, workers: int
) -> dd.DataFrame:
    """The portfolio file ``path`` (read before as ``frame``) in partitions
    sized for the ``workers`` the client has and kept within their memory
    limits (``memory_rows``), or in ``partitions`` partitions as given, with
    a warning if those are larger than that."""
    most = memory_rows(list(worker_memory(client).values()), bond_bytes(path))
    if partitions is None:
        return read_portfolio(path, None, workers, most)
    largest = _largest([*frame.divisions[:-1], frame.divisions[-1] + 1]) if frame.known_divisions else 0
    if most is not None and largest > most:
        print(
            f"{PROG}: warning: --partitions {partitions} makes partitions of up to {largest:,} bonds, more than "
            f"the {most:,} a worker's memory limit holds: without --partitions they are sized to fit",
            file=sys.stderr,
        )
    return frame


def price_frame(frame: dd.DataFrame, settlement: Date, yields: Sequence[float], **options: Any) -> dd.DataFrame:
    """The prices of the portfolio ``frame``, partition by partition (see
    ``bonds_portfolio.price_table``, which ``options`` go to), lazily: one
    row per bond with the frame's index."""
    meta = bonds_portfolio.prices_meta(yields, "bond_id" in frame.columns).rename_axis(frame._meta.index.name)
    return frame.map_partitions(bonds_portfolio.price_table, settlement, list(yields), meta=meta, **options)


def _partition_summary(prices: pd.DataFrame, names: list[str]) -> pd.DataFrame:
    """One row: the bonds, and per price column its sum and how many are not NaN."""
    values = {"bonds": [len(prices)], "failed": [int(prices["error"].notna().sum())]}
    for name in names:
        values[f"sum {name}"] = [float(prices[name].sum())]
        values[f"count {name}"] = [int(prices[name].notna().sum())]
    return pd.DataFrame(values)


def _first_rows(prices: pd.DataFrame, rows: int) -> pd.DataFrame:
    """The partition's first ``rows`` rows (a head of the whole frame would
    price every partition again, in a graph of its own)."""
    return prices.head(rows)


def _failed(prices: pd.DataFrame, columns: list[str]) -> pd.DataFrame:
    """The bonds that could not be priced: their ``columns``."""
    return prices.loc[prices["error"].notna(), columns]


def failure_lines(failures: pd.DataFrame, shown: int = FAILURES_SHOWN) -> list[str]:
    """The failures (a frame of ``error`` and maybe ``bond_id``, indexed by
    file row) summarised by reason, the most frequent first."""
    lines = []
    groups = sorted(failures.groupby("error", sort=False).groups.items(), key=lambda g: (-len(g[1]), g[0]))
    for reason, rows in groups[:shown]:
        rows = sorted(int(r) for r in rows)
        ids = failures["bond_id"] if "bond_id" in failures.columns else None
        named = ", ".join(f"{r}" if ids is None else f"{r} (bond_id {int(ids.loc[r])})" for r in rows[:shown])
        more = ", ..." if len(rows) > shown else ""
        lines.append(
            f"  {reason}: {len(rows):,} bond{'s' if len(rows) != 1 else ''}, "
            f"row{'s' if len(rows) != 1 else ''} {named}{more}"
        )
    if len(groups) > shown:
        lines.append(f"  ... and {len(groups) - shown:,} other reason(s); the output's error column has them all")
    return lines


def _date(text: str) -> Date:
    """A Date from an ISO date such as 2026-12-18."""
    day = datetime.date.fromisoformat(text)
    return Date(day.year, day.month, day.day)


def _positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise ValueError(f"{value} is not positive")
    return value


def _seconds(text: str) -> float:
    value = float(text)
    if not 0 < value < float("inf"):
        raise ValueError(f"{text} is not a positive number of seconds")
    return value


def _calendar(text: str) -> str:
    Schedule.generate(Date(2020, 1, 1), Date(2021, 1, 1), 12, text)  # ValueError naming the known ones
    return text


def _enum(kind):
    def member(text: str):
        try:
            return kind[text]
        except KeyError:
            raise ValueError(f"unknown {kind.__name__} {text!r}; known: {', '.join(m.name for m in kind)}") from None

    member.__name__ = kind.__name__
    return member


def _argument(convert):
    """``convert`` as an argparse type: its ValueError message is the one shown."""

    def converted(text: str):
        try:
            return convert(text)
        except ValueError as exc:
            raise argparse.ArgumentTypeError(str(exc)) from None

    converted.__name__ = convert.__name__
    return converted


def _bytes(text: str) -> int:
    """A number of bytes such as 400MB, 2GiB or 500000000."""
    try:
        value = dask.utils.parse_bytes(text)
    except (ValueError, TypeError):
        raise ValueError(f"{text!r} is not a number of bytes such as 400MB or 2GiB") from None
    if value < 1:
        raise ValueError(f"{text!r} is not a positive number of bytes")
    return value


def _existing_file(text: str) -> Path:
    path = Path(text)
    if not path.is_file():
        raise argparse.ArgumentTypeError(f"no such file: {text!r}")
    return path


class _Help(argparse.HelpFormatter):
    """Shows each option's default, unless its help already says it."""

    def _get_help_string(self, action: argparse.Action) -> str:
        text = action.help or ""
        if "default" in text or action.default in (None, argparse.SUPPRESS) or isinstance(action.default, bool):
            return text
        return f"{text} (default: {action.default})"


def parser() -> argparse.ArgumentParser:
    """The command's argument parser, with its two subcommands."""
    main = argparse.ArgumentParser(
        prog=PROG,
        description="Make a bond portfolio file, or price one on Dask.",
        formatter_class=_Help,
        epilog=f"'{PROG} generate --help' and '{PROG} price --help' show their options.",
    )
    commands = main.add_subparsers(dest="command", required=True, metavar="{generate,price}")

    generate = commands.add_parser(
        "generate",
        help="write a made-up portfolio file",
        formatter_class=_Help,
        description="Write a made-up portfolio file.",
    )
    generate.set_defaults(error=generate.error)
    generate.add_argument("output", type=Path, help="the Parquet file to write, in a folder that exists")
    generate.add_argument(
        "--overwrite",
        action="store_true",
        help="replace the file if it exists (by default an existing file is refused)",
    )
    generate.add_argument("--bonds", type=_argument(_positive), default=200_000, help="how many bonds")
    generate.add_argument("--seed", type=int, default=0, help="seed of the random values")
    generate.add_argument(
        "--max-coupons",
        type=_argument(_positive),
        default=8,
        help="step-up rates per bond at most (1 writes one coupon column)",
    )
    generate.add_argument(
        "--row-group-size",
        type=_argument(_positive),
        default=10_000,
        help="bonds per row group (the command prices whole row groups per partition)",
    )

    price = commands.add_parser(
        "price",
        help="price a portfolio file on Dask",
        formatter_class=_Help,
        description="Price a portfolio file by partitions on Dask: accrued amount and one "
        "clean price per yield, per 100 of face amount.",
    )
    price.set_defaults(error=price.error)
    price.add_argument("portfolio", type=_existing_file, help="the Parquet portfolio file")
    price.add_argument("--settlement", type=_argument(_date), required=True, help="settlement date, e.g. 2026-12-18")
    price.add_argument(
        "--yield",
        dest="yields",
        type=float,
        nargs="+",
        required=True,
        metavar="RATE",
        help=f"one or more flat yields as fractions (0.04 is 4 %%); one clean-price column each; "
        f"a yield above {YIELD_WARNING:g} or below -{YIELD_WARNING:g} (beyond "
        f"{YIELD_WARNING * 100:g} %%) is priced with a warning",
    )
    where = price.add_mutually_exclusive_group()
    where.add_argument(
        "--scheduler",
        type=_argument(scheduler_address),
        help="a running scheduler, e.g. tcp://host:8786 or host:8786 (default: a local cluster)",
    )
    where.add_argument(
        "--workers", type=_argument(_positive), help="worker processes of the local cluster (default: one per core)"
    )
    price.add_argument(
        "--partitions",
        type=_argument(_positive),
        help=f"this many partitions of about equal rows (default: whole row groups, "
        f"max({PARTITION_ROWS:,} bonds, the file's bonds / the workers) per partition "
        f"at the row group boundaries nearest to equal shares, or fewer bonds where a worker's memory "
        f"limit needs; a smaller file is one partition)",
    )
    price.add_argument(
        "--threads-per-worker",
        type=_argument(_positive),
        help="threads of each partition's bulk calls on a worker (default: on the local cluster the "
        "cores shared among the partitions that run at once; with --scheduler every core of "
        "the worker's machine)",
    )
    price.add_argument(
        "--memory-limit",
        type=_argument(_bytes),
        help="memory of each worker of the local cluster, such as 400MB or 2GiB, which its partitions are "
        "sized to keep within (default: the machine's memory shared among the workers; with --scheduler "
        "the workers' own limits)",
    )
    price.add_argument(
        "--output",
        type=Path,
        help="a new folder the workers write the prices to, one Parquet file per partition, "
        "under a temporary name until all are written (default: print the first rows)",
    )
    book = price.add_argument_group("the book's conventions")
    book.add_argument(
        "--calendar", type=_argument(_calendar), default=bonds_portfolio.CALENDAR, help="calendar of every schedule"
    )
    book.add_argument(
        "--convention",
        type=_argument(_enum(BusinessDayConvention)),
        default=bonds_portfolio.CONVENTION.name,
        help="business day convention of schedules and payments",
    )
    book.add_argument(
        "--accrual-day-counter",
        type=_argument(DayCounter),
        default=bonds_portfolio.ACCRUAL_DAY_COUNTER.name,
        help="day counter coupons accrue on",
    )
    quote = price.add_argument_group("how the yields are quoted")
    quote.add_argument(
        "--yield-day-counter",
        type=_argument(DayCounter),
        default=bonds_portfolio.YIELD_QUOTE["day_counter"].name,
        help="day counter of the yields",
    )
    quote.add_argument(
        "--compounding",
        type=_argument(_enum(Compounding)),
        default=bonds_portfolio.YIELD_QUOTE["compounding"].name,
        help="compounding of the yields",
    )
    quote.add_argument(
        "--frequency",
        type=_argument(_enum(Frequency)),
        default=bonds_portfolio.YIELD_QUOTE["frequency"].name,
        help="compounding frequency",
    )
    run = price.add_argument_group("the run")
    run.add_argument(
        "--connect-timeout", type=_argument(_seconds), default=CONNECT_TIMEOUT, help="seconds to wait for the scheduler"
    )
    run.add_argument(
        "--strict",
        action="store_true",
        help="exit with status 1 when any bond could not be priced (by default they are reported, "
        "and the exit status is 0)",
    )
    run.add_argument(
        "--no-progress", dest="progress", action="store_false", help="no progress bar (by default, Dask's progress bar)"
    )
    return main


def generate_command(args: argparse.Namespace, fail) -> int:
    folder = args.output.parent
    if not folder.is_dir():
        raise CommandError(f"{args.output}: no such folder: {folder}")
    if not args.overwrite and os.path.lexists(args.output):
        fail(f"{args.output} exists: give --overwrite to replace it, or a new file")
    table = bonds_portfolio.generate_portfolio(args.bonds, seed=args.seed, max_coupons=args.max_coupons)
    try:
        bonds_portfolio.write_portfolio(
            table, args.output, row_group_size=args.row_group_size, overwrite=args.overwrite
        )
    except FileExistsError:
        raise CommandError(
            f"{args.output} was made by something else meanwhile: left as it is; give --overwrite to replace it"
        ) from None
    except FileNotFoundError as exc:
        raise CommandError(f"{args.output}: {exc.strerror}: {exc.filename}") from None
    print(f"wrote {args.bonds:,} bonds to {args.output} in row groups of {args.row_group_size:,}")
    return 0


def price_command(args: argparse.Namespace, fail) -> int:
    if args.scheduler and args.memory_limit is not None:
        fail("--memory-limit is the local cluster's: a scheduler's workers have their own (dask worker --memory-limit)")
    if args.output is not None:
        if args.output.resolve() == args.portfolio.resolve():
            fail("--output must not be the portfolio file")
        if args.output.exists() and (not args.output.is_dir() or any(args.output.iterdir())):
            fail(f"--output {args.output} exists: remove it or give a new folder")
    try:
        names = bonds_portfolio.price_columns(args.yields)
    except ValueError as exc:
        fail(f"--yield: {exc}")
    for rate in args.yields:
        if abs(rate) > YIELD_WARNING:
            print(
                f"{PROG}: warning: --yield {rate:g} is {rate * 100:g} %: a yield is a fraction (0.04 is 4 %); "
                f"priced as given",
                file=sys.stderr,
            )
    # A file's unusable columns: one line, status 1, before any cluster starts.
    local_workers = None if args.scheduler else args.workers or len(os.sched_getaffinity(0))
    frame = read_portfolio(args.portfolio, args.partitions, local_workers)
    options = dict(
        calendar=args.calendar,
        convention=args.convention,
        accrual_day_counter=args.accrual_day_counter,
        day_counter=args.yield_day_counter,
        compounding=args.compounding,
        frequency=args.frequency,
    )

    # The folder is renamed (or, cut short, removed) once the cluster has stopped writing to it.
    written = contextlib.nullcontext() if args.output is None else folder_when_complete(args.output)
    cluster = dask_client(args.scheduler, args.workers, args.connect_timeout, args.memory_limit)
    with written as folder, cluster as client:
        check_cluster(client)
        workers = len(client.scheduler_info()["workers"])
        frame = sized_for_memory(client, args.portfolio, frame, args.partitions, workers)
        threads = args.threads_per_worker
        if threads is None and not args.scheduler:
            threads = bulk_threads(workers, frame.npartitions)
        print(
            f"pricing {args.portfolio} in {frame.npartitions} partitions on {workers} workers "
            f"({args.scheduler or 'local cluster'})",
            flush=True,
        )
        start = time.perf_counter()
        # Not persisted: a partition's prices are let go once summed, sifted and written.
        prices = price_frame(frame, args.settlement, args.yields, threads=threads, **options)
        columns = [c for c in ("bond_id", "error") if c in prices.columns]
        summary = prices.map_partitions(_partition_summary, names, meta=_partition_summary(prices._meta, names))
        jobs = [summary, prices.map_partitions(_failed, columns, meta=_failed(prices._meta, columns))]
        if args.output is None:
            jobs.append(prices.map_partitions(_first_rows, SHOWN_ROWS, meta=prices._meta))
        else:
            jobs.append(
                prices.to_parquet(
                    str(folder), write_index=True, compute=False, name_function=lambda i: f"part.{i:06d}.parquet"
                )
            )
        futures = client.compute(jobs)
        if args.progress:
            distributed.progress(futures)
        summary, failures, last = client.gather(futures)
        elapsed = time.perf_counter() - start

    totals = summary.sum()
    bonds = int(totals["bonds"])
    print(f"priced {bonds:,} bonds in {elapsed:.2f} s ({bonds / elapsed:,.0f} bonds per second)")
    for name in names:
        count = int(totals[f"count {name}"])
        mean = totals[f"sum {name}"] / count if count else float("nan")
        print(f"  {name}: mean {mean:.4f}, {bonds - count - len(failures):,} matured")
    if args.output is not None:
        print(f"wrote {args.output}")
    else:
        print(last.head(SHOWN_ROWS).to_string())
    if len(failures):
        print(
            f"{len(failures):,} of {bonds:,} bonds could not be priced (NaN prices; the reason is in the error "
            f"column), by reason:",
            file=sys.stderr,
        )
        print("\n".join(failure_lines(failures)), file=sys.stderr)
        if args.strict:
            print(
                f"{PROG}: error: {len(failures):,} bond(s) could not be priced (--strict): fix the rows above",
                file=sys.stderr,
            )
            return 1
    return 0


def main(argv: Sequence[str] | None = None) -> int:
    """Runs ``generate OUTPUT [...]`` or ``price PORTFOLIO [...]``; returns the
    exit status. A failure ends with one line, ``corvane-bonds: error: ...``."""
    arguments = parser()
    args = arguments.parse_args(sys.argv[1:] if argv is None else list(argv))
    try:
        if args.command == "generate":
            return generate_command(args, args.error)
        return price_command(args, args.error)
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted: nothing written", file=sys.stderr)
        return INTERRUPTED
    except bonds_portfolio.PortfolioColumnsError as exc:  # the file's columns, or a partition's values
        problems = "; ".join(f"{name}: {problem}" for name, problem in exc.problems.items())
        print(f"{PROG}: error: {getattr(args, 'portfolio', '')}: {problems}", file=sys.stderr)
    except CommandError as exc:
        print(f"{PROG}: error: {_line(exc)}", file=sys.stderr)
    except Exception as exc:  # noqa: BLE001 - whatever else failed, said in one line
        print(f"{PROG}: error: {type(exc).__name__}: {_line(exc)}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())

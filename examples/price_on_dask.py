"""Price a portfolio file by partitions on Dask.

    python -P examples/price_on_dask.py generate book.parquet --bonds 200000
    python -P examples/price_on_dask.py book.parquet --settlement 2026-12-18 --yield 0.04 0.05 \\
        [--workers 4 | --scheduler tcp://host:8786] [--partitions 40] [--output prices.parquet]

``dask.dataframe`` reads the file, one partition per row group (or
``--partitions`` of them), and each partition is priced on a worker by
``portfolio_file.price_table``: the worker builds the partition's
FixedRateBonds with its schedules generated in one call and returns its
prices. The result is one row per bond in the file's order, equal bond for
bond to ``price_table`` applied to the whole file in one process. By default
the work runs on a LocalCluster of ``--workers`` processes; ``--scheduler``
names a running Dask scheduler instead, whose workers need this package,
pyarrow and Dask installed (the pricing code itself is sent to them).
A worker that dies has its partitions run again elsewhere by Dask.
"""

from __future__ import annotations

import argparse
import contextlib
import datetime
import os
import sys
import time
from collections.abc import Iterator, Sequence
from pathlib import Path
from urllib.parse import urlsplit

import cloudpickle
import dask.dataframe as dd
import distributed
import pandas as pd
import pyarrow as pa
import pyarrow.parquet as pq

from corvane.time.date import Date

_HERE = str(Path(__file__).resolve().parent)
if _HERE not in sys.path:
    sys.path.append(_HERE)  # portfolio_file, which lives beside this file
import portfolio_file  # noqa: E402

# Workers get the pricing code by value, so that they need not have this
# folder on their path.
cloudpickle.register_pickle_by_value(portfolio_file)

SCHEDULER_SCHEMES = ("tcp", "tls", "ws", "wss")
CONNECT_TIMEOUT = "30s"


def scheduler_address(text: str) -> str:
    """``text`` if it is a Dask scheduler address such as tcp://host:8786,
    else ValueError."""
    try:
        parts = urlsplit(text)
        port = parts.port
    except ValueError as exc:
        raise ValueError(f"invalid scheduler address {text!r}: {exc}") from None
    if parts.scheme not in SCHEDULER_SCHEMES or not parts.hostname or port is None or parts.path not in ("", "/"):
        raise ValueError(f"invalid scheduler address {text!r}: expected SCHEME://HOST:PORT with SCHEME one of "
                         f"{', '.join(SCHEDULER_SCHEMES)}")
    return text


@contextlib.contextmanager
def dask_client(scheduler: str | None = None, workers: int | None = None) -> Iterator[distributed.Client]:
    """A client of the scheduler at ``scheduler``, or of a LocalCluster of
    ``workers`` single-threaded worker processes on this machine (one per
    core by default), shut down on leaving."""
    if scheduler is not None:
        with distributed.Client(scheduler_address(scheduler), timeout=CONNECT_TIMEOUT) as client:
            yield client
        return
    workers = workers or len(os.sched_getaffinity(0))
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster, timeout=CONNECT_TIMEOUT) as client:
        yield client


def price_frame(frame: dd.DataFrame, settlement: Date, yields: Sequence[float], client: distributed.Client, *,
                progress: bool = True, **conventions) -> pd.DataFrame:
    """Prices the portfolio ``frame`` partition by partition on ``client``'s
    workers (see ``portfolio_file.price_table``, which ``conventions`` go
    to), showing Dask's progress bar when ``progress``; the result has one row
    per bond in the frame's order, indexed from 0."""
    meta = portfolio_file.prices_meta(yields, "bond_id" in frame.columns)
    prices = frame.map_partitions(portfolio_file.price_table, settlement, list(yields), meta=meta, **conventions)
    prices = client.persist(prices)
    if progress:
        distributed.progress(prices)
    return client.compute(prices, sync=True).reset_index(drop=True)


def read_portfolio(path: str | os.PathLike, partitions: int | None = None) -> dd.DataFrame:
    """The portfolio file ``path`` as a Dask frame of one partition per row
    group, or of ``partitions`` partitions; PortfolioColumnsError first if
    its columns are not a portfolio's."""
    path = Path(path).resolve()  # workers may run elsewhere, in another folder
    portfolio_file.check_columns(pq.read_schema(path))
    frame = dd.read_parquet(str(path), split_row_groups=True)
    return frame if partitions is None else frame.repartition(npartitions=partitions)


def parse_date(text: str) -> Date:
    """A Date from an ISO date such as 2026-12-18."""
    day = datetime.date.fromisoformat(text)
    return Date(day.year, day.month, day.day)


def positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise ValueError(f"{value} is not positive")
    return value


def argument(convert):
    """``convert`` as an argparse type: its ValueError message is the one shown."""
    def converted(text: str):
        try:
            return convert(text)
        except ValueError as exc:
            raise argparse.ArgumentTypeError(str(exc)) from None
    converted.__name__ = convert.__name__
    return converted


def existing_file(text: str) -> Path:
    path = Path(text)
    if not path.is_file():
        raise argparse.ArgumentTypeError(f"no such file: {text!r}")
    return path


def generate_command(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(prog="price_on_dask.py generate",
                                     description="Write a made-up portfolio file.")
    parser.add_argument("output", type=Path, help="the Parquet file to write")
    parser.add_argument("--bonds", type=argument(positive), default=200_000, help="how many bonds (200,000)")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--max-coupons", type=argument(positive), default=8,
                        help="step-up rates per bond at most (8; 1 writes one coupon column)")
    parser.add_argument("--row-group-size", type=argument(positive), default=10_000,
                        help="bonds per row group, that is per partition (10,000)")
    args = parser.parse_args(argv)
    table = portfolio_file.generate_portfolio(args.bonds, seed=args.seed, max_coupons=args.max_coupons)
    portfolio_file.write_portfolio(table, args.output, row_group_size=args.row_group_size)
    print(f"wrote {args.bonds:,} bonds to {args.output} in row groups of {args.row_group_size:,}")
    return 0


def price_command(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(prog="price_on_dask.py", description=__doc__.split("\n\n")[0],
                                     epilog="Run 'price_on_dask.py generate --help' to make a file.")
    parser.add_argument("portfolio", type=existing_file, help="the Parquet portfolio file")
    parser.add_argument("--settlement", type=argument(parse_date), required=True,
                        help="settlement date, e.g. 2026-12-18")
    parser.add_argument("--yield", dest="yields", type=float, nargs="+", required=True, metavar="RATE",
                        help="one or more flat yields; one clean-price column each")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", type=argument(scheduler_address),
                       help="a running scheduler, e.g. tcp://host:8786")
    where.add_argument("--workers", type=argument(positive),
                       help="worker processes of the local cluster (one per core)")
    parser.add_argument("--partitions", type=argument(positive),
                        help="repartition into this many (default: row groups)")
    parser.add_argument("--output", type=Path, help="write the prices to this Parquet file")
    args = parser.parse_args(argv)
    if args.output is not None and args.output.resolve() == args.portfolio.resolve():
        parser.error("--output must not be the portfolio file")
    try:
        portfolio_file.price_columns(args.yields)
    except ValueError as exc:
        parser.error(f"--yield: {exc}")
    try:
        frame = read_portfolio(args.portfolio, args.partitions)
    except portfolio_file.PortfolioColumnsError as exc:
        parser.error(f"{args.portfolio}: {exc}")

    with dask_client(args.scheduler, args.workers) as client:
        workers = len(client.scheduler_info()["workers"])
        print(f"pricing {args.portfolio} in {frame.npartitions} partitions on {workers} workers "
              f"({args.scheduler or 'local cluster'})")
        start = time.perf_counter()
        try:
            prices = price_frame(frame, args.settlement, args.yields, client)
        except (ValueError, RuntimeError) as exc:  # a bond the file describes wrongly
            notes = "".join(f"\n{note}" for note in getattr(exc, "__notes__", ()))
            print(f"price_on_dask.py: error: {args.portfolio}: {exc}{notes}", file=sys.stderr)
            return 1
        elapsed = time.perf_counter() - start

    print(f"priced {len(prices):,} bonds in {elapsed:.2f} s ({len(prices) / elapsed:,.0f} bonds per second)")
    for name in portfolio_file.price_columns(args.yields):
        column = prices[name]
        print(f"  {name}: mean {column.mean():.4f}, {column.isna().sum():,} matured")
    if args.output is not None:
        portfolio_file.write_parquet(pa.Table.from_pandas(prices, preserve_index=False), args.output)
        print(f"wrote {args.output}")
    else:
        print(prices.head().to_string())
    return 0


def main(argv: Sequence[str] | None = None) -> int:
    """Runs ``generate OUTPUT [...]`` or prices ``PORTFOLIO [...]``."""
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv[:1] == ["generate"]:
        return generate_command(argv[1:])
    return price_command(argv)


if __name__ == "__main__":
    sys.exit(main())

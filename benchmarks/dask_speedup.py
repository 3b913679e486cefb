"""The speed-up of pricing a portfolio file by partitions on Dask.

Times the same generated file priced in one process (``price_table`` on the
whole table, as read from the file) and on LocalClusters of 1, 2 and 4
single-threaded worker processes, in the partitions and with the threads per
worker that ``corvane-bonds price`` gives them, and prints one table. Each figure is the
best of ``--repeat`` runs; a cluster is started and warmed up (every worker
has priced a small file once) before it is timed, so that the figures are of
pricing, not of starting processes. Every run's prices are checked equal to
the single-process ones.

    .venv/bin/python -P benchmarks/dask_speedup.py [--bonds 200000] [--workers 1 2 4] [--repeat 2]
    taskset -c 0,1 .venv/bin/python -P benchmarks/dask_speedup.py   # as on a 2-core machine
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

# OpenBLAS's idle threads spin on the other cores and disturb the timings;
# nothing here uses BLAS. Workers inherit the setting.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

sys.path.insert(0, str(Path(__file__).resolve().parent))
import report  # noqa: E402

import pyarrow.parquet as pq  # noqa: E402

from bonds_book import cli as bonds_cli  # noqa: E402
from bonds_book import portfolio as portfolio_file  # noqa: E402
from corvane.time.date import Date  # noqa: E402

SETTLEMENT = Date(2026, 12, 18)


def best_time(run, repeat: int):
    """The least wall time of ``repeat`` calls of ``run``, and its last result."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
    return best, result


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bonds", type=int, default=200_000)
    parser.add_argument("--row-group-size", type=int, default=5_000, help="bonds per row group (5,000)")
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--yield", dest="yields", type=float, nargs="+", default=[0.04])
    parser.add_argument("--repeat", type=int, default=2)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        book, warm_up = Path(folder) / "book.parquet", Path(folder) / "warm-up.parquet"
        portfolio_file.write_portfolio(
            portfolio_file.generate_portfolio(args.bonds, seed=1), book, row_group_size=args.row_group_size
        )
        portfolio_file.write_portfolio(portfolio_file.generate_portfolio(400, seed=2), warm_up, row_group_size=25)

        def single_process():
            return portfolio_file.price_table(pq.read_table(book), SETTLEMENT, args.yields)

        rows = []
        reference_time, reference = best_time(single_process, args.repeat)
        rows.append(("single process", reference_time))
        for workers in args.workers:
            with bonds_cli.dask_client(workers=workers) as client:
                client.compute(
                    bonds_cli.price_frame(bonds_cli.read_portfolio(warm_up), SETTLEMENT, args.yields), sync=True
                )

                def on_dask():
                    # Partitions and threads as corvane-bonds price makes them.
                    frame = bonds_cli.read_portfolio(book, workers=workers)
                    threads = bonds_cli.bulk_threads(workers, frame.npartitions)
                    prices = bonds_cli.price_frame(frame, SETTLEMENT, args.yields, threads=threads)
                    return client.compute(prices, sync=True).reset_index(drop=True)

                elapsed, prices = best_time(on_dask, args.repeat)
            if not prices.equals(reference):
                raise SystemExit(f"the prices of {workers} worker(s) differ from the single-process prices")
            parts = len(bonds_cli.file_parts(book, workers=workers))
            rows.append((f"Dask, {workers} worker{'s' * (workers > 1)}, {parts} partition{'s' * (parts > 1)}", elapsed))

    with report.section("dask_speedup", "Not pinned: each worker is a process of its own."):
        print(
            f"{args.bonds:,} bonds in row groups of {args.row_group_size:,}, {len(args.yields)} yield(s); "
            f"{len(os.sched_getaffinity(0))} cores available; best of {args.repeat}"
        )
        print("\n| run | time | bonds per second | speed-up |\n|---|---|---|---|")
        for name, elapsed in rows:
            print(f"| {name} | {elapsed:.2f} s | {args.bonds / elapsed:,.0f} | {reference_time / elapsed:.2f} |")
        fastest_name, fastest = min(rows[1:], key=lambda row: row[1], default=("", float("inf")))
        if fastest < reference_time:
            print(
                f"\nIn this run the fastest Dask run ({fastest_name}) took {fastest / reference_time:.2f} of "
                "the single-process time."
            )
        elif rows[1:]:
            print(
                f"\nIn this run every Dask run was slower than one process: the fastest ({fastest_name}) "
                f"took {fastest / reference_time:.2f} times the single-process time."
            )
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""A book many times larger than one Dask worker's memory, priced within it.

Writes a generated book with ``corvane-bonds generate``, prices it in one
process (``price_table`` on the whole file, its prices written to one
Parquet file) and with ``corvane-bonds price --workers W --memory-limit L
--output ...`` on a local cluster, each in a process of its own, and prints
their times and the peak memory of every process: the one process's peak is
what the book takes in memory, and each worker's must stay under its limit
(the run stops with an error if one does not, if a worker was restarted or
if the prices differ from the one process's). A process's peak is the
kernel's own high-water mark of its resident memory (VmHWM), read from
/proc while it runs, so that no short peak is missed.

    .venv/bin/python -P benchmarks/dask_memory.py [--bonds 4000000] [--workers 4] [--memory-limit 500MB]
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import report  # noqa: E402

import dask.utils  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow.parquet as pq  # noqa: E402
import psutil  # noqa: E402


BIN = Path(sys.executable).parent
SETTLEMENT = "2026-12-18"
# One process pricing the whole file, as the in-process path does: its time
# from reading the file to the prices written, as the command counts its own.
ONE_PROCESS = """
import sys, time
import pyarrow as pa, pyarrow.parquet as pq
from bonds_book.portfolio import price_table
from corvane.time.date import Date
book, output, yields = sys.argv[1], sys.argv[2], [float(y) for y in sys.argv[3:]]
start = time.perf_counter()
prices = price_table(pq.read_table(book), Date(2026, 12, 18), yields)
pq.write_table(pa.Table.from_pandas(prices, preserve_index=False), output)
print(f"priced {len(prices)} bonds in {time.perf_counter() - start:.3f} s")
"""
PRICED = re.compile(r"priced ([\d,]+) bonds in ([\d.]+) s")
PARTITIONS = re.compile(r"in (\d+) partitions on (\d+) workers")
SAMPLE = 0.02  # seconds between two looks at the processes


def high_water_mark(pid: int) -> int | None:
    """The peak resident memory of process ``pid`` so far, in bytes."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def is_worker(process: psutil.Process) -> bool:
    """A worker process of a local cluster: a multiprocessing child a nanny spawned."""
    try:
        return any("spawn_main" in part for part in process.cmdline())
    except psutil.Error:
        return False


def run_watched(command: list[str]) -> tuple[str, float, int, dict[int, int]]:
    """Runs ``command``; its output, wall time, its own peak memory and that
    of each of its worker processes by pid."""
    peaks: dict[int, int] = {}
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    done = threading.Event()
    own = [0]

    def watch() -> None:
        parent = psutil.Process(process.pid)
        while not done.is_set():
            own[0] = max(own[0], high_water_mark(process.pid) or 0)
            try:
                children = parent.children(recursive=True)
            except psutil.Error:
                children = []
            for child in children:
                if child.pid in peaks or is_worker(child):
                    peaks[child.pid] = max(peaks.get(child.pid, 0), high_water_mark(child.pid) or 0)
            time.sleep(SAMPLE)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    out, err = process.communicate()
    elapsed = time.perf_counter() - start
    done.set()
    watcher.join()
    if process.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed ({process.returncode}):\n{out}\n{err}")
    return out, elapsed, own[0], peaks


def size(n: float) -> str:
    return f"{n / 1e6:,.0f} MB" if n < 1e10 else f"{n / 1e9:,.1f} GB"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bonds", type=int, default=4_000_000)
    parser.add_argument("--row-group-size", type=int, default=10_000)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--memory-limit", default="500MB", help="of each worker (500MB)")
    parser.add_argument("--yield", dest="yields", type=float, nargs="+", default=[0.04])
    args = parser.parse_args()
    limit = dask.utils.parse_bytes(args.memory_limit)
    yields = [str(y) for y in args.yields]

    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_TMP")) as folder:
        book = Path(folder) / "book.parquet"
        free = shutil.disk_usage(folder).free
        if free < 200 * args.bonds:  # the book, the prices twice, and room to spare
            raise SystemExit(f"{folder}: {size(free)} free, too little for a book of {args.bonds:,} bonds")
        generate = [str(BIN / "corvane-bonds"), "generate", str(book), "--bonds", str(args.bonds)]
        subprocess.run([*generate, "--row-group-size", str(args.row_group_size)], check=True, capture_output=True)

        one_out, one_wall, one_peak, _ = run_watched(
            [sys.executable, "-P", "-c", ONE_PROCESS, str(book), str(Path(folder) / "one.parquet"), *yields]
        )
        one_time = float(PRICED.search(one_out).group(2))

        output = Path(folder) / "prices"
        dask_out, dask_wall, client_peak, workers = run_watched(
            [
                str(BIN / "corvane-bonds"),
                "price",
                str(book),
                "--settlement",
                SETTLEMENT,
                "--yield",
                *yields,
                "--workers",
                str(args.workers),
                "--memory-limit",
                args.memory_limit,
                "--output",
                str(output),
                "--no-progress",
            ]
        )
        dask_time = float(PRICED.search(dask_out).group(2))
        partitions = int(PARTITIONS.search(dask_out).group(1))

        expected = pq.read_table(Path(folder) / "one.parquet").to_pandas()
        got = pq.read_table(output).to_pandas().reset_index(drop=True)
        try:
            pd.testing.assert_frame_equal(got, expected, check_exact=True, check_dtype=False)
        except AssertionError as exc:
            raise SystemExit(f"the prices of the cluster differ from those of one process: {exc}") from None
        del expected, got
        part_rows = pq.ParquetFile(output / sorted(os.listdir(output))[0]).metadata.num_rows

    if len(workers) != args.workers:
        raise SystemExit(f"{len(workers)} worker processes seen, not {args.workers}: a worker was restarted")
    over = {pid: peak for pid, peak in workers.items() if peak >= limit}
    if over:
        raise SystemExit(f"workers above their limit of {size(limit)}: {', '.join(map(size, over.values()))}")

    with report.section("dask_memory", "Not pinned: each worker is a process of its own."):
        print(
            f"{args.bonds:,} bonds in row groups of {args.row_group_size:,}, {len(yields)} yield(s); "
            f"{len(os.sched_getaffinity(0))} cores available; one run each"
        )
        print(
            f"\nOne process holds {size(one_peak)} at its peak to price the book: "
            f"{one_peak / limit:.1f} times a worker's limit of {size(limit)}."
        )
        print("\n| run | time | bonds per second | peak memory |\n|---|---|---|---|")
        print(f"| one process | {one_time:.2f} s | {args.bonds / one_time:,.0f} | {size(one_peak)} |")
        print(
            f"| Dask, {args.workers} workers of {size(limit)}, {partitions} partitions of about "
            f"{part_rows:,} bonds | {dask_time:.2f} s | {args.bonds / dask_time:,.0f} | "
            f"{size(max(workers.values()))} (a worker's most) |"
        )
        print("\n| process | peak memory | of the worker's limit |\n|---|---|---|")
        for k, peak in enumerate(sorted(workers.values(), reverse=True), 1):
            print(f"| worker {k} | {size(peak)} | {peak / limit:.0%} |")
        print(f"| the command (its client, scheduler and nannies) | {size(client_peak)} | |")
        print(
            f"\nThe cluster took {dask_time / one_time:.2f} of one process's time, each worker at most "
            f"{max(workers.values()) / limit:.0%} of its limit (Dask pauses a worker at 80 %)."
        )
        print(
            f"\nWall times, processes started and stopped: one process {one_wall:.1f} s, "
            f"the command {dask_wall:.1f} s. Times are from reading the file to the prices written; "
            f"the cluster's prices are equal to the one process's."
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())

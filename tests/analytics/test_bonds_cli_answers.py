"""corvane-bonds price asking what a desk asks: a CSV book with each bond's
own calendar, convention and day counter, a price column and a zero curve
file, every answer checked against the bond's own questions on a sample of
rows; the quotes and answers the command refuses; the progress bar that
reaches stderr only on a terminal; and --version."""

from __future__ import annotations

import csv
import datetime
import importlib.metadata
import os
import pty
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

for needed in ("pyarrow", "pandas"):
    pytest.importorskip(needed, exc_type=ImportError)

import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402
import pyarrow.csv as pa_csv  # noqa: E402
import pyarrow.parquet as pq  # noqa: E402

from bonds_book import cli as bonds_cli  # noqa: E402
from bonds_book import portfolio as portfolio_file  # noqa: E402
from corvane.compounding import Compounding  # noqa: E402
from corvane.instruments.bonds.fixedratebond import FixedRateBond  # noqa: E402
from corvane.termstructures.curves import ZeroCurve  # noqa: E402
from corvane.time.businessdayconvention import BusinessDayConvention  # noqa: E402
from corvane.time.date import Date  # noqa: E402
from corvane.time.daycounter import DayCounter  # noqa: E402
from corvane.time.frequency import Frequency  # noqa: E402
from corvane.time.schedule import Schedule  # noqa: E402

SETTLEMENT = "2026-12-18"
SETTLE = Date(2026, 12, 18)
BIN = Path(sys.executable).parent
TIMEOUT = 240
BONDS = 900
CALENDARS = ["Target", "nullcalendar", "UNITEDSTATES/GOVERNMENTBOND", "", "UnitedKingdom/Exchange", "WeekendsOnly"]
CONVENTIONS = ["following", "", "Unadjusted", "modifiedpreceding"]
DAY_COUNTERS = ["actual/360", "30/360", "", "Actual/Actual (ISDA)", "actual/365 (fixed)"]
CURVE = [("2027-06-18", 0.021), ("2029-12-18", 0.027), ("2033-12-18", 0.032), ("2045-12-18", 0.036)]
EVERY_ANSWER = "clean,dirty,accrued,yield,duration,convexity,bpv,z-spread"


def environment() -> dict[str, str]:
    return {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}


def run_command(*args: str, **options) -> subprocess.CompletedProcess:
    options = {"capture_output": True, **options}
    return subprocess.run(
        [str(BIN / "corvane-bonds"), *args],
        text=True,
        timeout=TIMEOUT,
        stdin=subprocess.DEVNULL,
        env=environment(),
        cwd="/",
        **options,
    )


@pytest.fixture(scope="module")
def csv_book(tmp_path_factory) -> Path:
    """A CSV book of each bond's own conventions (empty: the book's) and a
    clean price per bond, its columns named in mixed case."""
    folder = tmp_path_factory.mktemp("csv")
    table = portfolio_file.generate_portfolio(BONDS, seed=31, max_coupons=3)
    n = len(table)
    own = {
        "Calendar": [CALENDARS[i % len(CALENDARS)] for i in range(n)],
        "Convention": [CONVENTIONS[i % len(CONVENTIONS)] for i in range(n)],
        "Day_Counter": [DAY_COUNTERS[i % len(DAY_COUNTERS)] for i in range(n)],
        "Quoted": np.round(np.random.default_rng(2).uniform(88.0, 112.0, n), 3),
    }
    for name, values in own.items():
        table = table.append_column(name, pa.array(values))
    table = table.rename_columns(["FACE_AMOUNT" if c == "face_amount" else c for c in table.column_names])
    path = folder / "book.csv"
    pa_csv.write_csv(table, path)
    (folder / "zero.csv").write_text("date,rate\n" + "".join(f"{d},{r}\n" for d, r in CURVE))
    return path


def own_bond(row: dict) -> FixedRateBond:
    """The bond of a CSV row, built from its text as a desk would, with the
    book's defaults for the empty names."""
    calendars = {
        c.casefold(): c
        for c in ("NullCalendar", "TARGET", "UnitedStates/GovernmentBond", "UnitedKingdom/Exchange", "WeekendsOnly")
    }
    conventions = {m.name.casefold(): m for m in BusinessDayConvention}
    day_counters = {d.casefold(): d for d in ("Actual/360", "30/360", "Actual/Actual (ISDA)", "Actual/365 (Fixed)")}
    calendar = calendars[row["Calendar"].casefold()] if row["Calendar"] else "TARGET"
    convention = (
        conventions[row["Convention"].casefold()] if row["Convention"] else BusinessDayConvention.ModifiedFollowing
    )
    day_counter = DayCounter(day_counters[row["Day_Counter"].casefold()] if row["Day_Counter"] else "30/360")

    def date(text: str) -> Date:
        day = datetime.date.fromisoformat(text)
        return Date(day.year, day.month, day.day)

    schedule = Schedule.generate(
        date(row["effective_date"]),
        date(row["termination_date"]),
        int(row["tenor_months"]),
        calendar,
        convention=convention,
    )
    coupons = [float(row[f"coupon_{k}"]) for k in (1, 2, 3) if row[f"coupon_{k}"] not in ("", None)]
    issue = date(row["issue_date"]) if row["issue_date"] else Date()
    return FixedRateBond(
        int(row["settlement_days"]),
        float(row["FACE_AMOUNT"]),
        schedule,
        coupons,
        day_counter,
        convention,
        float(row["redemption"]),
        issue,
    )


def csv_rows(path: Path) -> list[dict]:
    """The CSV file's rows as their text, read by the standard library."""
    with open(path, newline="") as file:
        return list(csv.DictReader(file))


def test_a_csv_book_with_its_own_conventions_and_a_curve_answers_every_question_as_each_bond(csv_book, tmp_path):
    output = tmp_path / "answers"
    done = run_command(
        "price", str(csv_book), "--settlement", SETTLEMENT, "--price-column", "quoted",
        "--curve", str(csv_book.parent / "zero.csv"), "--answers", EVERY_ANSWER,
        "--workers", "2", "--partitions", "3", "--output", str(output), "--no-progress",
    )  # fmt: skip
    assert done.returncode == 0, done.stderr
    assert "in 3 partitions on 2 workers" in done.stdout and f"priced {BONDS:,} bonds" in done.stdout
    answers = pq.read_table(output).to_pandas()
    assert list(answers.columns) == [
        "bond_id", "accrued", "clean", "dirty", "yield", "duration", "convexity", "bpv", "z_spread", "error",
    ]  # fmt: skip
    assert answers.index.tolist() == list(range(BONDS))
    rows = csv_rows(csv_book)
    curve = ZeroCurve(
        SETTLE,
        np.array([d for d, _ in CURVE], dtype="datetime64[D]"),
        [r for _, r in CURVE],
        DayCounter("Actual/365 (Fixed)"),
        Compounding.Continuous,
        Frequency.Annual,
    )
    quote = dict(day_counter=DayCounter("Actual/Actual (ISDA)"), compounding=Compounding.Compounded,
                 frequency=Frequency.Annual)  # fmt: skip
    sample = list(range(0, BONDS, 7))  # every calendar, convention and day counter, and their combinations
    checked = 0
    for i in sample:
        bond, got = own_bond(rows[i]), answers.loc[i]
        price = float(rows[i]["Quoted"])
        if not pd.isna(got["error"]):
            with pytest.raises((RuntimeError, ValueError)):
                y = bond.bond_yield(price, SETTLE, **quote)
                bond.z_spread(price, curve, SETTLE, **quote)
            continue
        y = bond.bond_yield(price, SETTLE, **quote)
        expected = {
            "accrued": bond.accrued_amount(SETTLE),
            "clean": bond.clean_price_on_curve(curve, SETTLE, **quote),
            "dirty": bond.dirty_price_on_curve(curve, SETTLE, **quote),
            "yield": y,
            "duration": bond.duration(y, SETTLE, **quote),
            "convexity": bond.convexity(y, SETTLE, **quote),
            "bpv": bond.basis_point_value(y, SETTLE, **quote),
        }
        assert {k: float(got[k]) for k in expected} == expected, i
        assert abs(got["z_spread"] - bond.z_spread(price, curve, SETTLE, **quote)) < 1e-9
        checked += 1
    assert checked > 0.9 * len(sample)
    assert len({i % 60 for i in sample}) == 60  # every combination of the cycles of names


def test_without_a_curve_the_dirty_price_and_risk_come_from_the_price_column(csv_book):
    done = run_command(
        "price", str(csv_book), "--settlement", SETTLEMENT, "--price-column", "QUOTED",
        "--answers", "Clean,Dirty,Yield,BPV", "--workers", "1", "--no-progress",
    )  # fmt: skip
    assert done.returncode == 0, done.stderr
    for line in ("  clean: mean", "  dirty: mean", "  yield: mean", "  bpv: mean"):
        assert line in done.stdout
    head = done.stdout.split("\n")
    first = next(k for k, line in enumerate(head) if line.split()[:2] == ["bond_id", "clean"])
    assert head[first].split() == ["bond_id", "clean", "dirty", "yield", "bpv", "error"]


@pytest.mark.parametrize(
    "args, message",
    [
        ([], "give --yield, --price-column or --curve"),
        (["--yield", "0.04", "--price-column", "quoted"], "--yield is not given with --price-column or --curve"),
        (["--yield", "0.04", "--answers", "clean,yield"], "--answers: the yield is an answer only from a price"),
        (["--curve", "{curve}", "--answers", "z-spread"], "--answers: the z-spread needs both a price per bond"),
        (["--yield", "0.04", "--answers", "clean,sharpe"], "unknown answer(s) 'sharpe'"),
        (["--yield", "0.04", "--answers", "clean,Clean"], "names an answer twice"),
        (["--yield", "0.04", "--accrual-day-counter", "Actual/999"], "unknown day counter 'Actual/999'; known:"),
        (["--curve", "/nonexistent/zero.csv"], "no such file"),
    ],
)
def test_quotes_and_answers_that_do_not_go_together_are_refused(csv_book, capsys, args, message):
    args = [a.format(curve=csv_book.parent / "zero.csv") for a in args]
    with pytest.raises(SystemExit) as stopped:
        bonds_cli.main(["price", str(csv_book), "--settlement", SETTLEMENT, *args])
    assert stopped.value.code == 2
    assert message in capsys.readouterr().err


def test_names_of_conventions_and_quotes_are_taken_in_any_case(csv_book):
    args = bonds_cli.parser().parse_args(
        ["price", str(csv_book), "--settlement", SETTLEMENT, "--yield", "0.04", "--calendar", "unitedstates/settlement",
         "--convention", "UNADJUSTED", "--accrual-day-counter", "actual/360", "--yield-day-counter", "30/360",
         "--compounding", "continuous", "--frequency", "SEMIANNUAL", "--curve-compounding", "simple"]
    )  # fmt: skip
    assert args.calendar == "UnitedStates/Settlement"
    assert args.convention is BusinessDayConvention.Unadjusted
    assert args.accrual_day_counter.name == "Actual/360" and args.yield_day_counter.name == "30/360"
    assert (args.compounding, args.frequency, args.curve_compounding) == (
        Compounding.Continuous,
        Frequency.Semiannual,
        Compounding.Simple,
    )


@pytest.mark.parametrize(
    "file, content, message",
    [
        ("book.csv", "bond_id,face_amount\n1,2\n", "settlement_days: missing"),
        ("book.csv", None, "face_amount: expected numbers (integer or floating point), found 'lots' at row 3"),
        ("book.csv", "", "not a readable CSV file (Empty CSV file)"),
        ("zero.csv", "date,rate\n2020-01-01,0.02\n", "--curve {curve}: dates[0] (2020-01-01) is before reference_date"),
        ("book.parquet", "not parquet", "not a readable Parquet file"),
    ],
)
def test_a_file_the_command_cannot_use_is_one_line(csv_book, tmp_path, capsys, file, content, message):
    book, curve = csv_book, csv_book.parent / "zero.csv"
    path = tmp_path / file
    if content is None:
        lines = csv_book.read_text().splitlines()
        header = lines[0].split(",")
        column = header.index('"FACE_AMOUNT"')
        cells = lines[4].split(",")
        cells[column] = "lots"
        lines[4] = ",".join(cells)
        content = "\n".join(lines) + "\n"
    path.write_text(content)
    if file == "zero.csv":
        curve = path
    else:
        book = path
    args = ["price", str(book), "--settlement", SETTLEMENT, "--price-column", "quoted", "--curve", str(curve)]
    assert bonds_cli.main([*args, "--workers", "1", "--no-progress"]) == 1
    (line,) = capsys.readouterr().err.splitlines()
    assert line.startswith("corvane-bonds: error: ") and message.format(curve=curve) in line, line


@pytest.fixture(scope="module")
def parquet_book(tmp_path_factory) -> Path:
    path = tmp_path_factory.mktemp("parquet") / "book.parquet"
    portfolio_file.write_portfolio(portfolio_file.generate_portfolio(BONDS, seed=5), path, row_group_size=300)
    return path


def test_the_progress_bar_never_reaches_a_file(parquet_book, tmp_path):
    """Run as a script or a pipeline would (stdout and stderr files, no
    --no-progress): no carriage return and no escape sequence in either.
    Dask's own bar wrote both into stdout."""
    with open(tmp_path / "out", "w+") as out, open(tmp_path / "err", "w+") as err:
        done = run_command(
            "price", str(parquet_book), "--settlement", SETTLEMENT, "--yield", "0.04", "--workers", "1",
            "--partitions", "2", capture_output=False, stdout=out, stderr=err,
        )  # fmt: skip
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    assert done.returncode == 0, stderr
    assert f"priced {BONDS:,} bonds" in stdout
    for text in (stdout, stderr):
        assert "\r" not in text and "\x1b" not in text, repr(text[:300])


def test_on_a_terminal_the_bar_goes_to_stderr_alone(csv_book):
    """stderr a terminal, stdout a pipe: the bar is drawn on the terminal,
    and stdout holds only the report."""
    controller, terminal = pty.openpty()
    try:
        done = run_command(
            "price", str(csv_book), "--settlement", SETTLEMENT, "--yield", "0.04", "--workers", "1",
            "--partitions", "2", capture_output=False, stdout=subprocess.PIPE, stderr=terminal,
        )  # fmt: skip
        os.close(terminal)
        terminal = -1
        drawn = b""
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # the terminal's other end is closed: all is read
                break
            if not chunk:
                break
            drawn += chunk
    finally:
        if terminal >= 0:
            os.close(terminal)
        os.close(controller)
    assert done.returncode == 0
    assert "\r" not in done.stdout and "\x1b" not in done.stdout and f"priced {BONDS:,} bonds" in done.stdout
    assert b"100% Completed" in drawn


def test_version_is_the_distributions():
    done = run_command("--version")
    assert done.returncode == 0
    assert done.stdout == f"corvane-bonds {importlib.metadata.version('corvane-bonds-book')}\n"

"""bonds_book.progress.bar: the ready progress= callable of the long calls.
A plain line rewritten in place on a terminal and nothing at all elsewhere,
tqdm where it is installed (told to draw nothing off a terminal), a new bar
when a call starts over, and the bar as the progress= of a bulk call."""

from __future__ import annotations

import io
import sys
import types

import numpy as np
import pytest

from bonds_book import analytics
from bonds_book import progress as bonds_progress
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter


class Terminal(io.StringIO):
    def isatty(self) -> bool:
        return True


@pytest.fixture
def no_tqdm(monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)  # import fails, as where tqdm is not installed


@pytest.fixture
def every_call_drawn(monkeypatch):
    monkeypatch.setattr(bonds_progress, "REDRAW_SECONDS", 0.0)


def test_on_a_terminal_one_line_is_rewritten_and_ended(no_tqdm, every_call_drawn):
    stream = Terminal()
    progress = bonds_progress.bar("clean prices", file=stream)
    for done in (0, 50, 100):
        progress(done, 100)
    text = stream.getvalue()
    draws = text.split("\r\x1b[2K")[1:]
    assert [d.split()[-1] for d in draws] == ["0/100", "50/100", "100/100"]
    assert all(d.startswith("clean prices: [") for d in draws)
    assert text.endswith("100/100\n") and text.count("\n") == 1


@pytest.mark.parametrize("stream", [io.StringIO(), open(__file__)], ids=["StringIO", "a file"])
def test_off_a_terminal_nothing_is_written(no_tqdm, every_call_drawn, stream):
    progress = bonds_progress.bar("x", file=stream)
    with stream:
        if isinstance(stream, io.StringIO):
            for done in (0, 5, 10):
                progress(done, 10)
            assert stream.getvalue() == ""
        else:
            progress(10, 10)  # a file open for reading: any write would fail


def test_a_call_that_starts_over_starts_a_new_line(no_tqdm, every_call_drawn):
    stream = Terminal()
    progress = bonds_progress.bar(file=stream)
    progress(3, 10)
    progress(1, 4)  # the next call, before the first reached its total
    progress(4, 4)
    lines = stream.getvalue().split("\n")
    assert lines[0].endswith("3/10") and lines[1].endswith("4/4") and lines[2] == ""


def test_tqdm_where_installed_draws_nothing_off_a_terminal(monkeypatch):
    made = []

    class FakeTqdm:
        __module__ = "tqdm.std"

        def __init__(self, **options):
            self.options, self.n, self.closed = options, 0, False
            made.append(self)

        def update(self, step):
            self.n += step

        def close(self):
            self.closed = True

    monkeypatch.setitem(sys.modules, "tqdm.auto", types.SimpleNamespace(tqdm=FakeTqdm))
    stream = io.StringIO()
    progress = bonds_progress.bar("yields", file=stream)
    for done in (0, 7, 10):
        progress(done, 10)
    progress(2, 5)
    (first, second) = made
    assert first.options == {"total": 10, "desc": "yields", "leave": True, "file": stream, "disable": None}
    assert (first.n, first.closed) == (10, True)
    assert (second.options["total"], second.n, second.closed) == (5, 2, False)


def test_use_tqdm_without_tqdm_says_what_to_install(no_tqdm):
    with pytest.raises(ImportError, match="pip install tqdm"):
        bonds_progress.bar(use_tqdm=True)


def test_the_bar_is_the_progress_of_a_bulk_call(no_tqdm, every_call_drawn):
    """A bulk call reports to the bar until its last bond, and the prices
    are those of the call without it."""
    n = 20_000
    schedules = Schedules.generate(
        np.full(n, np.datetime64("2024-03-15")), np.full(n, np.datetime64("2034-03-15")), 6, "TARGET"
    )
    bonds = FixedRateBonds(
        np.full(n, 2), np.full(n, 100.0), schedules, np.linspace(0.01, 0.05, n), DayCounter("30/360")
    )
    stream = Terminal()
    prices = analytics.clean_prices(bonds, 0.04, Date(2026, 12, 18), progress=bonds_progress.bar("clean", file=stream))
    assert prices.tobytes() == analytics.clean_prices(bonds, 0.04, Date(2026, 12, 18)).tobytes()
    assert stream.getvalue().endswith(f"{n:,}/{n:,}\n")

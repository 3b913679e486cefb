"""The broadcasting behind bonds_book.scenarios and bonds_book.frames: K
scenarios of a bulk question, asked of one reading of the book.

A quote argument that is a scalar or one value per bond is one scenario, as
the bulk call takes it; one of shape (K, 1) or (K, N) is K scenarios, row k
being scenario k's quote (one for all bonds, or one per bond). A sequence of
K curves is K scenarios too, and one curve, like one quote row, is the same
in every scenario; the counts broadcast as NumPy's do (equal, or one of them
1). Scenario k is the bulk call with its row, so its answers and failures
are that call's, bit for bit.
"""

from __future__ import annotations

import contextlib
from collections.abc import Callable, Iterator, Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from bonds_book import analytics
from bonds_book.analytics import Failures, Progress
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.termstructures.curves import YieldCurve


@contextlib.contextmanager
def one_reading(bonds: FixedRateBonds, threads: Any) -> Iterator[int]:
    """Every bulk call on `bonds` (that very object) in the block, on this
    thread or task, answers from one reading of the collection, made here
    (`TypeError` for what is no FixedRateBonds); gives the number of bonds
    read. The one place that knows how the bulk calls read a book."""
    book = analytics._book(bonds, analytics._reading_threads(threads))
    token = analytics._READ_BOOK.set((bonds, book))
    try:
        yield book.n
    finally:
        analytics._READ_BOOK.reset(token)


Row = Callable[[int], Any]


def quote_rows(values: Any, n: int, name: str) -> tuple[int, Row]:
    """The number of scenarios of a quote argument and the argument of
    scenario k. A 2-D array of numbers is converted once; anything else
    (text, objects, a masked array) goes row by row to the bulk call, which
    refuses it with its own message."""
    array = values if isinstance(values, np.ndarray) else np.asarray(values)
    if array.ndim <= 1:
        return 1, lambda k: values
    if array.ndim > 2 or array.shape[1] not in (1, n):
        raise ValueError(
            f"{name} must be a scalar, one value per bond ({n}), or one row per scenario of shape (K, 1) "
            f"or (K, {n}), not shape {array.shape}"
        )
    if array.dtype.kind in "biuf" and not isinstance(array, np.ma.MaskedArray):
        array = np.ascontiguousarray(array, dtype=np.float64)
    rows = array
    if rows.shape[1] == 1:
        return rows.shape[0], lambda k: rows[k, 0]
    return rows.shape[0], lambda k: rows[k]


def curve_rows(curves: YieldCurve | Sequence[YieldCurve]) -> tuple[int | None, Row]:
    """The scenarios of a curve argument: None for one curve (the same in
    every scenario), K for a list or tuple of K curves."""
    if isinstance(curves, (list, tuple)):
        listed = list(curves)
        return len(listed), lambda k: listed[k]
    return None, lambda k: curves


def broadcast(counts: dict[str, int | None]) -> int:
    """The number of scenarios of arguments giving these counts (None for
    an argument that is the same in every scenario)."""
    given = {name: count for name, count in counts.items() if count is not None}
    sizes = set(given.values()) - {1}
    if len(sizes) > 1:
        told = ", ".join(f"{name} {count}" for name, count in given.items())
        raise ValueError(f"the scenarios do not broadcast: {told}")
    return sizes.pop() if sizes else 1


def share(progress: Progress | None, k: int, count: int) -> Progress | None:
    """The progress of scenario k of `count` as a share of the whole: the
    bulk call's (done, total) reported as (k * total + done, count * total).
    What is not callable goes to the bulk call as it is, to be refused."""
    if progress is None or not callable(progress):
        return progress
    report = progress

    def scenario(done: int, total: int) -> object:
        return report(k * total + done, count * total)

    return scenario


def across(
    function: str,
    count: int,
    n: int,
    failures: bool,
    progress: Progress | None,
    ask: Callable[[int, Progress | None], Any],
) -> tuple[npt.NDArray[np.float64], tuple[Failures, ...]]:
    """The (count, n) answers of `ask(k, progress)` (a bulk call, which
    gives (values, Failures) when `failures`), in scenario order, and each
    scenario's failures (none kept unless `failures`). An exception leaves
    with a note naming the scenario."""
    out = np.empty((count, n), dtype=np.float64)
    kept: list[Failures] = []
    for k in range(count):
        try:
            answer = ask(k, share(progress, k, count))
        except Exception as error:
            error.add_note(f"{function}: in scenario {k}")
            raise
        if failures:
            values, found = answer
            kept.append(found)
        else:
            values = answer
        out[k] = values
    return out, tuple(kept)

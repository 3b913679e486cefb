"""A ready progress bar for the long calls, as their ``progress=`` callable.

Every bulk call of ``bonds_book.analytics`` (and ``Schedules.generate``)
takes ``progress=callable(done, total)``; ``bar()`` makes one::

    from bonds_book.progress import bar

    prices = analytics.clean_prices(bonds, 0.04, settlement, progress=bar("clean prices"))

It draws with tqdm where tqdm is installed (in a notebook, its widget), and
otherwise as one line on ``file`` (stderr by default) that it rewrites in
place. On a stream that is not a terminal it writes nothing: no carriage
returns or escape sequences end up in a log file. The same bar may be
given to several calls in turn: a call that starts again from the
beginning (a smaller ``done``, or another ``total``) starts a new bar.
"""

from __future__ import annotations

import importlib
import sys
import threading
import time
from collections.abc import Callable
from typing import IO, Any

__all__ = ["bar", "is_terminal"]

Progress = Callable[[int, int], None]
REDRAW_SECONDS = 0.1  # the plain line is redrawn at most this often, and at the end


def is_terminal(stream: Any) -> bool:
    """Whether ``stream`` is a terminal (False for anything that cannot say).

    Parameters
    ----------
    stream : object
        A stream such as ``sys.stderr``, or anything else.

    Returns
    -------
    bool
        What ``stream.isatty()`` says; False for an object without
        ``isatty``, a closed stream, or one whose ``isatty`` raises OSError.

    Examples
    --------
    >>> import io
    >>> from bonds_book.progress import is_terminal
    >>> is_terminal(io.StringIO()), is_terminal(None)
    (False, False)
    """
    try:
        return bool(stream.isatty())
    except (AttributeError, ValueError, OSError):  # closed, or no isatty
        return False


def _tqdm_class() -> Any | None:
    try:
        return importlib.import_module("tqdm.auto").tqdm
    except ImportError:
        return None


def bar(description: str = "", *, file: IO[str] | None = None, use_tqdm: bool | None = None) -> Progress:
    """A ``progress(done, total)`` callable that shows a bar titled
    ``description`` on ``file`` (None: stderr at each call), with tqdm if
    ``use_tqdm`` (None: where tqdm is installed), else as a plain line that
    is drawn only when ``file`` is a terminal.

    Parameters
    ----------
    description : str, default ""
        The bar's title; empty for none.
    file : text stream or None, default None
        Where the bar is drawn; None for ``sys.stderr`` as it is at each call.
        tqdm's notebook widget draws in the notebook instead.
    use_tqdm : bool or None, default None
        True to draw with ``tqdm.auto``, False for the plain line, None for
        tqdm where it can be imported and the plain line otherwise.

    Returns
    -------
    callable(done, total)
        The bar, to be passed as ``progress=``; it may be called from any
        thread, and starts a new bar when ``done`` goes back or ``total``
        changes. The plain line is redrawn at most every 0.1 s, and always at
        the end (``done >= total``), where the line is closed.

    Raises
    ------
    ImportError
        ``use_tqdm=True`` and tqdm cannot be imported.

    Examples
    --------
    On a stream that is not a terminal the plain bar writes nothing:

    >>> import io
    >>> from bonds_book.progress import bar
    >>> log = io.StringIO()
    >>> show = bar("clean prices", file=log, use_tqdm=False)
    >>> for done in range(0, 101, 50):
    ...     show(done, 100)
    >>> log.getvalue()
    ''
    """
    tqdm = _tqdm_class() if use_tqdm in (None, True) else None
    if use_tqdm and tqdm is None:
        raise ImportError("use_tqdm=True needs tqdm: pip install tqdm")
    if tqdm is not None:
        return _TqdmBar(tqdm, description, file)
    return _LineBar(description, file)


class _Bar:
    """What both bars share: one lock, and a new bar when a call starts over."""

    def __init__(self, description: str, file: IO[str] | None) -> None:
        self._description = description
        self._file = file
        self._lock = threading.Lock()
        self._done = -1
        self._total = -1

    def _stream(self) -> IO[str]:
        return self._file if self._file is not None else sys.stderr

    def __call__(self, done: int, total: int) -> None:
        done, total = int(done), int(total)
        with self._lock:
            if done < self._done or total != self._total:
                self._start(total)
            self._done, self._total = done, total
            self._show(done, total)

    def _start(self, total: int) -> None:
        raise NotImplementedError

    def _show(self, done: int, total: int) -> None:
        raise NotImplementedError


class _TqdmBar(_Bar):
    def __init__(self, tqdm: Any, description: str, file: IO[str] | None) -> None:
        super().__init__(description, file)
        self._tqdm = tqdm
        self._bar: Any = None

    def _start(self, total: int) -> None:
        if self._bar is not None:
            self._bar.close()
        options: dict[str, Any] = {"total": total, "desc": self._description or None, "leave": True}
        if not self._tqdm.__module__.startswith("tqdm.notebook"):
            # On a stream that is not a terminal, tqdm draws nothing.
            options.update(file=self._stream(), disable=None)
        self._bar = self._tqdm(**options)

    def _show(self, done: int, total: int) -> None:
        self._bar.update(done - self._bar.n)
        if done >= total:
            self._bar.close()


class _LineBar(_Bar):
    WIDTH = 30

    def __init__(self, description: str, file: IO[str] | None) -> None:
        super().__init__(description, file)
        self._drawn = 0.0
        self._open = False

    def _start(self, total: int) -> None:
        self._end_line()
        self._drawn = 0.0

    def _end_line(self) -> None:
        if self._open:
            self._stream().write("\n")
            self._stream().flush()
            self._open = False

    def _show(self, done: int, total: int) -> None:
        stream = self._stream()
        if not is_terminal(stream):
            return
        finished = done >= total
        now = time.monotonic()
        if not finished and now - self._drawn < REDRAW_SECONDS:
            return
        self._drawn = now
        share = 1.0 if total <= 0 else min(max(done / total, 0.0), 1.0)
        filled = int(share * self.WIDTH)
        title = f"{self._description}: " if self._description else ""
        stream.write(f"\r\x1b[2K{title}[{'#' * filled}{'.' * (self.WIDTH - filled)}] {share:4.0%} {done:,}/{total:,}")
        self._open = True
        if finished:
            self._end_line()
        else:
            stream.flush()

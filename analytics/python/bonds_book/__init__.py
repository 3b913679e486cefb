"""bonds_book: the analytics and the book tool for the FixedRateBonds
collection of corvane.portfolio.instruments.bonds.

- ``bonds_book.analytics``: bulk answers for a whole collection, one array a
  call (prices, accrued amounts, yields, cash flows, risk, prices on a curve);
- ``bonds_book.scenarios``: the same questions at K quotes or on K curves in
  one call, as (K, N) arrays;
- ``bonds_book.frames``: several answers for the whole book as one pandas
  frame, and the cash flows as a long one (``frame`` and ``cashflow_frame``
  here too; extra ``frames``);
- ``bonds_book.check``: every bad value of a portfolio's arrays, found up front;
- ``bonds_book.portfolio``: a portfolio kept as a Parquet file, priced by table
  or by Dask partition (extra ``dask``);
- ``bonds_book.cli``: the command ``corvane-bonds`` (extra ``dask``);
- ``bonds_book.plot``: a picture of a book (extra ``plot``).

A package of its own, outside corvane's namespace: it is not part of corvane
and must never collide with a module a real corvane package ships. What it
needs of corvane beyond the module's own contract is listed, and checked at
import, in ``bonds_book._requires``.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from bonds_book import _requires

if TYPE_CHECKING:
    from bonds_book.frames import cashflow_frame as cashflow_frame
    from bonds_book.frames import frame as frame

__all__ = ["cashflow_frame", "frame"]

_requires.check()


def __getattr__(name: str) -> Any:
    # Importing bonds_book imports neither the kernel nor pandas: the frame
    # functions are imported when first asked for.
    if name in __all__:
        from bonds_book import frames

        return getattr(frames, name)
    raise AttributeError(f"module 'bonds_book' has no attribute {name!r}")

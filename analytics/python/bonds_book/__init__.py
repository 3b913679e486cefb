"""bonds_book: the analytics and the book tool for the FixedRateBonds
collection of corvane.portfolio.instruments.bonds.

- ``bonds_book.analytics``: bulk answers for a whole collection, one array a
  call (prices, accrued amounts, yields, cash flows, risk, prices on a curve);
- ``bonds_book.check``: every bad value of a portfolio's arrays, found up front;
- ``bonds_book.progress``: a ready progress bar for the ``progress=`` of the
  long calls;
- ``bonds_book.conventions``: calendars, conventions and day counters by name,
  in any case;
- ``bonds_book.book_answers``: the questions a desk asks of a collection
  (prices, yield, risk, on a curve, z-spread), answered in bulk;
- ``bonds_book.portfolio``: a portfolio kept as a Parquet file, priced by table
  or by Dask partition (extra ``dask``); ``bonds_book.book_csv``: one kept as
  CSV, and a zero curve as CSV;
- ``bonds_book.cli``: the command ``corvane-bonds`` (extra ``dask``);
- ``bonds_book.plot``: a picture of a book (extra ``plot``).

A package of its own, outside corvane's namespace: it is not part of corvane
and must never collide with a module a real corvane package ships. What it
needs of corvane beyond the module's own contract is listed, and checked at
import, in ``bonds_book._requires``.
"""

from bonds_book import _requires

_requires.check()

"""The book tool's old entry point: ``corvane-bonds`` (installed with
``pip install 'corvane-bonds-book[dask]'``) is the command now.

    python -P examples/price_on_dask.py generate book.parquet --bonds 200000
    python -P examples/price_on_dask.py price book.parquet --settlement 2026-12-18 --yield 0.04
"""

import sys

from bonds_book.cli import main

if __name__ == "__main__":
    sys.exit(main())

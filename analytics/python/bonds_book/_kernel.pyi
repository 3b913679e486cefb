# The native kernel behind bonds_book.analytics; not a public interface. Every
# array argument is a C-contiguous buffer of the element type the kernel
# expects; outputs are written in place. The questions on a curve answer
# False, writing nothing, for a curve the kernel does not reproduce.
from collections.abc import Callable
from typing import Any

class Book:
    def __new__(
        cls, *items: Any, settlement_days: Any = None, issue_days: Any = None, one_pass: bool = True, threads: int = 1
    ) -> Book: ...
    @property
    def size(self) -> int: ...
    @property
    def items(self) -> tuple[Any, ...]: ...

ANSWERED: int
ASK_THE_BOND: int
BAD_SETTLEMENT: int
NOT_TRADABLE: int
EPOCH_SERIAL: int
FIRST_SERIAL: int
LAST_SERIAL: int
NATURAL_MAX: int
CONVENTIONS: int
DAY_COUNTERS: dict[str, int]
Progress = Callable[[int, int], object] | None

def thread_count(threads: int | None, /) -> int: ...
def issue_dates(
    days: Any, offsets: Any, serials: Any, refused: Any, issue: Any, late: Any, threads: int, /
) -> None: ...
def maturities(book: Book, out: Any, status: Any, threads: int, progress: Progress, /) -> None: ...
def flow_counts(book: Book, out: Any, status: Any, threads: int, progress: Progress, /) -> None: ...
def flow_columns(
    book: Book, starts: Any, status: Any, dates: Any, amounts: Any, threads: int, progress: Progress, /
) -> None: ...
def accrued(book: Book, settlement: Any, out: Any, status: Any, threads: int, progress: Progress, /) -> None: ...
def prices(
    book: Book,
    settlement: Any,
    yields: Any,
    day_counter: int,
    compounding: int,
    frequency: int,
    dirty: Any,
    accrued: Any,
    clean: Any,
    status: Any,
    threads: int,
    progress: Progress,
    /,
) -> None: ...
def yields(
    book: Book,
    settlement: Any,
    clean_prices: Any,
    day_counter: int,
    compounding: int,
    frequency: int,
    accuracy: float,
    max_iterations: int,
    out: Any,
    status: Any,
    threads: int,
    progress: Progress,
    /,
) -> None: ...
def yield_risk(
    book: Book,
    settlement: Any,
    yields: Any,
    day_counter: int,
    compounding: int,
    frequency: int,
    measure: int,
    out: Any,
    status: Any,
    threads: int,
    progress: Progress,
    /,
) -> None: ...
def curve_prices(
    book: Book,
    curve: tuple[Any, ...],
    settlement: Any,
    z_spreads: Any,
    spreaded: bool,
    compounding: int,
    frequency: int,
    dirty: int,
    out: Any,
    status: Any,
    threads: int,
    progress: Progress,
    /,
) -> bool | None: ...
def z_spreads(
    book: Book,
    curve: tuple[Any, ...],
    settlement: Any,
    clean_prices: Any,
    compounding: int,
    frequency: int,
    accuracy: float,
    max_iterations: int,
    out: Any,
    status: Any,
    threads: int,
    progress: Progress,
    /,
) -> bool | None: ...

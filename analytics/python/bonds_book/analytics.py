"""Bulk answers for a whole FixedRateBonds collection, one NumPy array per call.

Each function takes a ``FixedRateBonds`` (slices included) and answers for
every bond at once what asking each ``bonds[i]`` would answer: the same
prices, accrued amounts, cash flows, durations, convexities, basis-point
values, prices on a curve and yields bit for bit, and z-spreads within the
given accuracy. A native kernel computes them from the collection's arrays
and the schedules' dates, on ``threads`` threads without the interpreter
lock; a bond it cannot prove it answers as QuantLib does (an unusual value,
a subclassed array, a calendar not known by name) is asked the per-bond
question instead.

A bond that cannot be answered gets NaN (NaT for dates). Pass
``failures=True`` to get ``(values, Failures)`` with the position and reason
of each, or ``errors="raise"`` to raise the first one, with a note naming
the bond's position and field. Without either, no failure is made; with
``failures=True`` each one is made when it is read.

``threads`` is read as ``Schedules.generate`` reads it: None for the cores
this process may run on, otherwise any int of at least 1, of which a call
uses at most 1024 and never more than it has chunks of work. A call reads
the collection's fields once and answers for that state, also while another
thread re-initialises the collection; each bond's answer comes from one
reading of each of its values, also while another thread writes them.

The answers are typed for type checkers: ``FloatArray`` (float64) or
``DateArray`` (datetime64[D]) of one value per bond, ``Cashflows`` for the
cash flows, and with ``failures=True`` a ``WithFailures`` of those values and
their ``Failures``. Settlement dates are ``Dates`` (one ``DateLike`` or ISO
text for all bonds, or one per bond), yields and prices are ``Numbers``.

Examples
--------
The examples of the functions ask this book: a 5% annual bond from 2025 to
2030 and a 4% one that matured in 2026, both on 30/360, settled on a coupon
date of the first.

>>> import numpy as np
>>> from bonds_book import analytics as ba
>>> from corvane.cashflows.duration import Duration
>>> from corvane.compounding import Compounding
>>> from corvane.portfolio.instruments.bonds import FixedRateBonds
>>> from corvane.portfolio.time.schedules import Schedules
>>> from corvane.termstructures.curves import ZeroCurve
>>> from corvane.time.daycounter import DayCounter
>>> schedules = Schedules.generate(np.array(["2025-01-15", "2016-06-30"], dtype="datetime64[D]"),
...                                np.array(["2030-01-15", "2026-06-30"], dtype="datetime64[D]"), 12)
>>> bonds = FixedRateBonds(np.array([0, 0]), np.array([100.0, 100.0]), schedules,
...                        np.array([0.05, 0.04]), DayCounter("30/360"))
>>> settlement = np.datetime64("2027-01-15")
>>> ba.clean_prices(bonds, 0.05, settlement)
array([100.,  nan])
"""

from __future__ import annotations

import contextvars
import datetime
import functools
import gc
import operator
import re
import sys
from collections.abc import Callable, Iterator, Sequence
from typing import Any, Generic, Literal, NamedTuple, TypeAlias, TypeVar, overload

import numpy as np
import numpy.typing as npt

from bonds_book import _kernel
from corvane.cashflows.duration import Duration
from corvane.compounding import Compounding
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.termstructures.curves import DiscountCurve, YieldCurve, ZeroCurve
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency

__all__ = [
    "Cashflows",
    "DateArray",
    "DateLike",
    "Dates",
    "Failure",
    "Failures",
    "FloatArray",
    "Numbers",
    "WithFailures",
    "accrued_amounts",
    "basis_point_values",
    "bond_yields",
    "cashflows",
    "clean_prices",
    "clean_prices_on_curve",
    "convexities",
    "dirty_prices",
    "dirty_prices_on_curve",
    "durations",
    "maturity_dates",
    "z_spreads",
]

# A QuantLib serial number is a day count since 1970-01-01 plus this; the
# kernel's dates, day counters and statuses are its own.
_EPOCH_SERIAL = int(_kernel.EPOCH_SERIAL)
_FIRST_SERIAL, _LAST_SERIAL = int(_kernel.FIRST_SERIAL), int(_kernel.LAST_SERIAL)  # 1901-01-01 and 2199-12-31
_NATURAL_MAX = int(_kernel.NATURAL_MAX)
_DAY_COUNTERS: dict[str, int] = dict(_kernel.DAY_COUNTERS)
_FREQUENCY_COMPOUNDINGS = (Compounding.Compounded, Compounding.SimpleThenCompounded, Compounding.CompoundedThenSimple)
# The values of QuantLib's Frequency, which the per-bond questions take.
_FREQUENCIES = (-1, 0, 1, 2, 3, 4, 6, 12, 13, 26, 52, 365, 999)
# Statuses the kernel writes per bond.
_ANSWERED, _ASK_THE_BOND = int(_kernel.ANSWERED), int(_kernel.ASK_THE_BOND)
_BAD_SETTLEMENT, _NOT_TRADABLE = int(_kernel.BAD_SETTLEMENT), int(_kernel.NOT_TRADABLE)

# Dates as QuantLib writes them in messages ("June 1st, 2033"), and numbers.
_LONG_DATE = re.compile(
    r"\b(?:January|February|March|April|May|June|July|August|September|October|November"
    r"|December) +\d{1,2}(?:st|nd|rd|th), \d{4}"
)
_NUMBER = re.compile(r"\d+(?:\.\d+)?")

Errors = Literal["nan", "raise"]
Progress = Callable[[int, int], object]


class Failure(NamedTuple):
    """A bond that could not be answered.

    Attributes
    ----------
    position : int
        The bond's position in the collection.
    field : str
        What failed: a field of the bond (``"issue_dates[7]"``), an argument
        (``"settlement_dates[3]"``) or the question (``"clean_price"``).
    reason : str
        The exception's message, QuantLib's or the module's.
    error : BaseException
        The exception, as the bond's own question raises it.
    """

    position: int
    field: str  # what failed: a field of the bond ("issue_dates[7]") or an argument
    reason: str  # the exception's message: QuantLib's or the module's
    error: BaseException


class Failures(Sequence[Failure]):
    """The failures of one call, in position order: a sequence of
    ``Failure``, with ``positions`` as an array and counts by reason
    (``by_reason``) or by kind of reason (``by_kind``). A call keeps them as
    columns (the position and the kind of each); a Failure, its reason and
    its exception are made when it is read, and kept."""

    def __init__(self, items: Sequence[Failure] = ()) -> None:
        made = sorted(items, key=lambda f: f.position)
        self._positions = np.array([f.position for f in made], dtype=np.int64)
        self._made: dict[int, Failure] = dict(enumerate(made))
        self._make: Callable[[int], Failure] | None = None

    @classmethod
    def _columns(cls, positions: npt.NDArray[np.int64], make: Callable[[int], Failure]) -> Failures:
        """The failures at `positions` (ascending); make(k) makes the k-th."""
        failures = cls()
        failures._positions, failures._make = positions, make
        return failures

    def _at(self, k: int) -> Failure:
        failure = self._made.get(k)
        if failure is None:
            assert self._make is not None
            failure = self._made[k] = self._make(k)
        return failure

    @overload
    def __getitem__(self, index: int) -> Failure: ...
    @overload
    def __getitem__(self, index: slice) -> Sequence[Failure]: ...
    def __getitem__(self, index: int | slice) -> Failure | Sequence[Failure]:
        if isinstance(index, slice):
            return [self._at(k) for k in range(len(self))[index]]
        if not hasattr(index, "__index__"):
            raise TypeError(f"list indices must be integers or slices, not {type(index).__name__}")
        k = operator.index(index)
        if not -len(self) <= k < len(self):
            raise IndexError("list index out of range")
        return self._at(k % len(self))

    def __len__(self) -> int:
        return len(self._positions)

    def __reduce__(self) -> tuple[Any, ...]:
        # Pickled (or copied) as the failures themselves, each made now.
        return (Failures, (list(self),))

    def __iter__(self) -> Iterator[Failure]:
        return (self._at(k) for k in range(len(self)))

    @property
    def positions(self) -> npt.NDArray[np.int64]:
        """The failed positions, ascending."""
        return self._positions.copy()

    def by_reason(self) -> dict[str, int]:
        """How many bonds failed for each reason, most frequent first."""
        counts: dict[str, int] = {}
        for f in self:
            counts[f.reason] = counts.get(f.reason, 0) + 1
        return dict(sorted(counts.items(), key=lambda kv: -kv[1]))

    def by_kind(self) -> dict[str, int]:
        """How many bonds failed for each kind of reason: the reasons with
        their dates written as <date> and other numbers as <n>, most frequent
        first ("non tradable at <date> (maturity being <date>)")."""
        counts: dict[str, int] = {}
        for f in self:
            kind = _NUMBER.sub("<n>", _LONG_DATE.sub("<date>", f.reason))
            counts[kind] = counts.get(kind, 0) + 1
        return dict(sorted(counts.items(), key=lambda kv: -kv[1]))

    def __repr__(self) -> str:
        return f"<Failures: {len(self)} bonds>"

    def __str__(self) -> str:
        if not len(self):
            return "no failures"
        return "\n".join(f"{count} x {reason}" for reason, count in self.by_reason().items())


class Cashflows(NamedTuple):
    """Every bond's cash flows as flat columns, bonds in order, each bond's
    flows in payment order (coupons, then the redemption).

    Attributes
    ----------
    position : NDArray[int64]
        The bond's position in the collection, one per cash flow.
    date : NDArray[datetime64]
        The payment date, ``datetime64[D]``.
    amount : NDArray[float64]
        The amount paid, on the bond's face amount.
    """

    position: npt.NDArray[np.int64]
    date: npt.NDArray[np.datetime64]
    amount: npt.NDArray[np.float64]


# What the questions answer: one float64 or datetime64[D] per bond.
FloatArray: TypeAlias = npt.NDArray[np.float64]
DateArray: TypeAlias = npt.NDArray[np.datetime64]

# A date, as the per-bond questions take one: a Date, a datetime.date (a
# datetime counts by its date) or a numpy.datetime64 (the day it falls in).
DateLike: TypeAlias = Date | datetime.date | np.datetime64
# Settlement dates: one for all bonds (a date or its ISO text) or one per
# bond (a datetime64 array, an array of ISO text, or a sequence of dates).
Dates: TypeAlias = DateLike | str | npt.NDArray[np.datetime64] | npt.NDArray[np.str_] | Sequence[DateLike | str]
# Yields, prices and z-spreads: real numbers (bools, integers, floats), one
# for all bonds or one per bond.
_Real: TypeAlias = np.floating[Any] | np.integer[Any] | np.bool_
Numbers: TypeAlias = float | _Real | npt.NDArray[_Real] | Sequence[float | _Real]

_Values = TypeVar("_Values")


class WithFailures(NamedTuple, Generic[_Values]):
    """What a question answers with ``failures=True``: the values, as the
    call gives them without it, and the failures. A tuple, so that
    ``values, failures = ...`` unpacks it.

    Attributes
    ----------
    values
        The answers: a ``FloatArray`` or ``DateArray`` of one value per bond
        (NaN or NaT where a bond failed), or ``Cashflows`` for ``cashflows``.
    failures : Failures
        The bonds that could not be answered, in position order.
    """

    values: _Values
    failures: Failures


# ---- options -------------------------------------------------------------------


def _thread_count(threads: int | None) -> int:
    """The threads a call runs on, read as Schedules.generate reads them."""
    return int(_kernel.thread_count(threads))


def _reading_threads(threads: Any) -> int:
    """The threads on which the schedules are read: the call's own, or one
    where the argument is refused (the call refuses it at its usual place)."""
    try:
        return _thread_count(threads)
    except (TypeError, ValueError):
        return 1


def _check_errors(errors: str) -> None:
    if errors not in ("nan", "raise"):
        raise ValueError(f"errors must be 'nan' or 'raise', not {errors!r}")


def _check_progress(progress: Progress | None) -> None:
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable or None, not {type(progress).__name__}")


def _int_in_range(value: Any, low: int, high: int, name: str) -> int:
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    number = int(operator.index(value))
    if not low <= number <= high:
        raise ValueError(f"{name} must be in [{low}, {high}], not {value!r}")
    return number


class _Quote(NamedTuple):
    day_counter: DayCounter | None
    kind: int  # the kernel's day counter, or -1 when it does not know it
    compounding: int
    frequency: int


def _quote(day_counter: DayCounter | None, compounding: Any, frequency: Any) -> _Quote:
    if day_counter is not None and not isinstance(day_counter, DayCounter):
        raise TypeError(f"day_counter must be a DayCounter or None, not {type(day_counter).__name__}")
    comp = _int_in_range(compounding, int(Compounding.Simple), int(Compounding.CompoundedThenSimple), "compounding")
    if isinstance(frequency, bool) or not hasattr(frequency, "__index__"):
        raise TypeError(f"frequency must be an int, not {type(frequency).__name__}")
    freq = int(operator.index(frequency))
    if freq not in _FREQUENCIES:
        members = ", ".join(str(f) for f in _FREQUENCIES[:-1])
        raise ValueError(f"frequency must be a Frequency ({members} or {_FREQUENCIES[-1]}), not {frequency!r}")
    if comp in _FREQUENCY_COMPOUNDINGS and freq in (Frequency.NoFrequency, Frequency.Once):
        # QuantLib's refusal, as the per-bond question raises it.
        raise RuntimeError(
            f"frequency not allowed for this interest rate: {Frequency(freq).name} has no rate "
            f"for compounding {Compounding(comp).name}"
        )
    kind = -1 if day_counter is None else _DAY_COUNTERS.get(day_counter.name, -1)
    return _Quote(day_counter, kind, comp, freq)


def _accuracy(value: Any) -> float:
    """A solver's accuracy (bond_yield's and z_spread's), refused as both
    per-bond questions refuse it."""
    kind = type(value)
    if not (hasattr(kind, "__float__") or hasattr(kind, "__index__")):
        raise TypeError(f"accuracy must be a float, not {_type_name(value)}")
    number = float(value)
    if not np.isfinite(number):
        raise ValueError(f"accuracy must be finite, not {value!r}")
    if not number > 0.0:
        raise ValueError(f"accuracy must be positive, not {value!r}")
    return number


def _refuse_masked(values: Any, name: str) -> None:
    """A masked array with anything masked is refused, as Schedules.generate
    refuses it: NumPy would read the values under the mask as real ones."""
    if isinstance(values, np.ma.MaskedArray):
        masked = np.flatnonzero(np.asarray(values.mask))  # the mask, or nomask (False) where nothing is masked
        if len(masked):
            if np.ndim(values) == 0:
                raise ValueError(f"{name} is masked")
            raise ValueError(f"{name}[{int(masked[0])}] is masked: fill or drop the masked rows first")


def _type_name(value: Any) -> str:
    kind = type(value)
    return kind.__name__ if kind.__module__ == "builtins" else f"{kind.__module__}.{kind.__qualname__}"


def _real(value: Any, name: str) -> float:
    """A number of an object array, taken as the per-bond question takes it:
    anything with __float__ or __index__ but a complex number."""
    kind = type(value)
    if isinstance(value, complex) or not (hasattr(kind, "__float__") or hasattr(kind, "__index__")):
        raise TypeError(f"{name} must be a float, not {_type_name(value)}")
    return float(value)


def _per_bond(values: Any, n: int, name: str) -> npt.NDArray[np.float64]:
    # Real numbers only (bools, integers, floats), as the per-bond question
    # takes them: text, dates, durations and complex numbers are refused.
    _refuse_masked(values, name)
    array = np.asarray(values)
    if array.dtype.kind == "O":
        one = array.ndim == 0
        array = np.array(
            [_real(v, name if one else f"{name}[{k}]") for k, v in enumerate(array.ravel().tolist())], dtype=np.float64
        ).reshape(array.shape)
    elif array.dtype.kind not in "biuf":
        what = _type_name(values) if array.ndim == 0 and not isinstance(values, np.ndarray) else f"{array.dtype} array"
        raise TypeError(f"{name} must be a float or an array of floats, not {what}")
    array = np.asarray(array, dtype=np.float64)
    if array.ndim == 0:
        return array.reshape(1)
    if array.shape != (n,):
        raise ValueError(f"{name} must be a scalar or hold one value per bond ({n}), not shape {array.shape}")
    return np.ascontiguousarray(array)


# ---- settlement dates --------------------------------------------------------------


def _serial_of(value: Any) -> int | None:
    """The serial of a scalar settlement date, None for NaT or the null Date."""
    if isinstance(value, Date):
        serial = value.serial_number
        return serial if serial else None
    if isinstance(value, datetime.datetime):
        value = value.date()
    if isinstance(value, datetime.date):
        return (value - datetime.date(1970, 1, 1)).days + _EPOCH_SERIAL
    day = np.datetime64(value, "D")
    return None if np.isnat(day) else int(day.astype(np.int64)) + _EPOCH_SERIAL


def _settlement_serials(settlement_dates: Any, n: int) -> npt.NDArray[np.int64]:
    """One serial (0 for NaT) for all bonds, or one per bond."""
    _refuse_masked(settlement_dates, "settlement_dates")
    if isinstance(settlement_dates, (Date, datetime.date, np.datetime64, str)):
        serial = _serial_of(settlement_dates)
        return np.array([0 if serial is None else serial], dtype=np.int64)
    array = np.asarray(settlement_dates)
    if array.dtype == object:
        serials = np.array([_serial_of(v) or 0 for v in array.ravel()], dtype=np.int64).reshape(array.shape)
    else:
        if array.dtype.kind not in "MUS":
            raise TypeError(
                "settlement_dates must be a Date, datetime.date, numpy.datetime64 or datetime64[D] array, "
                f"not {array.dtype}"
            )
        days = array.astype("datetime64[D]")
        serials = np.where(np.isnat(days), 0, days.view(np.int64) + _EPOCH_SERIAL)
    if serials.ndim == 0:
        return serials.reshape(1)
    if serials.shape != (n,):
        raise ValueError(f"settlement_dates must be one date or one per bond ({n}), not shape {serials.shape}")
    return serials


def _kernel_serials(serials: npt.NDArray[np.int64]) -> npt.NDArray[np.int32]:
    inside = (serials >= _FIRST_SERIAL) & (serials <= _LAST_SERIAL)
    return np.ascontiguousarray(np.where(inside, serials, 0), dtype=np.int32)


def _settlement_failure(serials: npt.NDArray[np.int64], i: int) -> Failure:
    serial = int(serials[i if len(serials) > 1 else 0])
    field = f"settlement_dates[{i}]" if len(serials) > 1 else "settlement_dates"
    text = "is NaT" if serial == 0 else "is outside QuantLib's dates (1901-01-01 to 2199-12-31)"
    return Failure(i, field, f"{field} {text}", ValueError(f"{field} {text}"))


@functools.lru_cache(maxsize=1 << 16)
def _long_date(serial: int) -> str:
    """A date as QuantLib writes it in messages: "June 17th, 2024". Kept per
    serial: a book's failures name the same few settlement and maturity
    dates over and over."""
    day = np.datetime64(serial - _EPOCH_SERIAL, "D").item()
    suffix = "th" if 11 <= day.day % 100 <= 13 else {1: "st", 2: "nd", 3: "rd"}.get(day.day % 10, "th")
    return f"{day:%B} {day.day}{suffix}, {day.year}"


def _not_tradable(book: _Book, serials: npt.NDArray[np.int64], i: int, question: str) -> Failure:
    """QuantLib's refusal to price a bond at or after its redemption."""
    maturity = int(book.serials[book.offsets[i + 1] - 1])
    settlement = int(serials[i if len(serials) > 1 else 0])
    text = f"non tradable at {_long_date(settlement)} (maturity being {_long_date(maturity)})"
    return Failure(i, question, text, RuntimeError(text))


def _settlement_date(serials: npt.NDArray[np.int64], i: int) -> Date:
    day = np.datetime64(int(serials[i if len(serials) > 1 else 0]) - _EPOCH_SERIAL, "D").item()
    return Date(day.year, day.month, day.day)


# ---- the book as the kernel reads it ------------------------------------------------


def _exact(array: Any, kind: str, ndim: int, n: int) -> bool:
    """Whether `array` is read by the module straight from memory as a value
    NumPy's own conversion gives: an exact ndarray of the stored kind."""
    return type(array) is np.ndarray and array.dtype.kind == kind and array.ndim == ndim and array.shape[0] == n


_NUMPY_ISNAN = np.isnan


def _module_numpy_is_numpy() -> bool:
    """Whether the module drops NaN coupons with NumPy's own isnan, as the
    kernel does (a module whose `np` was replaced asks that one)."""
    module = sys.modules.get("corvane.portfolio.instruments.bonds")
    numpy = getattr(module, "np", None)
    return numpy is np and getattr(numpy, "isnan", None) is _NUMPY_ISNAN


class _Fields(NamedTuple):
    """A collection's fields as one call reads them: once, in one state."""

    n: int
    settlement_days: Any
    face_amounts: Any
    schedules: Any
    coupons: Any
    redemptions: Any
    issue_dates: Any
    first_bond: Any  # the first bond that builds, None when none does


# A collection re-initialised on another thread at every reading is read
# this many times before the last reading is taken as it is.
_READINGS = 64


def _fields_once(bonds: FixedRateBonds, redemptions: Any) -> _Fields:
    n = len(bonds)
    schedules, face, days = bonds.schedules, bonds.face_amounts, bonds.settlement_days
    issue, coupons = bonds.issue_dates, bonds.coupons
    first = None
    for i in range(n):
        try:
            first = bonds[i]
        except Exception:
            continue
        break
    return _Fields(n, days, face, schedules, coupons, redemptions, issue, first)


def _read_fields(bonds: FixedRateBonds) -> _Fields:
    """The fields, with the length and the first bond that builds. Every
    construction makes a new `redemptions` array: the same one before and
    after a reading means that no other thread re-initialised the collection
    in between, so the reading is of one state."""
    for _ in range(_READINGS):
        redemptions = bonds.redemptions
        fields = _fields_once(bonds, redemptions)
        if bonds.redemptions is redemptions:
            break
    return fields


class _AskedBonds:
    """The collection whose bonds a call asks what the kernel does not
    answer: one made of the fields the call read, so that an asked bond
    answers for the state the kernel read, or the caller's own (a subclass,
    or fields no collection is made of). Made at the first ask."""

    def __init__(self, bonds: FixedRateBonds, fields: _Fields) -> None:
        self._bonds, self._fields = bonds, fields
        self._made: FixedRateBonds | None = None

    def collection(self) -> FixedRateBonds:
        if self._made is None:
            self._made = self._bonds
            f, first = self._fields, self._fields.first_bond
            if type(self._bonds) is FixedRateBonds and first is not None:
                try:
                    self._made = FixedRateBonds(
                        f.settlement_days,
                        f.face_amounts,
                        f.schedules,
                        f.coupons,
                        first.accrual_day_counter,
                        first.payment_convention,
                        f.redemptions,
                        f.issue_dates,
                    )
                except Exception:  # the caller's own then: each bond says what is wrong
                    pass
        return self._made


class _Book(NamedTuple):
    arrays: Any  # the kernel's Book, which every kernel call takes
    accrual_day_counter: int
    issue: npt.NDArray[np.int64]  # each bond's issue date as a serial, 0 for none
    late_issue: npt.NDArray[np.bool_]  # an issue date at or after the schedule's last date
    n: int = 0  # the number of bonds, as the call read it
    asked: _AskedBonds | None = None
    offsets: Any = None  # the schedules' date offsets and serials, as the kernel reads them
    serials: Any = None

    def bonds(self) -> FixedRateBonds:
        """The collection whose bonds are asked."""
        assert self.asked is not None
        return self.asked.collection()

    def settles_before_issue(self, serials: npt.NDArray[np.int64]) -> npt.NDArray[np.bool_]:
        """The bonds with an issue date after their settlement date."""
        if len(serials) == 1:
            # One settlement for all: an issue date after it (and after 0, no issue date) is one pass.
            one: npt.NDArray[np.bool_] = self.issue > max(int(serials[0]), 0)
            return one
        early: npt.NDArray[np.bool_] = (self.issue > 0) & (serials < self.issue)
        return early

    def issue_refusals(self, serials: npt.NDArray[np.int64]) -> npt.NDArray[np.bool_]:
        """The bonds a question at a settlement date refuses for their issue
        date: one on or after the maturity (the bond does not build), or a
        settlement before it (a bond without an issue date settles any day).
        Only the bonds the kernel builds are read; the bond gives the reason."""
        return self.late_issue | self.settles_before_issue(serials)


def _shared_terms(first_bond: Any) -> tuple[int, int] | None:
    """The accrual day counter and payment convention, read from the first
    bond that builds; None when the kernel does not know them."""
    if first_bond is None:
        return None
    counter = first_bond.accrual_day_counter
    kind = -1 if counter is None else _DAY_COUNTERS.get(counter.name, -1)
    convention = int(first_bond.payment_convention)
    if kind < 0 or not 0 <= convention < _kernel.CONVENTIONS:
        return None
    return kind, convention


# The kinds of Schedules.date_columns' columns: offsets, serials, calendar,
# convention, tenor in months, flags.
_COLUMN_KINDS = (np.int64, np.int32, np.int8, np.int8, np.int32, np.uint8)


def _read_only(array: npt.NDArray[Any]) -> npt.NDArray[Any]:
    array.flags.writeable = False
    return array


def _asks_its_own_items(bonds: FixedRateBonds) -> bool:
    """Whether the collection's bonds are whatever its own item access makes."""
    kind = type(bonds)
    return kind is not FixedRateBonds and any(
        getattr(kind, name) is not getattr(FixedRateBonds, name) for name in ("__getitem__", "__len__")
    )


def _schedule_columns(schedules: Any, n: int, threads: int, refused: npt.NDArray[np.uint8]) -> list[Any]:
    """The schedules' date columns; for schedules of another length, no
    schedule at all and every bond refused."""
    if type(schedules) is Schedules:
        columns = schedules.date_columns(None, threads)
    else:
        # A subclass may answer item access its own way: read what it gives.
        columns = Schedules.date_columns(schedules, [schedules[i] for i in range(n)], threads)
    # The collection keeps its columns for the next call: read them, never write.
    read = [_read_only(np.frombuffer(columns[i], dtype=dtype)) for i, dtype in enumerate(_COLUMN_KINDS)]
    if len(read[2]) != n:
        refused[:] = 1
        read = [
            np.zeros(n + 1, dtype=np.int64),
            np.zeros(0, dtype=np.int32),
            np.full(n, -1, dtype=np.int8),
            np.zeros(n, dtype=np.int8),
            np.zeros(n, dtype=np.int32),
            np.full(n, 128, dtype=np.uint8),
        ]
    return read


def _floats(array: Any, n: int, refused: npt.NDArray[np.uint8]) -> npt.NDArray[np.float64]:
    if _exact(array, "f", 1, n):
        return np.ascontiguousarray(array, dtype=np.float64)
    refused[:] = 1
    return np.zeros(n, dtype=np.float64)


def _refuse_settlement_days(days: Any, n: int, refused: npt.NDArray[np.uint8]) -> None:
    if _exact(days, "i", 1, n):
        refused[(days < 0) | (days > _NATURAL_MAX)] = 1
    else:
        refused[:] = 1


def _issue_columns(
    issue: Any, n: int, offsets: Any, serials: Any, refused: npt.NDArray[np.uint8], threads: int
) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.bool_]]:
    """Each bond's issue date as a serial (0 for none), and whether it is at
    or after its maturity (the schedule's last date; a bond the kernel
    answers has two dates or more), which the bond refuses."""
    if issue is None:
        return np.zeros(n, dtype=np.int64), np.zeros(n, dtype=bool)
    if not (_exact(issue, "M", 1, n) and issue.dtype == np.dtype("datetime64[D]")):
        refused[:] = 1
        return np.zeros(n, dtype=np.int64), np.zeros(n, dtype=bool)
    # Outside QuantLib's dates: refused, no issue date (as NaT).
    issue_serials, late_issue = np.empty(n, dtype=np.int64), np.empty(n, dtype=bool)
    _kernel.issue_dates(
        np.ascontiguousarray(issue.view(np.int64)), offsets, serials, refused, issue_serials, late_issue, threads
    )
    return issue_serials, late_issue


def _coupon_rows(coupons: Any, n: int, refused: npt.NDArray[np.uint8]) -> tuple[npt.NDArray[np.float64], bool]:
    """The coupons as rows, and whether NaN entries are dropped (2-D coupons)."""
    if _exact(coupons, "f", 1, n):
        return np.ascontiguousarray(coupons, dtype=np.float64).reshape(n, 1), False
    if _exact(coupons, "f", 2, n) and coupons.shape[1] >= 1 and _module_numpy_is_numpy():
        return np.ascontiguousarray(coupons, dtype=np.float64), True
    refused[:] = 1
    return np.zeros((n, 1), dtype=np.float64), False


# A book already read, which the calls of this context answer from for that
# collection (bonds_book._scenarios asks many questions of one reading).
_READ_BOOK: contextvars.ContextVar[tuple[FixedRateBonds, _Book] | None] = contextvars.ContextVar(
    "_READ_BOOK", default=None
)


class _Reading(NamedTuple):
    """What a collection's first bulk call reads and later calls reuse: the
    kernel's Book and what it was made from."""

    key: tuple[Any, ...]  # the collection's type, its field objects and the module's NumPy: by identity
    kernel: Any  # the kernel's Book
    accrual_day_counter: int
    offsets: npt.NDArray[np.int64]
    serials: npt.NDArray[np.int32]
    # Each bond's last schedule date as the issue dates are compared with it,
    # and the offsets that make one date a bond of them.
    maturities: npt.NDArray[np.int32]
    rows: npt.NDArray[np.int64]
    held: int = 0  # the references to the redemptions array (key[5]) that this reading holds


# The reading of each collection, by id. Every construction makes a new
# redemptions array that no one else is given: a reading whose key holds the
# collection's field objects is of the collection's present state, and one
# whose redemptions array is held by nothing but itself is of a collection
# re-initialised or gone, and is dropped (at the next call, or the next run
# of the garbage collector).
_READINGS_BY_ID: dict[int, _Reading] = {}
_REDEMPTIONS = 5  # the place of the redemptions array in a reading's key


def _key(bonds: FixedRateBonds, fields: _Fields) -> tuple[Any, ...]:
    return (
        type(bonds),
        fields.settlement_days,
        fields.face_amounts,
        fields.schedules,
        fields.coupons,
        fields.redemptions,
        fields.issue_dates,
        _module_numpy_is_numpy(),
    )


def _same_key(a: tuple[Any, ...], b: tuple[Any, ...]) -> bool:
    return len(a) == len(b) and all(x is y for x, y in zip(a, b))


def _drop_released(*_: Any) -> None:
    """Drops the readings of collections that no longer hold their arrays."""
    for ident, reading in list(_READINGS_BY_ID.items()):
        if sys.getrefcount(reading.key[_REDEMPTIONS]) - 1 <= reading.held and _READINGS_BY_ID.get(ident) is reading:
            _READINGS_BY_ID.pop(ident, None)


gc.callbacks.append(lambda phase, info: _drop_released() if phase == "stop" else None)


def _viewed(array: Any, read: Any) -> bool:
    """Whether the kernel reads `array` itself (a later write to it is seen),
    not a copy."""
    return read is array or (isinstance(array, np.ndarray) and np.may_share_memory(read, array))


def _settlement_day_view(days: Any, n: int) -> npt.NDArray[np.int64] | None:
    """The settlement days as the kernel checks them at every call: the
    array itself, when it is the module's int64 array in one piece."""
    if _exact(days, "i", 1, n) and days.dtype == np.int64 and days.flags.c_contiguous:
        return days  # type: ignore[no-any-return]
    return None


def _read_book(bonds: FixedRateBonds, fields: _Fields, threads: int) -> tuple[_Reading, bool]:
    """A new reading of the collection, and whether it may be kept: not when
    the kernel would read a copy of a field (a write to the field would not
    be seen), nor when the values decided more than one call may take."""
    n = fields.n
    refused = np.zeros(n, dtype=np.uint8)
    keep = True
    if _asks_its_own_items(bonds):
        refused[:] = 1
    if type(fields.schedules) is not Schedules:
        keep = False  # a subclass may answer its item access its own way at every call
    offsets, serials, calendar, convention, tenor, flags = _schedule_columns(fields.schedules, n, threads, refused)
    face = _floats(fields.face_amounts, n, refused)
    redemption = _floats(fields.redemptions, n, refused)
    _refuse_settlement_days(fields.settlement_days, n, refused)
    days = _settlement_day_view(fields.settlement_days, n)
    issue_days = _issue_day_view(fields.issue_dates, n)
    _issue_columns(fields.issue_dates, n, offsets, serials, refused, threads)
    rates, drop_nan = _coupon_rows(fields.coupons, n, refused)
    terms = _shared_terms(fields.first_bond) if n else (1, 0)
    if terms is None:
        refused[:] = 1
        terms = (1, 0)
        keep = False  # no bond builds now: the next call looks again
    for field, read in ((fields.face_amounts, face), (fields.redemptions, redemption), (fields.coupons, rates)):
        keep = keep and _viewed(field, read)
    keep = keep and (days is not None or not _exact(fields.settlement_days, "i", 1, n))
    keep = keep and (fields.issue_dates is None or issue_days is not None)
    before = sys.getrefcount(fields.redemptions)
    kernel = _kernel.Book(
        offsets,
        serials,
        calendar,
        convention,
        tenor,
        flags,
        face,
        redemption,
        rates,
        rates.shape[1],
        drop_nan,
        refused,
        terms[1],
        terms[0],
        settlement_days=days,
        issue_days=issue_days,
        threads=threads,
    )
    reading = _Reading(_key(bonds, fields), kernel, terms[0], offsets, serials, *_last_dates(offsets, serials))
    return reading._replace(held=sys.getrefcount(fields.redemptions) - before), keep


def _last_dates(
    offsets: npt.NDArray[np.int64], serials: npt.NDArray[np.int32]
) -> tuple[npt.NDArray[np.int32], npt.NDArray[np.int64]]:
    """The date the issue check compares bond i's issue date with, the last
    of its schedule (a bond without dates has the one before), one a bond."""
    n = len(offsets) - 1
    if len(serials) == 0:
        return serials, np.arange(n + 1, dtype=np.int64)
    # Offsets run from 0 without going back: an index is at least -1, which
    # wraps to the last date.
    last = np.take(serials, offsets[1:] - 1, mode="wrap")
    return np.ascontiguousarray(last, dtype=np.int32), np.arange(n + 1, dtype=np.int64)


def _issue_day_view(issue: Any, n: int) -> npt.NDArray[np.int64] | None:
    """The issue dates as days from 1970 (NaT the least int64), the array
    itself, which the kernel checks at every call; None without issue dates
    or for ones it does not read in place."""
    if issue is None or not (_exact(issue, "M", 1, n) and issue.dtype == np.dtype("datetime64[D]")):
        return None
    if not issue.flags.c_contiguous:
        return None
    return issue.view(np.int64)  # type: ignore[no-any-return]


def _book(bonds: FixedRateBonds, threads: int = 1) -> _Book:
    """The book as the kernel reads it, from one reading of the collection's
    fields; the call answers for that state. The kernel's Book is made at a
    collection's first call and kept for the next ones while the collection
    holds the same field objects."""
    read = _READ_BOOK.get()
    if read is not None and read[0] is bonds:
        return read[1]
    if not isinstance(bonds, FixedRateBonds):
        raise TypeError(f"bonds must be a FixedRateBonds, not {type(bonds).__name__}")
    fields = _read_fields(bonds)
    _drop_released()
    reading = _READINGS_BY_ID.get(id(bonds))
    if reading is None or not _same_key(reading.key, _key(bonds, fields)):
        reading, keep = _read_book(bonds, fields, threads)
        if keep:
            _READINGS_BY_ID[id(bonds)] = reading
        else:
            _READINGS_BY_ID.pop(id(bonds), None)
    n = fields.n
    if fields.issue_dates is None:
        issue_serials, late_issue = np.zeros(n, dtype=np.int64), np.zeros(n, dtype=bool)
    else:
        scratch = np.zeros(n, dtype=np.uint8)
        issue_serials, late_issue = _issue_columns(
            fields.issue_dates, n, reading.rows, reading.maturities, scratch, threads
        )
    return _Book(
        reading.kernel,
        reading.accrual_day_counter,
        issue_serials,
        late_issue,
        n,
        _AskedBonds(bonds, fields),
        reading.offsets,
        reading.serials,
    )


def _kernel_book(bonds: FixedRateBonds, threads: int = 1) -> Any:
    """The collection's kernel Book alone, for callers that pass it to the
    kernel themselves."""
    return _book(bonds, threads).arrays


# ---- asking each bond what the kernel does not answer ----------------------------------

_BUILD_NOTE = "while building bond "


def _field_of(error: BaseException, question: str) -> str:
    """The bond's field named by the module's note, else the question."""
    for note in getattr(error, "__notes__", ()):
        if note.startswith(_BUILD_NOTE) and " from " in note:
            return str(note.split(" from ", 1)[1])
    return question


# Why a bond failed, as a call keeps it until the failure is read: asked
# (the bond raised), or refused without asking it.
_ASKED, _SETTLEMENT, _NOT_FINITE, _LATE_ISSUE, _BEFORE_ISSUE, _MATURED, _NAN_ANSWER = range(1, 8)


class _Context(NamedTuple):
    """What the text of a failure found without asking the bond is made of."""

    question: str
    book: _Book
    serials: npt.NDArray[np.int64] | None
    argument: _Argument | None


class _Answers:
    """The failures of one call as columns: a code per bond (0: none) and
    the exceptions of the bonds that raised, kept only when the caller wants
    the failures. With errors="raise" the first failure is raised."""

    def __init__(self, function: str, errors: str, n: int, keep: bool) -> None:
        self.function = function
        self.errors = errors
        self.keep = keep
        self.codes = np.zeros(n, dtype=np.uint8)
        self.asked: dict[int, tuple[str, BaseException]] = {}
        self.context: _Context | None = None

    def raise_failure(self, failure: Failure) -> None:
        error = failure.error
        error.add_note(f"{self.function}: bond {failure.position} failed at {failure.field}")
        raise error

    def flag(self, i: int, code: int) -> None:
        """Bond i failed for a reason found without asking it."""
        self.codes[i] = code
        if self.errors == "raise":
            self.raise_failure(self.failure(i, code))

    def ask(self, bonds: FixedRateBonds, i: int, question: str, call: Callable[[Any], Any]) -> Any:
        """`call(bonds[i])`, or None after recording the failure."""
        try:
            return call(bonds[i])
        except Exception as error:  # every failure of one bond is that bond's answer
            if self.errors == "raise":
                self.raise_failure(Failure(i, _field_of(error, question), str(error), error))
            self.codes[i] = _ASKED
            if self.keep:
                self.asked[i] = (question, error)
            return None

    def positions(self) -> npt.NDArray[np.intp]:
        return np.flatnonzero(self.codes)

    def failure(self, i: int, code: int) -> Failure:
        """The failure of bond i, made from what the call kept."""
        if code == _ASKED:
            question, error = self.asked[i]
            return Failure(i, _field_of(error, question), str(error), error)
        assert self.context is not None
        question, book, serials, argument = self.context
        if code == _NAN_ANSWER:
            return Failure(i, question, _NAN_REASON, ValueError(_NAN_REASON))
        if code == _LATE_ISSUE:
            maturity = int(book.serials[book.offsets[i + 1] - 1])
            text = (
                f"FixedRateBond.issue_date {_iso(int(book.issue[i]))} is not before the maturity date {_iso(maturity)}"
            )
            return Failure(i, f"issue_dates[{i}]", text, ValueError(text))
        if code == _NOT_FINITE:
            assert argument is not None
            value = float(argument.values[i if len(argument.values) > 1 else 0])
            text = f"{argument.name} must be finite, not {value!r}"
            return Failure(i, question, text, ValueError(text))
        assert serials is not None
        if code == _SETTLEMENT:
            return _settlement_failure(serials, i)
        if code == _BEFORE_ISSUE:
            return _before_issue(book, serials, i, question)
        return _not_tradable(book, serials, i, question)

    def failures(self) -> Failures:
        positions = np.flatnonzero(self.codes).astype(np.int64)
        codes = self.codes[positions]
        return Failures._columns(positions, lambda k: self.failure(int(positions[k]), int(codes[k])))


def _finish(answers: _Answers, result: Any, failures: bool) -> Any:
    return WithFailures(result, answers.failures()) if failures else result


_NAN_REASON = "the answer is NaN: a value of the bond or of the question is NaN or infinite"


class _Argument(NamedTuple):
    """A number argument of the per-bond question, one for all bonds or one
    per bond, which the question refuses first when it is not finite."""

    name: str  # the per-bond question's name for it ("yield_rate")
    values: npt.NDArray[np.float64]


def _iso(serial: int) -> str:
    return str(np.datetime64(serial - _EPOCH_SERIAL, "D"))


def _before_issue(book: _Book, serials: npt.NDArray[np.int64], i: int, question: str) -> Failure:
    """The bond's refusal of a settlement before its issue date."""
    settlement = int(serials[i if len(serials) > 1 else 0])
    text = f"settlement_date {_iso(settlement)} is before the bond's issue date {_iso(int(book.issue[i]))}"
    return Failure(i, question, text, ValueError(text))


def _resolve(
    answers: _Answers,
    status: npt.NDArray[np.uint8],
    ask: Callable[[int], None],
    book: _Book,
    question: str,
    serials: npt.NDArray[np.int64] | None = None,
    out: npt.NDArray[np.float64] | None = None,
    argument: _Argument | None = None,
) -> None:
    """Settles, in position order, every bond the kernel did not answer, and
    reports an answer that is NaN (which the per-bond question gives without
    a word, for a NaN or infinite value) as a failure, so that a NaN always
    has its reason.

    A bond the kernel built is refused as the per-bond question refuses it,
    in the question's order: a number argument that is not finite, an issue
    date at or after the maturity, a settlement before the issue date, then
    QuantLib's refusal of a matured bond. A bond the kernel left alone is
    asked, and says it all itself."""
    n = len(status)
    codes = answers.codes
    built = (status == _ANSWERED) | (status == _NOT_TRADABLE)

    def mark(rows: npt.NDArray[np.bool_], code: int) -> None:
        codes[rows & (codes == 0)] = code

    if serials is not None:
        mark(status == _BAD_SETTLEMENT, _SETTLEMENT)
    if argument is not None:
        mark(built & np.broadcast_to(~np.isfinite(argument.values), (n,)), _NOT_FINITE)
    mark(built & book.late_issue, _LATE_ISSUE)
    if serials is not None:
        mark(built & book.settles_before_issue(serials), _BEFORE_ISSUE)
        mark(status == _NOT_TRADABLE, _MATURED)
    if out is not None:
        out[(codes >= _NOT_FINITE) & (codes <= _BEFORE_ISSUE)] = np.nan
        mark((status == _ANSWERED) & np.isnan(out), _NAN_ANSWER)
    answers.context = _Context(question, book, serials, argument)
    refused = np.flatnonzero(codes)
    first = int(refused[0]) if len(refused) else n
    asks = np.flatnonzero((codes == 0) & (status != _ANSWERED))
    if answers.errors == "raise":
        asks = asks[asks < first]  # the first failure in position order is raised
    for i in asks.tolist():
        ask(i)
        if out is not None and codes[i] == 0 and np.isnan(out[i]):
            answers.flag(i, _NAN_ANSWER)
    if answers.errors == "raise" and first < n:
        answers.raise_failure(answers.failure(first, int(codes[first])))


# ---- the questions ---------------------------------------------------------------------


@overload
def maturity_dates(
    bonds: FixedRateBonds,
    *,
    errors: Errors = "nan",
    failures: Literal[False] = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> DateArray: ...
@overload
def maturity_dates(
    bonds: FixedRateBonds,
    *,
    errors: Errors = "nan",
    failures: Literal[True],
    threads: int | None = None,
    progress: Progress | None = None,
) -> WithFailures[DateArray]: ...
@overload
def maturity_dates(
    bonds: FixedRateBonds,
    *,
    errors: Errors = "nan",
    failures: bool,
    threads: int | None = None,
    progress: Progress | None = None,
) -> DateArray | WithFailures[DateArray]: ...
def maturity_dates(
    bonds: FixedRateBonds,
    *,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> Any:
    """The date of each bond's last payment: its schedule's last date, as
    ``bonds[i].maturity_date`` gives it.

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection, or a slice of it.
    errors : {"nan", "raise"}, default "nan"
        ``"nan"`` answers NaT for a bond that cannot be answered;
        ``"raise"`` raises the first such failure in position order, with a
        note naming the bond's position and field.
    failures : bool, default False
        True to return the failures with the values, as a ``WithFailures``.
    threads : int or None, default None
        The threads to run on: None for the cores this process may run on,
        otherwise any int of at least 1. The answers are the same on any number.
    progress : callable(done, total) or None, default None
        Called from the calling thread about every 20 ms and at the end; an
        exception it raises stops the call.

    Returns
    -------
    DateArray or WithFailures[DateArray]
        The maturity of each bond, ``datetime64[D]``, NaT for a bond that
        cannot be answered.
        With ``failures=True``, a ``WithFailures`` named tuple of these
        ``values`` and the ``failures`` (a ``Failures``, in position order,
        each with the bond's position, field, reason and exception); it
        unpacks as ``values, failures = ...``.

    Raises
    ------
    TypeError
        ``bonds`` is not a FixedRateBonds, ``progress`` is not callable.
    ValueError
        ``errors`` other than "nan" or "raise", ``threads`` below 1.
    Exception
        With ``errors="raise"``, the first bond's failure, as the bond's own
        question raises it.

    Examples
    --------
    >>> ba.maturity_dates(bonds)
    array(['2030-01-15', '2026-06-30'], dtype='datetime64[D]')
    """
    _check_errors(errors)
    _check_progress(progress)
    book = _book(bonds, _reading_threads(threads))
    n = book.n
    serial = np.zeros(n, dtype=np.int32)
    status = np.zeros(n, dtype=np.uint8)
    _kernel.maturities(book.arrays, serial, status, _thread_count(threads), progress)
    days = serial.astype(np.int64) - _EPOCH_SERIAL
    days[status != _ANSWERED] = np.iinfo(np.int64).min
    result = days.view("datetime64[D]")
    answers = _Answers("maturity_dates", errors, n, failures)

    def ask(i: int) -> None:
        date = answers.ask(book.bonds(), i, "maturity_date", lambda b: b.maturity_date)
        if date is not None:
            result[i] = np.datetime64(date.serial_number - _EPOCH_SERIAL, "D")

    _resolve(answers, status, ask, book, "maturity_date")
    result[answers.positions()] = np.datetime64("NaT", "D")
    return _finish(answers, result, failures)


@overload
def accrued_amounts(
    bonds: FixedRateBonds,
    settlement_dates: Dates,
    *,
    errors: Errors = "nan",
    failures: Literal[False] = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray: ...
@overload
def accrued_amounts(
    bonds: FixedRateBonds,
    settlement_dates: Dates,
    *,
    errors: Errors = "nan",
    failures: Literal[True],
    threads: int | None = None,
    progress: Progress | None = None,
) -> WithFailures[FloatArray]: ...
@overload
def accrued_amounts(
    bonds: FixedRateBonds,
    settlement_dates: Dates,
    *,
    errors: Errors = "nan",
    failures: bool,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray | WithFailures[FloatArray]: ...
def accrued_amounts(
    bonds: FixedRateBonds,
    settlement_dates: Dates,
    *,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> Any:
    """The interest accrued at each settlement date, per 100 of face amount,
    as ``bonds[i].accrued_amount(settlement_date)`` gives it.

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection, or a slice of it.
    settlement_dates : Dates
        One settlement date for all bonds (a ``Date``, ``datetime.date``,
        ``numpy.datetime64`` or ISO text such as ``"2027-01-15"``) or one per
        bond (a ``datetime64`` array or a sequence of dates); NaT fails the
        bonds it is given for.
    errors : {"nan", "raise"}, default "nan"
        ``"nan"`` answers NaN for a bond that cannot be answered;
        ``"raise"`` raises the first such failure in position order, with a
        note naming the bond's position and field.
    failures : bool, default False
        True to return the failures with the values, as a ``WithFailures``.
    threads : int or None, default None
        The threads to run on: None for the cores this process may run on,
        otherwise any int of at least 1. The answers are the same on any number.
    progress : callable(done, total) or None, default None
        Called from the calling thread about every 20 ms and at the end; an
        exception it raises stops the call.

    Returns
    -------
    FloatArray or WithFailures[FloatArray]
        The accrued amount of each bond per 100 of face amount, float64, NaN
        for a bond that cannot be answered (a bond settled after its
        maturity has accrued nothing).
        With ``failures=True``, a ``WithFailures`` named tuple of these
        ``values`` and the ``failures`` (a ``Failures``, in position order,
        each with the bond's position, field, reason and exception); it
        unpacks as ``values, failures = ...``.

    Raises
    ------
    TypeError
        ``bonds`` is not a FixedRateBonds, ``progress`` is not callable, or
        an argument is of a kind the call does not take (a number for a
        settlement date).
    ValueError
        An array that holds neither one value nor one per bond, or a masked
        row, ``errors`` other than "nan" or "raise", ``threads`` below 1.
    Exception
        With ``errors="raise"``, the first bond's failure, as the bond's own
        question raises it.

    Examples
    --------
    Half a year into a 5% coupon on 30/360:

    >>> ba.accrued_amounts(bonds, np.datetime64("2027-07-15"))
    array([2.5, 0. ])
    """
    _check_errors(errors)
    _check_progress(progress)
    book = _book(bonds, _reading_threads(threads))
    n = book.n
    serials = _settlement_serials(settlement_dates, n)
    out = np.empty(n, dtype=np.float64)
    status = np.zeros(n, dtype=np.uint8)
    _kernel.accrued(book.arrays, _kernel_serials(serials), out, status, _thread_count(threads), progress)
    answers = _Answers("accrued_amounts", errors, n, failures)

    def ask(i: int) -> None:
        value = answers.ask(book.bonds(), i, "accrued_amount", lambda b: b.accrued_amount(_settlement_date(serials, i)))
        if value is not None:
            out[i] = value

    out[status != _ANSWERED] = np.nan
    _resolve(answers, status, ask, book, "accrued_amount", serials, out)
    return _finish(answers, out, failures)


def _nth(values: Any, i: int) -> float:
    """The i-th of numbers given once for all bonds or one per bond."""
    return float(values[i if len(values) > 1 else 0])


def _at_a_quote(
    bonds: FixedRateBonds, quote: Any, values: Any, values_name: str, settlement_dates: Any, threads: Any
) -> tuple[_Book, Any, npt.NDArray[np.int64], int]:
    """The book, the per-bond numbers, the settlement serials and the
    kernel's day counter (-1 where the kernel does not know it) of a
    question at a yield quote."""
    book = _book(bonds, _reading_threads(threads))
    n = book.n
    per_bond = _per_bond(values, n, values_name)
    serials = _settlement_serials(settlement_dates, n)
    kind = book.accrual_day_counter if quote.day_counter is None else quote.kind
    return book, per_bond, serials, kind


def _one_per_bond(
    n: int, kind: int, run: Callable[[npt.NDArray[np.float64], npt.NDArray[np.uint8]], None]
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.uint8]]:
    """The answers and statuses of a question of one number per bond at a
    yield quote: `run(out, status)` asks the kernel, which leaves every bond
    to itself at a day counter it does not know (`kind` -1)."""
    out = np.empty(n, dtype=np.float64)
    status = np.zeros(n, dtype=np.uint8)
    if kind < 0:
        status[:] = _ASK_THE_BOND
        out[:] = np.nan
    else:
        run(out, status)
    return out, status


def _asker(
    answers: _Answers,
    book: _Book,
    question: str,
    values: Any,
    out: npt.NDArray[np.float64],
    call: Callable[[Any, float, int], Any],
) -> Callable[[int], None]:
    """Asks bond i `call(bond, value, i)` with its number, into out[i]."""

    def ask(i: int) -> None:
        value = _nth(values, i)
        answer = answers.ask(book.bonds(), i, question, lambda b: call(b, value, i))
        if answer is not None:
            out[i] = answer

    return ask


def _prices(
    function: str,
    pick: int,
    bonds: FixedRateBonds,
    yields: Any,
    settlement_dates: Any,
    day_counter: DayCounter | None,
    compounding: Any,
    frequency: Any,
    errors: str,
    failures: bool,
    threads: int | None,
    progress: Progress | None,
) -> Any:
    _check_errors(errors)
    _check_progress(progress)
    quote = _quote(day_counter, compounding, frequency)
    book, rates, serials, kind = _at_a_quote(bonds, quote, yields, "yields", settlement_dates, threads)
    n = book.n
    dirty, accrued, clean = (np.empty(n, dtype=np.float64) for _ in range(3))
    status = np.zeros(n, dtype=np.uint8)
    if kind < 0:
        status[:] = _ASK_THE_BOND
        clean[:] = dirty[:] = np.nan
    else:
        _kernel.prices(
            book.arrays,
            _kernel_serials(serials),
            rates,
            kind,
            quote.compounding,
            quote.frequency,
            dirty,
            accrued,
            clean,
            status,
            _thread_count(threads),
            progress,
        )
    out = clean if pick == 0 else dirty
    answers = _Answers(function, errors, n, failures)
    question = "clean_price" if pick == 0 else "dirty_price"
    ask = _asker(
        answers,
        book,
        question,
        rates,
        out,
        lambda b, rate, i: getattr(b, question)(
            rate,
            _settlement_date(serials, i),
            day_counter=day_counter,
            compounding=quote.compounding,
            frequency=quote.frequency,
        ),
    )
    _resolve(answers, status, ask, book, question, serials, out, _Argument("yield_rate", rates))
    return _finish(answers, out, failures)


@overload
def clean_prices(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: Literal[False] = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray: ...
@overload
def clean_prices(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: Literal[True],
    threads: int | None = None,
    progress: Progress | None = None,
) -> WithFailures[FloatArray]: ...
@overload
def clean_prices(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray | WithFailures[FloatArray]: ...
def clean_prices(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> Any:
    """Each bond's clean price per 100 of face amount at its yield, as
    ``bonds[i].clean_price(yield, settlement_date, ...)`` gives it, bit for bit.

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection, or a slice of it.
    yields : Numbers
        The yield of each bond as a rate (0.04 for 4%): one for all bonds or
        one per bond (floats, ints or bools, or an array or sequence of
        them).
    settlement_dates : Dates
        One settlement date for all bonds (a ``Date``, ``datetime.date``,
        ``numpy.datetime64`` or ISO text such as ``"2027-01-15"``) or one per
        bond (a ``datetime64`` array or a sequence of dates); NaT fails the
        bonds it is given for.
    day_counter : DayCounter or None, default None
        The day counter of the yield; None for each bond's accrual day counter.
    compounding : Compounding or int, default Compounding.Compounded
        How the yield compounds.
    frequency : Frequency or int, default Frequency.Annual
        How often the yield compounds.
    errors : {"nan", "raise"}, default "nan"
        ``"nan"`` answers NaN for a bond that cannot be answered;
        ``"raise"`` raises the first such failure in position order, with a
        note naming the bond's position and field.
    failures : bool, default False
        True to return the failures with the values, as a ``WithFailures``.
    threads : int or None, default None
        The threads to run on: None for the cores this process may run on,
        otherwise any int of at least 1. The answers are the same on any number.
    progress : callable(done, total) or None, default None
        Called from the calling thread about every 20 ms and at the end; an
        exception it raises stops the call.

    Returns
    -------
    FloatArray or WithFailures[FloatArray]
        The clean price of each bond per 100 of face amount, float64, NaN for
        a bond that cannot be answered (one that has matured by its settlement
        date, one settled before its issue date, a yield that is not finite).
        With ``failures=True``, a ``WithFailures`` named tuple of these
        ``values`` and the ``failures`` (a ``Failures``, in position order,
        each with the bond's position, field, reason and exception); it
        unpacks as ``values, failures = ...``.

    Raises
    ------
    TypeError
        ``bonds`` is not a FixedRateBonds, ``progress`` is not callable, or
        an argument is of a kind the call does not take (text, a date or a
        complex number for ``yields``; a number for a settlement date).
    ValueError
        An array that holds neither one value nor one per bond, or a masked
        row, ``errors`` other than "nan" or "raise", ``threads`` below 1, a
        ``compounding`` or ``frequency`` QuantLib does not have.
    RuntimeError
        A compounding that needs a frequency, with ``frequency`` NoFrequency
        or Once.
    Exception
        With ``errors="raise"``, the first bond's failure, as the bond's own
        question raises it.

    Examples
    --------
    The first bond has three annual flows left on the settlement date:

    >>> ba.clean_prices(bonds, 0.04, settlement)
    array([102.77509103,          nan])
    >>> round(5 / 1.04 + 5 / 1.04**2 + 105 / 1.04**3, 8)
    102.77509103

    The second has matured: with ``failures=True`` the call says why.

    >>> values, failures = ba.clean_prices(bonds, 0.04, settlement, failures=True)
    >>> failures.positions
    array([1])
    >>> failures[0].reason
    'non tradable at January 15th, 2027 (maturity being June 30th, 2026)'

    ``errors="raise"`` raises that failure instead, with a note naming it:

    >>> ba.clean_prices(bonds, 0.04, settlement, errors="raise")
    Traceback (most recent call last):
    ...
    RuntimeError: non tradable at January 15th, 2027 (maturity being June 30th, 2026)
    clean_prices: bond 1 failed at clean_price
    """
    return _prices(
        "clean_prices",
        0,
        bonds,
        yields,
        settlement_dates,
        day_counter,
        compounding,
        frequency,
        errors,
        failures,
        threads,
        progress,
    )


@overload
def dirty_prices(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: Literal[False] = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray: ...
@overload
def dirty_prices(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: Literal[True],
    threads: int | None = None,
    progress: Progress | None = None,
) -> WithFailures[FloatArray]: ...
@overload
def dirty_prices(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray | WithFailures[FloatArray]: ...
def dirty_prices(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> Any:
    """Each bond's dirty price (clean price plus accrued amount) per 100 of
    face amount at its yield, as ``bonds[i].dirty_price(...)`` gives it.

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection, or a slice of it.
    yields : Numbers
        The yield of each bond as a rate (0.04 for 4%): one for all bonds or
        one per bond (floats, ints or bools, or an array or sequence of
        them).
    settlement_dates : Dates
        One settlement date for all bonds (a ``Date``, ``datetime.date``,
        ``numpy.datetime64`` or ISO text such as ``"2027-01-15"``) or one per
        bond (a ``datetime64`` array or a sequence of dates); NaT fails the
        bonds it is given for.
    day_counter : DayCounter or None, default None
        The day counter of the yield; None for each bond's accrual day counter.
    compounding : Compounding or int, default Compounding.Compounded
        How the yield compounds.
    frequency : Frequency or int, default Frequency.Annual
        How often the yield compounds.
    errors : {"nan", "raise"}, default "nan"
        ``"nan"`` answers NaN for a bond that cannot be answered;
        ``"raise"`` raises the first such failure in position order, with a
        note naming the bond's position and field.
    failures : bool, default False
        True to return the failures with the values, as a ``WithFailures``.
    threads : int or None, default None
        The threads to run on: None for the cores this process may run on,
        otherwise any int of at least 1. The answers are the same on any number.
    progress : callable(done, total) or None, default None
        Called from the calling thread about every 20 ms and at the end; an
        exception it raises stops the call.

    Returns
    -------
    FloatArray or WithFailures[FloatArray]
        The dirty price of each bond per 100 of face amount, float64, NaN for
        a bond that cannot be answered.
        With ``failures=True``, a ``WithFailures`` named tuple of these
        ``values`` and the ``failures`` (a ``Failures``, in position order,
        each with the bond's position, field, reason and exception); it
        unpacks as ``values, failures = ...``.

    Raises
    ------
    TypeError
        ``bonds`` is not a FixedRateBonds, ``progress`` is not callable, or
        an argument is of a kind the call does not take (text, a date or a
        complex number for ``yields``; a number for a settlement date).
    ValueError
        An array that holds neither one value nor one per bond, or a masked
        row, ``errors`` other than "nan" or "raise", ``threads`` below 1, a
        ``compounding`` or ``frequency`` QuantLib does not have.
    RuntimeError
        A compounding that needs a frequency, with ``frequency`` NoFrequency
        or Once.
    Exception
        With ``errors="raise"``, the first bond's failure, as the bond's own
        question raises it.

    Examples
    --------
    >>> settled = np.datetime64("2027-07-15")
    >>> ba.dirty_prices(bonds, 0.04, settled) - ba.clean_prices(bonds, 0.04, settled)
    array([2.5, nan])
    """
    return _prices(
        "dirty_prices",
        1,
        bonds,
        yields,
        settlement_dates,
        day_counter,
        compounding,
        frequency,
        errors,
        failures,
        threads,
        progress,
    )


@overload
def bond_yields(
    bonds: FixedRateBonds,
    clean_prices: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    accuracy: float = 1e-10,
    max_iterations: int = 100,
    errors: Errors = "nan",
    failures: Literal[False] = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray: ...
@overload
def bond_yields(
    bonds: FixedRateBonds,
    clean_prices: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    accuracy: float = 1e-10,
    max_iterations: int = 100,
    errors: Errors = "nan",
    failures: Literal[True],
    threads: int | None = None,
    progress: Progress | None = None,
) -> WithFailures[FloatArray]: ...
@overload
def bond_yields(
    bonds: FixedRateBonds,
    clean_prices: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    accuracy: float = 1e-10,
    max_iterations: int = 100,
    errors: Errors = "nan",
    failures: bool,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray | WithFailures[FloatArray]: ...
def bond_yields(
    bonds: FixedRateBonds,
    clean_prices: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    accuracy: float = 1e-10,
    max_iterations: int = 100,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> Any:
    """The yield at which each bond's clean price is the given one, as
    ``bonds[i].bond_yield(...)`` finds it (QuantLib's solver, within
    ``accuracy`` in at most ``max_iterations`` evaluations), bit for bit.

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection, or a slice of it.
    clean_prices : Numbers
        The clean price of each bond per 100 of face amount: one for all
        bonds or one per bond (floats, ints or bools, or an array or
        sequence of them).
    settlement_dates : Dates
        One settlement date for all bonds (a ``Date``, ``datetime.date``,
        ``numpy.datetime64`` or ISO text such as ``"2027-01-15"``) or one per
        bond (a ``datetime64`` array or a sequence of dates); NaT fails the
        bonds it is given for.
    day_counter : DayCounter or None, default None
        The day counter of the yield; None for each bond's accrual day counter.
    compounding : Compounding or int, default Compounding.Compounded
        How the yield compounds.
    frequency : Frequency or int, default Frequency.Annual
        How often the yield compounds.
    accuracy : float, default 1e-10
        The solver's accuracy, finite and above zero.
    max_iterations : int, default 100
        The most evaluations the solver makes for a bond (1 to 1000000); a
        bond whose solver gives up fails with the bond's message.
    errors : {"nan", "raise"}, default "nan"
        ``"nan"`` answers NaN for a bond that cannot be answered;
        ``"raise"`` raises the first such failure in position order, with a
        note naming the bond's position and field.
    failures : bool, default False
        True to return the failures with the values, as a ``WithFailures``.
    threads : int or None, default None
        The threads to run on: None for the cores this process may run on,
        otherwise any int of at least 1. The answers are the same on any number.
    progress : callable(done, total) or None, default None
        Called from the calling thread about every 20 ms and at the end; an
        exception it raises stops the call.

    Returns
    -------
    FloatArray or WithFailures[FloatArray]
        The yield of each bond as a rate, float64, NaN for a bond that cannot
        be answered (its solver gave up, among others).
        With ``failures=True``, a ``WithFailures`` named tuple of these
        ``values`` and the ``failures`` (a ``Failures``, in position order,
        each with the bond's position, field, reason and exception); it
        unpacks as ``values, failures = ...``.

    Raises
    ------
    TypeError
        ``bonds`` is not a FixedRateBonds, ``progress`` is not callable, or
        an argument is of a kind the call does not take (text, a date or a
        complex number for ``clean_prices``; a number for a settlement
        date).
    ValueError
        An array that holds neither one value nor one per bond, or a masked
        row, ``errors`` other than "nan" or "raise", ``threads`` below 1, a
        ``compounding`` or ``frequency`` QuantLib does not have, an
        ``accuracy`` that is not finite or not above zero,
        ``max_iterations`` out of range.
    RuntimeError
        A compounding that needs a frequency, with ``frequency`` NoFrequency
        or Once.
    Exception
        With ``errors="raise"``, the first bond's failure, as the bond's own
        question raises it.

    Examples
    --------
    At par, the yield of an annual bond is its coupon:

    >>> ba.bond_yields(bonds, 100.0, settlement)
    array([0.05,  nan])
    """
    _check_errors(errors)
    _check_progress(progress)
    quote = _quote(day_counter, compounding, frequency)
    accuracy = _accuracy(accuracy)
    iterations = _int_in_range(max_iterations, 1, 1000000, "max_iterations")
    book, prices, serials, kind = _at_a_quote(bonds, quote, clean_prices, "clean_prices", settlement_dates, threads)
    out, status = _one_per_bond(
        book.n,
        kind,
        lambda out, status: _kernel.yields(
            book.arrays,
            _kernel_serials(serials),
            prices,
            kind,
            quote.compounding,
            quote.frequency,
            accuracy,
            iterations,
            out,
            status,
            _thread_count(threads),
            progress,
        ),
    )
    answers = _Answers("bond_yields", errors, book.n, failures)
    ask = _asker(
        answers,
        book,
        "bond_yield",
        prices,
        out,
        lambda b, price, i: b.bond_yield(
            price,
            _settlement_date(serials, i),
            day_counter=day_counter,
            compounding=quote.compounding,
            frequency=quote.frequency,
            accuracy=accuracy,
            max_iterations=iterations,
        ),
    )
    _resolve(answers, status, ask, book, "bond_yield", serials, out, _Argument("clean_price", prices))
    return _finish(answers, out, failures)


@overload
def cashflows(
    bonds: FixedRateBonds,
    *,
    errors: Errors = "nan",
    failures: Literal[False] = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> Cashflows: ...
@overload
def cashflows(
    bonds: FixedRateBonds,
    *,
    errors: Errors = "nan",
    failures: Literal[True],
    threads: int | None = None,
    progress: Progress | None = None,
) -> WithFailures[Cashflows]: ...
@overload
def cashflows(
    bonds: FixedRateBonds,
    *,
    errors: Errors = "nan",
    failures: bool,
    threads: int | None = None,
    progress: Progress | None = None,
) -> Cashflows | WithFailures[Cashflows]: ...
def cashflows(
    bonds: FixedRateBonds,
    *,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> Any:
    """Every bond's cash flows as flat columns (bond position, payment date,
    amount on the face amount), as ``bonds[i].cashflows()`` lists them.

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection, or a slice of it.
    errors : {"nan", "raise"}, default "nan"
        ``"nan"`` answers no rows for a bond that cannot be answered;
        ``"raise"`` raises the first such failure in position order, with a
        note naming the bond's position and field.
    failures : bool, default False
        True to return the failures with the values, as a ``WithFailures``.
    threads : int or None, default None
        The threads to run on: None for the cores this process may run on,
        otherwise any int of at least 1. The answers are the same on any number.
    progress : callable(done, total) or None, default None
        Called from the calling thread about every 20 ms and at the end; an
        exception it raises stops the call.

    Returns
    -------
    Cashflows or WithFailures[Cashflows]
        A ``Cashflows`` named tuple of three columns of one row per flow:
        ``position`` (int64), ``date`` (``datetime64[D]``) and ``amount``
        (float64); bonds in order, each bond's flows in payment order
        (coupons, then the redemption). A bond that cannot be answered has
        no rows. ``pandas.DataFrame(flows._asdict())`` makes a frame of it.
        With ``failures=True``, a ``WithFailures`` named tuple of these
        ``values`` and the ``failures`` (a ``Failures``, in position order,
        each with the bond's position, field, reason and exception); it
        unpacks as ``values, failures = ...``.

    Raises
    ------
    TypeError
        ``bonds`` is not a FixedRateBonds, ``progress`` is not callable.
    ValueError
        ``errors`` other than "nan" or "raise", ``threads`` below 1.
    Exception
        With ``errors="raise"``, the first bond's failure, as the bond's own
        question raises it.

    Examples
    --------
    >>> flows = ba.cashflows(bonds)
    >>> first = flows.position == 0
    >>> flows.date[first]
    array(['2026-01-15', '2027-01-15', '2028-01-15', '2029-01-15',
           '2030-01-15', '2030-01-15'], dtype='datetime64[D]')
    >>> flows.amount[first].round(10)
    array([  5.,   5.,   5.,   5.,   5., 100.])
    """
    _check_errors(errors)
    _check_progress(progress)
    book = _book(bonds, _reading_threads(threads))
    n = book.n
    count = _thread_count(threads)
    counts = np.zeros(n, dtype=np.int64)
    status = np.zeros(n, dtype=np.uint8)
    _kernel.flow_counts(book.arrays, counts, status, count, None)
    answers = _Answers("cashflows", errors, n, failures)
    asked: dict[int, list[tuple[Any, float]]] = {}

    def ask(i: int) -> None:
        flows = answers.ask(book.bonds(), i, "cashflows", lambda b: b.cashflows())
        if flows is not None:
            asked[i] = flows
            counts[i] = len(flows)

    _resolve(answers, status, ask, book, "cashflows")
    # A bond the kernel built but the bond itself refuses has no rows.
    refused = answers.positions()
    counts[refused] = 0
    status[refused] = _ASK_THE_BOND
    starts = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(counts, out=starts[1:])
    total = int(starts[-1])
    dates = np.zeros(total, dtype=np.int32)
    amounts = np.zeros(total, dtype=np.float64)
    _kernel.flow_columns(book.arrays, starts, status, dates, amounts, count, progress)
    for i, flows in asked.items():
        at = int(starts[i])
        for k, (date, amount) in enumerate(flows):
            dates[at + k] = date.serial_number
            amounts[at + k] = amount
    position = np.repeat(np.arange(n, dtype=np.int64), counts)
    day = (dates.astype(np.int64) - _EPOCH_SERIAL).view("datetime64[D]")
    return _finish(answers, Cashflows(position, day, amounts), failures)


# ---- risk at a yield -----------------------------------------------------------------

# The kernel's measures: the three Duration kinds keep QuantLib's numbers.
_CONVEXITY, _BASIS_POINT_VALUE = 3, 4


def _yield_risk(
    function: str,
    question: str,
    measure: int,
    bonds: FixedRateBonds,
    yields: Any,
    settlement_dates: Any,
    options: dict[str, Any],
    day_counter: DayCounter | None,
    compounding: Any,
    frequency: Any,
    errors: str,
    failures: bool,
    threads: int | None,
    progress: Progress | None,
) -> Any:
    _check_errors(errors)
    _check_progress(progress)
    quote = _quote(day_counter, compounding, frequency)
    book, rates, serials, kind = _at_a_quote(bonds, quote, yields, "yields", settlement_dates, threads)
    out, status = _one_per_bond(
        book.n,
        kind,
        lambda out, status: _kernel.yield_risk(
            book.arrays,
            _kernel_serials(serials),
            rates,
            kind,
            quote.compounding,
            quote.frequency,
            measure,
            out,
            status,
            _thread_count(threads),
            progress,
        ),
    )
    # Where the kernel did not run, every bond is already left to itself.
    early = book.issue_refusals(serials) & (status != _BAD_SETTLEMENT)
    status[early] = _ASK_THE_BOND
    out[early] = np.nan
    answers = _Answers(function, errors, book.n, failures)
    ask = _asker(
        answers,
        book,
        question,
        rates,
        out,
        lambda b, rate, i: getattr(b, question)(
            rate,
            _settlement_date(serials, i),
            day_counter=day_counter,
            compounding=quote.compounding,
            frequency=quote.frequency,
            **options,
        ),
    )
    _resolve(answers, status, ask, book, question, serials, out)
    return _finish(answers, out, failures)


@overload
def durations(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    kind: Duration | int = Duration.Modified,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: Literal[False] = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray: ...
@overload
def durations(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    kind: Duration | int = Duration.Modified,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: Literal[True],
    threads: int | None = None,
    progress: Progress | None = None,
) -> WithFailures[FloatArray]: ...
@overload
def durations(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    kind: Duration | int = Duration.Modified,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray | WithFailures[FloatArray]: ...
def durations(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    kind: Duration | int = Duration.Modified,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> Any:
    """Each bond's duration in years at its yield, as
    ``bonds[i].duration(yield, settlement_date, kind=..., ...)`` gives it.

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection, or a slice of it.
    yields : Numbers
        The yield of each bond as a rate (0.04 for 4%): one for all bonds or
        one per bond (floats, ints or bools, or an array or sequence of
        them).
    settlement_dates : Dates
        One settlement date for all bonds (a ``Date``, ``datetime.date``,
        ``numpy.datetime64`` or ISO text such as ``"2027-01-15"``) or one per
        bond (a ``datetime64`` array or a sequence of dates); NaT fails the
        bonds it is given for.
    kind : Duration or int, default Duration.Modified
        ``Duration.Simple``, ``Duration.Macaulay`` or ``Duration.Modified``.
    day_counter : DayCounter or None, default None
        The day counter of the yield; None for each bond's accrual day counter.
    compounding : Compounding or int, default Compounding.Compounded
        How the yield compounds.
    frequency : Frequency or int, default Frequency.Annual
        How often the yield compounds.
    errors : {"nan", "raise"}, default "nan"
        ``"nan"`` answers NaN for a bond that cannot be answered;
        ``"raise"`` raises the first such failure in position order, with a
        note naming the bond's position and field.
    failures : bool, default False
        True to return the failures with the values, as a ``WithFailures``.
    threads : int or None, default None
        The threads to run on: None for the cores this process may run on,
        otherwise any int of at least 1. The answers are the same on any number.
    progress : callable(done, total) or None, default None
        Called from the calling thread about every 20 ms and at the end; an
        exception it raises stops the call.

    Returns
    -------
    FloatArray or WithFailures[FloatArray]
        The duration of each bond in years, float64, NaN for a bond that
        cannot be answered.
        With ``failures=True``, a ``WithFailures`` named tuple of these
        ``values`` and the ``failures`` (a ``Failures``, in position order,
        each with the bond's position, field, reason and exception); it
        unpacks as ``values, failures = ...``.

    Raises
    ------
    TypeError
        ``bonds`` is not a FixedRateBonds, ``progress`` is not callable, or
        an argument is of a kind the call does not take (text, a date or a
        complex number for ``yields``; a number for a settlement date).
    ValueError
        An array that holds neither one value nor one per bond, or a masked
        row, ``errors`` other than "nan" or "raise", ``threads`` below 1, a
        ``compounding`` or ``frequency`` QuantLib does not have.
    RuntimeError
        A compounding that needs a frequency, with ``frequency`` NoFrequency
        or Once.
    Exception
        With ``errors="raise"``, the first bond's failure, as the bond's own
        question raises it.

    Examples
    --------
    The Macaulay duration is the flows' mean time, weighted by their
    discounted amounts:

    >>> ba.durations(bonds, 0.05, settlement, kind=Duration.Macaulay)
    array([2.85941043,        nan])
    >>> round((1 * 5 / 1.05 + 2 * 5 / 1.05**2 + 3 * 105 / 1.05**3) / 100, 8)
    2.85941043
    """
    measure = _int_in_range(kind, int(Duration.Simple), int(Duration.Modified), "kind")
    return _yield_risk(
        "durations",
        "duration",
        measure,
        bonds,
        yields,
        settlement_dates,
        {"kind": measure},
        day_counter,
        compounding,
        frequency,
        errors,
        failures,
        threads,
        progress,
    )


@overload
def convexities(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: Literal[False] = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray: ...
@overload
def convexities(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: Literal[True],
    threads: int | None = None,
    progress: Progress | None = None,
) -> WithFailures[FloatArray]: ...
@overload
def convexities(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray | WithFailures[FloatArray]: ...
def convexities(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> Any:
    """Each bond's convexity at its yield (the second derivative of its
    dirty price by the yield, over that price), as
    ``bonds[i].convexity(...)`` gives it.

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection, or a slice of it.
    yields : Numbers
        The yield of each bond as a rate (0.04 for 4%): one for all bonds or
        one per bond (floats, ints or bools, or an array or sequence of
        them).
    settlement_dates : Dates
        One settlement date for all bonds (a ``Date``, ``datetime.date``,
        ``numpy.datetime64`` or ISO text such as ``"2027-01-15"``) or one per
        bond (a ``datetime64`` array or a sequence of dates); NaT fails the
        bonds it is given for.
    day_counter : DayCounter or None, default None
        The day counter of the yield; None for each bond's accrual day counter.
    compounding : Compounding or int, default Compounding.Compounded
        How the yield compounds.
    frequency : Frequency or int, default Frequency.Annual
        How often the yield compounds.
    errors : {"nan", "raise"}, default "nan"
        ``"nan"`` answers NaN for a bond that cannot be answered;
        ``"raise"`` raises the first such failure in position order, with a
        note naming the bond's position and field.
    failures : bool, default False
        True to return the failures with the values, as a ``WithFailures``.
    threads : int or None, default None
        The threads to run on: None for the cores this process may run on,
        otherwise any int of at least 1. The answers are the same on any number.
    progress : callable(done, total) or None, default None
        Called from the calling thread about every 20 ms and at the end; an
        exception it raises stops the call.

    Returns
    -------
    FloatArray or WithFailures[FloatArray]
        The convexity of each bond, float64, NaN for a bond that cannot be
        answered.
        With ``failures=True``, a ``WithFailures`` named tuple of these
        ``values`` and the ``failures`` (a ``Failures``, in position order,
        each with the bond's position, field, reason and exception); it
        unpacks as ``values, failures = ...``.

    Raises
    ------
    TypeError
        ``bonds`` is not a FixedRateBonds, ``progress`` is not callable, or
        an argument is of a kind the call does not take (text, a date or a
        complex number for ``yields``; a number for a settlement date).
    ValueError
        An array that holds neither one value nor one per bond, or a masked
        row, ``errors`` other than "nan" or "raise", ``threads`` below 1, a
        ``compounding`` or ``frequency`` QuantLib does not have.
    RuntimeError
        A compounding that needs a frequency, with ``frequency`` NoFrequency
        or Once.
    Exception
        With ``errors="raise"``, the first bond's failure, as the bond's own
        question raises it.

    Examples
    --------
    >>> ba.convexities(bonds, 0.05, settlement)
    array([10.2056242,        nan])
    >>> round((2 * 5 / 1.05**3 + 6 * 5 / 1.05**4 + 12 * 105 / 1.05**5) / 100, 7)
    10.2056242
    """
    return _yield_risk(
        "convexities",
        "convexity",
        _CONVEXITY,
        bonds,
        yields,
        settlement_dates,
        {},
        day_counter,
        compounding,
        frequency,
        errors,
        failures,
        threads,
        progress,
    )


@overload
def basis_point_values(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: Literal[False] = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray: ...
@overload
def basis_point_values(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: Literal[True],
    threads: int | None = None,
    progress: Progress | None = None,
) -> WithFailures[FloatArray]: ...
@overload
def basis_point_values(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray | WithFailures[FloatArray]: ...
def basis_point_values(
    bonds: FixedRateBonds,
    yields: Numbers,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> Any:
    """Each bond's change of dirty price per 100 of face amount for a
    one-basis-point rise of its yield, with QuantLib's sign (negative when
    the price falls), as ``bonds[i].basis_point_value(...)`` gives it.

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection, or a slice of it.
    yields : Numbers
        The yield of each bond as a rate (0.04 for 4%): one for all bonds or
        one per bond (floats, ints or bools, or an array or sequence of
        them).
    settlement_dates : Dates
        One settlement date for all bonds (a ``Date``, ``datetime.date``,
        ``numpy.datetime64`` or ISO text such as ``"2027-01-15"``) or one per
        bond (a ``datetime64`` array or a sequence of dates); NaT fails the
        bonds it is given for.
    day_counter : DayCounter or None, default None
        The day counter of the yield; None for each bond's accrual day counter.
    compounding : Compounding or int, default Compounding.Compounded
        How the yield compounds.
    frequency : Frequency or int, default Frequency.Annual
        How often the yield compounds.
    errors : {"nan", "raise"}, default "nan"
        ``"nan"`` answers NaN for a bond that cannot be answered;
        ``"raise"`` raises the first such failure in position order, with a
        note naming the bond's position and field.
    failures : bool, default False
        True to return the failures with the values, as a ``WithFailures``.
    threads : int or None, default None
        The threads to run on: None for the cores this process may run on,
        otherwise any int of at least 1. The answers are the same on any number.
    progress : callable(done, total) or None, default None
        Called from the calling thread about every 20 ms and at the end; an
        exception it raises stops the call.

    Returns
    -------
    FloatArray or WithFailures[FloatArray]
        The basis-point value of each bond per 100 of face amount, float64,
        NaN for a bond that cannot be answered (one settled on or after its
        maturity among others).
        With ``failures=True``, a ``WithFailures`` named tuple of these
        ``values`` and the ``failures`` (a ``Failures``, in position order,
        each with the bond's position, field, reason and exception); it
        unpacks as ``values, failures = ...``.

    Raises
    ------
    TypeError
        ``bonds`` is not a FixedRateBonds, ``progress`` is not callable, or
        an argument is of a kind the call does not take (text, a date or a
        complex number for ``yields``; a number for a settlement date).
    ValueError
        An array that holds neither one value nor one per bond, or a masked
        row, ``errors`` other than "nan" or "raise", ``threads`` below 1, a
        ``compounding`` or ``frequency`` QuantLib does not have.
    RuntimeError
        A compounding that needs a frequency, with ``frequency`` NoFrequency
        or Once.
    Exception
        With ``errors="raise"``, the first bond's failure, as the bond's own
        question raises it.

    Examples
    --------
    >>> ba.basis_point_values(bonds, 0.05, settlement)
    array([-0.02723243,         nan])
    """
    return _yield_risk(
        "basis_point_values",
        "basis_point_value",
        _BASIS_POINT_VALUE,
        bonds,
        yields,
        settlement_dates,
        {},
        day_counter,
        compounding,
        frequency,
        errors,
        failures,
        threads,
        progress,
    )


# ---- on a curve ----------------------------------------------------------------------


def _curve_tuple(curve: Any) -> tuple[Any, ...] | None:
    """The curve as the kernel reads it: (discounts, day counter, node serials
    with the reference date first, node values, compounding, frequency), or
    None when the kernel does not know it (each bond is then asked)."""
    if not isinstance(curve, YieldCurve):
        raise TypeError(f"curve must be a ZeroCurve or DiscountCurve, not {type(curve).__name__}")
    kind = _DAY_COUNTERS.get(curve.day_counter.name, -1)
    if type(curve) not in (ZeroCurve, DiscountCurve) or kind < 0:
        return None
    discounts = isinstance(curve, DiscountCurve)
    reference = curve.reference_date.serial_number
    dates = np.asarray(curve.dates).astype("datetime64[D]").view(np.int64) + _EPOCH_SERIAL
    if isinstance(curve, DiscountCurve):
        values = np.asarray(curve.discount_factors, dtype=np.float64)
        compounding, frequency = int(Compounding.Continuous), int(Frequency.Annual)
    else:
        assert isinstance(curve, ZeroCurve)
        values = np.asarray(curve.zero_rates, dtype=np.float64)
        compounding, frequency = int(curve.compounding), int(curve.frequency)
    if len(dates) and dates[0] == reference:  # the first node is the reference date's
        node_dates, node_values = dates, values.copy()
    else:  # a zero curve holds its first rate back to the reference date
        node_dates = np.concatenate([[reference], dates])
        node_values = np.concatenate([[1.0 if discounts else values[0]], values])
    if discounts:
        node_values[0] = 1.0
    return (
        int(discounts),
        kind,
        np.ascontiguousarray(node_dates, dtype=np.int32),
        np.ascontiguousarray(node_values),
        compounding,
        frequency,
    )


def _on_curve(
    function: str,
    question: str,
    run: Callable[..., Any],
    values: Any,
    values_name: str,
    bonds: FixedRateBonds,
    curve: Any,
    settlement_dates: Any,
    day_counter: DayCounter | None,
    compounding: Any,
    frequency: Any,
    errors: str,
    failures: bool,
    threads: int | None,
    progress: Progress | None,
    call: Callable[[Any, float, Any, Date], Any],
) -> Any:
    """A question on a curve: `run(book, curve, settlement, values, out,
    status, threads)` asks the kernel (False for a curve it does not
    reproduce), `call(bond, value, curve, date)` a bond."""
    _check_errors(errors)
    _check_progress(progress)
    quote = _quote(day_counter, compounding, frequency)
    nodes = _curve_tuple(curve)
    book = _book(bonds, _reading_threads(threads))
    n = book.n
    per_bond = _per_bond(values, n, values_name)
    serials = _settlement_serials(settlement_dates, n)
    out = np.full(n, np.nan)
    status = np.full(n, _ASK_THE_BOND, dtype=np.uint8)
    if nodes is not None:
        if (
            run(book.arrays, nodes, _kernel_serials(serials), per_bond, quote, out, status, _thread_count(threads))
            is False
        ):  # a curve the kernel does not reproduce: each bond answers
            status[:], out[:] = _ASK_THE_BOND, np.nan
        # QuantLib words its refusal of a matured bond its own way for each
        # question on a curve: the bond says it.
        early = (book.issue_refusals(serials) & (status != _BAD_SETTLEMENT)) | (status == _NOT_TRADABLE)
        status[early] = _ASK_THE_BOND
        out[early] = np.nan
    answers = _Answers(function, errors, n, failures)
    ask = _asker(
        answers, book, question, per_bond, out, lambda b, value, i: call(b, value, curve, _settlement_date(serials, i))
    )
    _resolve(answers, status, ask, book, question, serials, out)
    return _finish(answers, out, failures)


def _curve_prices(
    function: str,
    dirty: bool,
    bonds: FixedRateBonds,
    curve: Any,
    settlement_dates: Any,
    z_spreads: Any,
    day_counter: DayCounter | None,
    compounding: Any,
    frequency: Any,
    errors: str,
    failures: bool,
    threads: int | None,
    progress: Progress | None,
) -> Any:
    question = "dirty_price_on_curve" if dirty else "clean_price_on_curve"

    def run(
        arrays: Any, nodes: Any, settle: Any, spreads: Any, quote: _Quote, out: Any, status: Any, count: int
    ) -> bool | None:
        return _kernel.curve_prices(
            arrays,
            nodes,
            settle,
            spreads,
            True,
            quote.compounding,
            quote.frequency,
            int(dirty),
            out,
            status,
            count,
            progress,
        )

    def call(bond: Any, spread: float, curve: Any, date: Date) -> Any:
        return getattr(bond, question)(
            curve, date, z_spread=spread, day_counter=day_counter, compounding=compounding, frequency=frequency
        )

    return _on_curve(
        function,
        question,
        run,
        z_spreads,
        "z_spreads",
        bonds,
        curve,
        settlement_dates,
        day_counter,
        compounding,
        frequency,
        errors,
        failures,
        threads,
        progress,
        call,
    )


@overload
def clean_prices_on_curve(
    bonds: FixedRateBonds,
    curve: YieldCurve,
    settlement_dates: Dates,
    *,
    z_spreads: Numbers = 0.0,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: Literal[False] = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray: ...
@overload
def clean_prices_on_curve(
    bonds: FixedRateBonds,
    curve: YieldCurve,
    settlement_dates: Dates,
    *,
    z_spreads: Numbers = 0.0,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: Literal[True],
    threads: int | None = None,
    progress: Progress | None = None,
) -> WithFailures[FloatArray]: ...
@overload
def clean_prices_on_curve(
    bonds: FixedRateBonds,
    curve: YieldCurve,
    settlement_dates: Dates,
    *,
    z_spreads: Numbers = 0.0,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray | WithFailures[FloatArray]: ...
def clean_prices_on_curve(
    bonds: FixedRateBonds,
    curve: YieldCurve,
    settlement_dates: Dates,
    *,
    z_spreads: Numbers = 0.0,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> Any:
    """Each bond's clean price per 100 of face amount, discounting on
    ``curve`` with its z-spread added to the curve's zero rates, as
    ``bonds[i].clean_price_on_curve(curve, settlement_date, z_spread=...,
    ...)`` gives it.

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection, or a slice of it.
    curve : YieldCurve
        A ``ZeroCurve`` or ``DiscountCurve``.
    settlement_dates : Dates
        One settlement date for all bonds (a ``Date``, ``datetime.date``,
        ``numpy.datetime64`` or ISO text such as ``"2027-01-15"``) or one per
        bond (a ``datetime64`` array or a sequence of dates); NaT fails the
        bonds it is given for.
    z_spreads : Numbers
        The spread added to the curve's zero rates, in the quote's
        compounding, default 0.0: one for all bonds or one per bond (floats,
        ints or bools, or an array or sequence of them).
    day_counter : DayCounter or None, default None
        The day counter of the z-spread; None for each bond's accrual day counter.
    compounding : Compounding or int, default Compounding.Compounded
        How the z-spread compounds.
    frequency : Frequency or int, default Frequency.Annual
        How often the z-spread compounds.
    errors : {"nan", "raise"}, default "nan"
        ``"nan"`` answers NaN for a bond that cannot be answered;
        ``"raise"`` raises the first such failure in position order, with a
        note naming the bond's position and field.
    failures : bool, default False
        True to return the failures with the values, as a ``WithFailures``.
    threads : int or None, default None
        The threads to run on: None for the cores this process may run on,
        otherwise any int of at least 1. The answers are the same on any number.
    progress : callable(done, total) or None, default None
        Called from the calling thread about every 20 ms and at the end; an
        exception it raises stops the call.

    Returns
    -------
    FloatArray or WithFailures[FloatArray]
        The clean price of each bond on the curve per 100 of face amount,
        float64, NaN for a bond that cannot be answered (a matured bond, a
        settlement before the curve's reference date among others).
        With ``failures=True``, a ``WithFailures`` named tuple of these
        ``values`` and the ``failures`` (a ``Failures``, in position order,
        each with the bond's position, field, reason and exception); it
        unpacks as ``values, failures = ...``.

    Raises
    ------
    TypeError
        ``bonds`` is not a FixedRateBonds, ``progress`` is not callable, or
        an argument is of a kind the call does not take (text, a date or a
        complex number for ``z_spreads``; a number for a settlement date).
    ValueError
        An array that holds neither one value nor one per bond, or a masked
        row, ``errors`` other than "nan" or "raise", ``threads`` below 1, a
        ``compounding`` or ``frequency`` QuantLib does not have.
    RuntimeError
        A compounding that needs a frequency, with ``frequency`` NoFrequency
        or Once.
    Exception
        With ``errors="raise"``, the first bond's failure, as the bond's own
        question raises it.

    Examples
    --------
    On a flat 5% curve a 5% annual bond is at par:

    >>> curve = ZeroCurve(settlement, np.array(["2032-01-15"], dtype="datetime64[D]"), [0.05],
    ...                   DayCounter("30/360"), Compounding.Compounded)
    >>> ba.clean_prices_on_curve(bonds, curve, settlement)
    array([100.,  nan])
    """
    return _curve_prices(
        "clean_prices_on_curve",
        False,
        bonds,
        curve,
        settlement_dates,
        z_spreads,
        day_counter,
        compounding,
        frequency,
        errors,
        failures,
        threads,
        progress,
    )


@overload
def dirty_prices_on_curve(
    bonds: FixedRateBonds,
    curve: YieldCurve,
    settlement_dates: Dates,
    *,
    z_spreads: Numbers = 0.0,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: Literal[False] = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray: ...
@overload
def dirty_prices_on_curve(
    bonds: FixedRateBonds,
    curve: YieldCurve,
    settlement_dates: Dates,
    *,
    z_spreads: Numbers = 0.0,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: Literal[True],
    threads: int | None = None,
    progress: Progress | None = None,
) -> WithFailures[FloatArray]: ...
@overload
def dirty_prices_on_curve(
    bonds: FixedRateBonds,
    curve: YieldCurve,
    settlement_dates: Dates,
    *,
    z_spreads: Numbers = 0.0,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray | WithFailures[FloatArray]: ...
def dirty_prices_on_curve(
    bonds: FixedRateBonds,
    curve: YieldCurve,
    settlement_dates: Dates,
    *,
    z_spreads: Numbers = 0.0,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> Any:
    """Each bond's clean price on the curve plus its accrued amount, as
    ``bonds[i].dirty_price_on_curve(...)`` gives it.

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection, or a slice of it.
    curve : YieldCurve
        A ``ZeroCurve`` or ``DiscountCurve``.
    settlement_dates : Dates
        One settlement date for all bonds (a ``Date``, ``datetime.date``,
        ``numpy.datetime64`` or ISO text such as ``"2027-01-15"``) or one per
        bond (a ``datetime64`` array or a sequence of dates); NaT fails the
        bonds it is given for.
    z_spreads : Numbers
        The spread added to the curve's zero rates, in the quote's
        compounding, default 0.0: one for all bonds or one per bond (floats,
        ints or bools, or an array or sequence of them).
    day_counter : DayCounter or None, default None
        The day counter of the z-spread; None for each bond's accrual day counter.
    compounding : Compounding or int, default Compounding.Compounded
        How the z-spread compounds.
    frequency : Frequency or int, default Frequency.Annual
        How often the z-spread compounds.
    errors : {"nan", "raise"}, default "nan"
        ``"nan"`` answers NaN for a bond that cannot be answered;
        ``"raise"`` raises the first such failure in position order, with a
        note naming the bond's position and field.
    failures : bool, default False
        True to return the failures with the values, as a ``WithFailures``.
    threads : int or None, default None
        The threads to run on: None for the cores this process may run on,
        otherwise any int of at least 1. The answers are the same on any number.
    progress : callable(done, total) or None, default None
        Called from the calling thread about every 20 ms and at the end; an
        exception it raises stops the call.

    Returns
    -------
    FloatArray or WithFailures[FloatArray]
        The dirty price of each bond on the curve per 100 of face amount,
        float64, NaN for a bond that cannot be answered.
        With ``failures=True``, a ``WithFailures`` named tuple of these
        ``values`` and the ``failures`` (a ``Failures``, in position order,
        each with the bond's position, field, reason and exception); it
        unpacks as ``values, failures = ...``.

    Raises
    ------
    TypeError
        ``bonds`` is not a FixedRateBonds, ``progress`` is not callable, or
        an argument is of a kind the call does not take (text, a date or a
        complex number for ``z_spreads``; a number for a settlement date).
    ValueError
        An array that holds neither one value nor one per bond, or a masked
        row, ``errors`` other than "nan" or "raise", ``threads`` below 1, a
        ``compounding`` or ``frequency`` QuantLib does not have.
    RuntimeError
        A compounding that needs a frequency, with ``frequency`` NoFrequency
        or Once.
    Exception
        With ``errors="raise"``, the first bond's failure, as the bond's own
        question raises it.

    Examples
    --------
    A spread of 1% over a flat 5% curve discounts at 6%:

    >>> curve = ZeroCurve(settlement, np.array(["2032-01-15"], dtype="datetime64[D]"), [0.05],
    ...                   DayCounter("30/360"), Compounding.Compounded)
    >>> ba.dirty_prices_on_curve(bonds, curve, settlement, z_spreads=0.01)
    array([97.32698805,         nan])
    >>> round(5 / 1.06 + 5 / 1.06**2 + 105 / 1.06**3, 8)
    97.32698805
    """
    return _curve_prices(
        "dirty_prices_on_curve",
        True,
        bonds,
        curve,
        settlement_dates,
        z_spreads,
        day_counter,
        compounding,
        frequency,
        errors,
        failures,
        threads,
        progress,
    )


@overload
def z_spreads(
    bonds: FixedRateBonds,
    clean_prices: Numbers,
    curve: YieldCurve,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    accuracy: float = 1e-10,
    max_iterations: int = 100,
    errors: Errors = "nan",
    failures: Literal[False] = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray: ...
@overload
def z_spreads(
    bonds: FixedRateBonds,
    clean_prices: Numbers,
    curve: YieldCurve,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    accuracy: float = 1e-10,
    max_iterations: int = 100,
    errors: Errors = "nan",
    failures: Literal[True],
    threads: int | None = None,
    progress: Progress | None = None,
) -> WithFailures[FloatArray]: ...
@overload
def z_spreads(
    bonds: FixedRateBonds,
    clean_prices: Numbers,
    curve: YieldCurve,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    accuracy: float = 1e-10,
    max_iterations: int = 100,
    errors: Errors = "nan",
    failures: bool,
    threads: int | None = None,
    progress: Progress | None = None,
) -> FloatArray | WithFailures[FloatArray]: ...
def z_spreads(
    bonds: FixedRateBonds,
    clean_prices: Numbers,
    curve: YieldCurve,
    settlement_dates: Dates,
    *,
    day_counter: DayCounter | None = None,
    compounding: Compounding | int = Compounding.Compounded,
    frequency: Frequency | int = Frequency.Annual,
    accuracy: float = 1e-10,
    max_iterations: int = 100,
    errors: Errors = "nan",
    failures: bool = False,
    threads: int | None = None,
    progress: Progress | None = None,
) -> Any:
    """The spread over the curve's zero rates at which each bond's clean
    price on the curve is the given one, as ``bonds[i].z_spread(...)``
    finds it (QuantLib's Brent solver, within ``accuracy``).

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection, or a slice of it.
    clean_prices : Numbers
        The clean price of each bond per 100 of face amount: one for all
        bonds or one per bond (floats, ints or bools, or an array or
        sequence of them).
    curve : YieldCurve
        A ``ZeroCurve`` or ``DiscountCurve``.
    settlement_dates : Dates
        One settlement date for all bonds (a ``Date``, ``datetime.date``,
        ``numpy.datetime64`` or ISO text such as ``"2027-01-15"``) or one per
        bond (a ``datetime64`` array or a sequence of dates); NaT fails the
        bonds it is given for.
    day_counter : DayCounter or None, default None
        The day counter of the z-spread; None for each bond's accrual day counter.
    compounding : Compounding or int, default Compounding.Compounded
        How the z-spread compounds.
    frequency : Frequency or int, default Frequency.Annual
        How often the z-spread compounds.
    accuracy : float, default 1e-10
        The solver's accuracy, finite and above zero.
    max_iterations : int, default 100
        The most evaluations the solver makes for a bond (1 to 1000000); a
        bond whose solver gives up fails with the bond's message.
    errors : {"nan", "raise"}, default "nan"
        ``"nan"`` answers NaN for a bond that cannot be answered;
        ``"raise"`` raises the first such failure in position order, with a
        note naming the bond's position and field.
    failures : bool, default False
        True to return the failures with the values, as a ``WithFailures``.
    threads : int or None, default None
        The threads to run on: None for the cores this process may run on,
        otherwise any int of at least 1. The answers are the same on any number.
    progress : callable(done, total) or None, default None
        Called from the calling thread about every 20 ms and at the end; an
        exception it raises stops the call.

    Returns
    -------
    FloatArray or WithFailures[FloatArray]
        The z-spread of each bond, float64, NaN for a bond that cannot be
        answered.
        With ``failures=True``, a ``WithFailures`` named tuple of these
        ``values`` and the ``failures`` (a ``Failures``, in position order,
        each with the bond's position, field, reason and exception); it
        unpacks as ``values, failures = ...``.

    Raises
    ------
    TypeError
        ``bonds`` is not a FixedRateBonds, ``progress`` is not callable, or
        an argument is of a kind the call does not take (text, a date or a
        complex number for ``clean_prices``; a number for a settlement
        date).
    ValueError
        An array that holds neither one value nor one per bond, or a masked
        row, ``errors`` other than "nan" or "raise", ``threads`` below 1, a
        ``compounding`` or ``frequency`` QuantLib does not have, an
        ``accuracy`` that is not finite or not above zero,
        ``max_iterations`` out of range.
    RuntimeError
        A compounding that needs a frequency, with ``frequency`` NoFrequency
        or Once.
    Exception
        With ``errors="raise"``, the first bond's failure, as the bond's own
        question raises it.

    Examples
    --------
    The spread that gives the prices at a 1% spread is 1%:

    >>> curve = ZeroCurve(settlement, np.array(["2032-01-15"], dtype="datetime64[D]"), [0.05],
    ...                   DayCounter("30/360"), Compounding.Compounded)
    >>> quoted = ba.clean_prices_on_curve(bonds, curve, settlement, z_spreads=0.01)
    >>> ba.z_spreads(bonds, quoted, curve, settlement).round(8)
    array([0.01,  nan])
    """
    accuracy = _accuracy(accuracy)
    iterations = _int_in_range(max_iterations, 1, 1000000, "max_iterations")

    def run(
        arrays: Any, nodes: Any, settle: Any, prices: Any, quote: _Quote, out: Any, status: Any, count: int
    ) -> bool | None:
        return _kernel.z_spreads(
            arrays,
            nodes,
            settle,
            prices,
            quote.compounding,
            quote.frequency,
            accuracy,
            iterations,
            out,
            status,
            count,
            progress,
        )

    def call(bond: Any, price: float, curve: Any, date: Date) -> Any:
        return bond.z_spread(
            price,
            curve,
            date,
            day_counter=day_counter,
            compounding=compounding,
            frequency=frequency,
            accuracy=accuracy,
            max_iterations=iterations,
        )

    return _on_curve(
        "z_spreads",
        "z_spread",
        run,
        clean_prices,
        "clean_prices",
        bonds,
        curve,
        settlement_dates,
        day_counter,
        compounding,
        frequency,
        errors,
        failures,
        threads,
        progress,
        call,
    )

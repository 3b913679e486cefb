"""Check a portfolio's arrays before a long walk.

A ``FixedRateBonds`` collection takes its arrays as they are and converts a
bond's values only when that bond is built, so a bad value stops a walk at
the first bond that holds it. ``check`` finds every such value up front, with
NumPy, and reports each field's offending positions::

    from bonds_book.check import check

    problems = check(bonds, payment_convention=BusinessDayConvention.Following)
    for problem in problems:
        print(problem)          # issue_dates: outside QuantLib's dates ... at 2 positions: 7, 12
    bad = problems.positions()  # every offending position, sorted

``check_arrays`` takes the constructor's arguments instead of a collection.

What it checks, everything the arrays and the collection can show: the
lengths the constructor compares (``check_arrays`` only: a collection has
passed them), arrays with more dimensions than their field takes, settlement
days outside 0..4294967295, face amounts that are not above zero or not
finite, redemptions and 1-D coupons that are not finite, 2-D coupon rows with
no rate or an infinite one, issue dates outside QuantLib's dates or on or
after the maturity (the schedule's last date), schedules of fewer than two
dates, a missing accrual day counter and (when given, since the collection
does not expose it) the payment convention.

What it leaves out, since no array shows it: what depends on the question
asked (a settlement at or after maturity, a yield or quote QuantLib refuses),
and QuantLib's own refusals of a bond's terms taken together.
"""

from __future__ import annotations

import dataclasses
from collections.abc import Iterable, Sized
from typing import Any

import numpy as np
import numpy.typing as npt

from corvane.portfolio.time.schedules import Schedules

__all__ = ["Problem", "Problems", "check", "check_arrays"]

# QuantLib's dates run from 1901-01-01 to 2199-12-31.
FIRST_DATE = np.datetime64("1901-01-01", "D")
LAST_DATE = np.datetime64("2199-12-31", "D")
NATURAL_MAX = 4294967295
CONVENTIONS = range(7)  # Following ... Nearest


@dataclasses.dataclass(frozen=True)
class Problem:
    """Values of one field that a bond cannot be built or priced from.

    ``positions`` are the offending bonds' positions (int64, ascending);
    a problem of the whole array (too many dimensions, a bad convention)
    lists every position."""

    field: str
    reason: str
    positions: npt.NDArray[np.int64]

    def __str__(self) -> str:
        shown = ", ".join(str(p) for p in self.positions[:10].tolist())
        more = ", ..." if len(self.positions) > 10 else ""
        count = len(self.positions)
        return f"{self.field}: {self.reason} at {count} position{'s' if count != 1 else ''}: {shown}{more}"


class Problems(list[Problem]):
    """The problems found, in field order; empty when every bond is sound."""

    def positions(self) -> npt.NDArray[np.int64]:
        """Every offending position of every field, sorted, each once.

        Returns
        -------
        NDArray[int64]
            The positions, ascending; empty when there are no problems.
        """
        if not self:
            return np.empty(0, dtype=np.int64)
        positions: npt.NDArray[np.int64] = np.unique(np.concatenate([p.positions for p in self]))
        return positions

    def __str__(self) -> str:
        return "\n".join(str(p) for p in self) if self else "no problems"


def check(bonds: Any, payment_convention: Any = None) -> Problems:
    """Every value of a ``FixedRateBonds`` collection that a bond cannot be
    built or priced from, found with NumPy before a walk meets it.

    Parameters
    ----------
    bonds : FixedRateBonds
        The collection (a slice included).
    payment_convention : BusinessDayConvention or int, optional
        The convention the collection was built with, to check it too: the
        collection does not expose it. None (the default) leaves it out.

    Returns
    -------
    Problems
        A list of ``Problem`` (field, reason, offending positions), in the
        order of the constructor's parameters; empty when every bond is
        sound. ``problems.positions()`` gives every offending position once.

    Raises
    ------
    TypeError
        ``bonds`` has no length: it is no collection.

    Examples
    --------
    >>> import numpy as np
    >>> from bonds_book.check import check
    >>> from corvane.portfolio.instruments.bonds import FixedRateBonds
    >>> from corvane.portfolio.time.schedules import Schedules
    >>> from corvane.time.daycounter import DayCounter
    >>> schedules = Schedules.generate(np.array(["2025-01-15"] * 3, dtype="datetime64[D]"),
    ...                                np.array(["2030-01-15"] * 3, dtype="datetime64[D]"), 12)
    >>> bonds = FixedRateBonds(np.array([2, 2, 2]), np.array([100.0, -5.0, 100.0]), schedules,
    ...                        np.array([0.05, 0.04, np.nan]), DayCounter("30/360"))
    >>> problems = check(bonds, payment_convention=9)
    >>> print(problems)
    face_amounts: negative (a face amount is above zero) at 1 position: 1
    coupons: not a finite rate at 1 position: 2
    payment_convention: 9 is not a BusinessDayConvention at 3 positions: 0, 1, 2
    >>> problems.positions()
    array([0, 1, 2])
    """
    n = len(bonds)
    problems = _check(
        n,
        bonds.settlement_days,
        bonds.face_amounts,
        bonds.schedules,
        bonds.coupons,
        bonds.redemptions,
        bonds.issue_dates,
        _UNKNOWN,
        payment_convention,
    )
    # The shared day counter is seen only through a bond: the first sound one
    # (which fails to build only by a convention not given to be checked).
    sound = np.setdiff1d(np.arange(n, dtype=np.int64), problems.positions())
    try:
        day_counter = bonds[int(sound[0])].accrual_day_counter if len(sound) else _UNKNOWN
    except (TypeError, ValueError, OverflowError, RuntimeError):
        day_counter = _UNKNOWN
    if day_counter is None:
        problems.append(
            Problem("accrual_day_counter", "None (every price needs a day counter)", np.arange(n, dtype=np.int64))
        )
        _sort(problems)
    return problems


_UNKNOWN = object()  # a day counter not looked at


def _sort(problems: Problems) -> None:
    """In the order of the constructor's parameters."""
    order = {field: k for k, field in enumerate(FIELDS)}
    problems.sort(key=lambda p: order.get(p.field, len(order)))


def check_arrays(
    settlement_days: Any,
    face_amounts: Any,
    schedules: Sized,
    coupons: Any,
    accrual_day_counter: Any = None,
    payment_convention: Any = 0,
    redemptions: Any = 100.0,
    issue_dates: Any = None,
) -> Problems:
    """The checks of ``check`` on the arguments a collection would be built
    from, converted as the constructor converts them, and the lengths it
    compares.

    Parameters
    ----------
    settlement_days, face_amounts, schedules, coupons, accrual_day_counter, payment_convention, redemptions, issue_dates
        The constructor's arguments, with its defaults. ``schedules`` may be
        any sized iterable of schedules.

    Returns
    -------
    Problems
        As ``check`` gives them. An array whose first extent is not the
        number of schedules is one problem listing every position.

    Raises
    ------
    TypeError
        ``redemptions`` is None, as the constructor refuses it.
    ValueError
        An array the constructor's conversion refuses (text that is no
        number or date).

    Examples
    --------
    >>> import numpy as np
    >>> from bonds_book.check import check_arrays
    >>> from corvane.portfolio.time.schedules import Schedules
    >>> from corvane.time.daycounter import DayCounter
    >>> schedules = Schedules.generate(np.array(["2025-01-15"] * 3, dtype="datetime64[D]"),
    ...                                np.array(["2030-01-15"] * 3, dtype="datetime64[D]"), 12)
    >>> print(check_arrays([2, 2, 2], [100.0, 100.0, 100.0], schedules, [0.05, 0.04], DayCounter("30/360"),
    ...                    issue_dates=["2024-01-01", "2031-01-01", "NaT"]))
    coupons: length 2 != schedules length 3 at 3 positions: 0, 1, 2
    issue_dates: on or after the maturity date (the schedule's last date) at 1 position: 1
    """
    n = len(schedules)
    if redemptions is None:
        raise TypeError("Argument 'redemptions' has incorrect type (expected float or array of floats, got NoneType)")
    problems = Problems()
    arrays = {
        "settlement_days": np.asarray(settlement_days, dtype=np.int64),
        "face_amounts": np.asarray(face_amounts, dtype=np.float64),
        "coupons": np.asarray(coupons, dtype=np.float64),
        "issue_dates": None if issue_dates is None else np.asarray(issue_dates, dtype="datetime64[D]"),
    }
    for field, array in arrays.items():
        if array is not None and array.ndim >= 1 and array.shape[0] != n:
            problems.append(
                Problem(field, f"length {array.shape[0]} != schedules length {n}", np.arange(n, dtype=np.int64))
            )
            arrays[field] = None
    redemption_array: npt.NDArray[np.float64] | None
    try:
        redemption_array = np.broadcast_to(np.asarray(redemptions, dtype=np.float64), (n,))
    except ValueError:
        problems.append(
            Problem(
                "redemptions",
                f"shape {np.shape(redemptions)} does not broadcast to ({n},)",
                np.arange(n, dtype=np.int64),
            )
        )
        redemption_array = None
    problems.extend(
        _check(
            n,
            arrays["settlement_days"],
            arrays["face_amounts"],
            schedules,
            arrays["coupons"],
            redemption_array,
            arrays["issue_dates"],
            accrual_day_counter,
            payment_convention,
        )
    )
    _sort(problems)
    return problems


FIELDS = (
    "settlement_days",
    "face_amounts",
    "schedules",
    "coupons",
    "accrual_day_counter",
    "payment_convention",
    "redemptions",
    "issue_dates",
)


def _lengths_and_last_dates(schedules: Any, n: int) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.datetime64]]:
    """Each schedule's number of dates and its last date (NaT for none)."""
    if type(schedules) is Schedules:
        columns = schedules.date_columns(None, 1)  # the collection's own columns, read once
        offsets = np.frombuffer(columns[0], dtype=np.int64)
        serials = np.frombuffer(columns[1], dtype=np.int32).astype(np.int64)
        lengths = np.diff(offsets)
        last = np.full(n, _NAT_DAY)
        some = lengths > 0
        last[some] = serials[offsets[1:][some] - 1]
    else:
        rows = [[d.serial_number for d in s.dates] for s in schedules]
        lengths = np.fromiter((len(r) for r in rows), dtype=np.int64, count=n)
        last = np.array([r[-1] if r else _NAT_DAY for r in rows], dtype=np.int64)
    # Serial 0 is QuantLib's null date, no date at all.
    none = (last == _NAT_DAY) | (last == 0)
    days = np.where(none, 0, last) - _EPOCH_SERIAL
    days[none] = _NAT_DAY
    return lengths, days.view("datetime64[D]")


_EPOCH_SERIAL = 25569  # a QuantLib serial number of 1970-01-01
_NAT_DAY = np.iinfo(np.int64).min


def _check(
    n: int,
    settlement_days: Any,
    face_amounts: Any,
    schedules: Any,
    coupons: Any,
    redemptions: Any,
    issue_dates: Any,
    accrual_day_counter: Any,
    payment_convention: Any,
) -> Problems:
    problems = Problems()
    everyone = np.arange(n, dtype=np.int64)

    def report(field: str, reason: str, bad: npt.NDArray[np.bool_] | None = None) -> None:
        positions = everyone if bad is None else np.flatnonzero(bad).astype(np.int64)
        if len(positions):
            problems.append(Problem(field, reason, positions))

    def flat(field: str, values: Any, dims: Iterable[int] = (1,)) -> Any:
        """The field's values if it has a dimension count it takes, else None."""
        if values is None:
            return None
        array = np.asarray(values)
        if array.ndim not in dims:
            takes = " or ".join(f"{d}-D" for d in dims)
            report(field, f"has {array.ndim} dimensions, takes {takes}")
            return None
        return array

    days = flat("settlement_days", settlement_days)
    if days is not None:
        report("settlement_days", f"outside 0..{NATURAL_MAX}", (days < 0) | (days > NATURAL_MAX))
    faces = flat("face_amounts", face_amounts)
    if faces is not None:
        report("face_amounts", "not finite", ~np.isfinite(faces))
        report("face_amounts", "zero (a bond of no face amount cannot be traded)", faces == 0)
        report("face_amounts", "negative (a face amount is above zero)", faces < 0)
    lengths, last_dates = None, None
    if schedules is not None and n:
        lengths, last_dates = _lengths_and_last_dates(schedules, n)
        report("schedules", "fewer than two dates", lengths < 2)
    rates = flat("coupons", coupons, (1, 2))
    if rates is not None:
        if rates.ndim == 2:
            report("coupons", "row with no rate (every entry NaN)", np.isnan(rates).all(axis=1))
            report("coupons", "infinite rate", np.isinf(rates).any(axis=1))
        else:
            report("coupons", "not a finite rate", ~np.isfinite(rates))
    dates = flat("issue_dates", issue_dates)
    if dates is not None:
        dates = dates.astype("datetime64[D]")
        outside = ~np.isnat(dates) & ((dates < FIRST_DATE) | (dates > LAST_DATE))
        report("issue_dates", "outside QuantLib's dates (1901-01-01 to 2199-12-31)", outside)
        if lengths is not None and last_dates is not None and dates.shape == (n,):
            # Every question refuses the bond: its issue date must be before its maturity.
            late = ~np.isnat(dates) & ~outside & (lengths >= 2) & ~np.isnat(last_dates) & (dates >= last_dates)
            report("issue_dates", "on or after the maturity date (the schedule's last date)", late)
    if n and accrual_day_counter is None:
        report("accrual_day_counter", "None (every price needs a day counter)")
    redemption_values = flat("redemptions", redemptions)
    if redemption_values is not None:
        report("redemptions", "not finite", ~np.isfinite(redemption_values))
    if payment_convention is not None and n:
        try:
            value: int | None = int(payment_convention)
        except (TypeError, ValueError, OverflowError):
            value = None
        if value not in CONVENTIONS:
            report("payment_convention", f"{payment_convention!r} is not a BusinessDayConvention")
    _sort(problems)
    return problems

"""The names of a book's conventions, matched without regard to case.

A portfolio file and the command name calendars, business day conventions,
day counters, compoundings and frequencies by text; each ``*_named``
function here turns such a name, in any case (``"target"``,
``"actual/360"``, ``"modifiedfollowing"``), into what the stand-ins take,
or raises ValueError naming the known ones. The calendars and day counters
known are those the stand-ins know, read from them once.
"""

from __future__ import annotations

import enum
import functools
import re
from collections.abc import Mapping

from corvane.compounding import Compounding
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
from corvane.time.frequency import Frequency
from corvane.time.schedule import Schedule

__all__ = [
    "calendar_named",
    "calendars",
    "compounding_named",
    "convention_named",
    "day_counter_named",
    "day_counters",
    "frequency_named",
]

_QUOTED = re.compile(r"'([^']*)'")


def _known_from_refusal(make) -> tuple[str, ...]:
    """The names a stand-in lists when it refuses a name it does not know
    ("unknown ...; known: 'A', 'B'")."""
    try:
        make("\x00 no such name")
    except ValueError as exc:
        _, _, known = str(exc).partition("known:")
        names = tuple(_QUOTED.findall(known))
        if names:
            return names
        raise RuntimeError(f"the stand-ins name no known values in: {exc}") from None
    raise RuntimeError("the stand-ins took a name that does not exist")


@functools.cache
def calendars() -> tuple[str, ...]:
    """Every calendar the stand-ins know, by its own name.

    The names are read once, from the stand-ins' own list, and kept.

    Returns
    -------
    tuple of str
        The calendars' names, as ``Schedules.generate`` takes them.

    Raises
    ------
    RuntimeError
        The stand-ins name no calendars, or take a name that does not exist.

    Examples
    --------
    >>> from bonds_book import conventions
    >>> "TARGET" in conventions.calendars()
    True
    """
    return _known_from_refusal(lambda name: Schedule.generate(Date(2020, 1, 1), Date(2021, 1, 1), 12, name))


@functools.cache
def day_counters() -> tuple[str, ...]:
    """Every day counter the stand-ins know, by its own name.

    The names are read once, from the stand-ins' own list, and kept.

    Returns
    -------
    tuple of str
        The day counters' names, as ``DayCounter`` takes them.

    Raises
    ------
    RuntimeError
        The stand-ins name no day counters, or take a name that does not exist.

    Examples
    --------
    >>> from bonds_book import conventions
    >>> "30/360" in conventions.day_counters()
    True
    """
    return _known_from_refusal(DayCounter)


@functools.cache
def _by_folded_name(kind: str) -> Mapping[str, str]:
    names = calendars() if kind == "calendar" else day_counters()
    return {name.casefold(): name for name in names}


def _named(kind: str, text: str) -> str:
    if not isinstance(text, str):
        raise TypeError(f"a {kind} is named by a str, not {type(text).__name__}")
    known = _by_folded_name(kind)
    name = known.get(text.strip().casefold())
    if name is None:
        raise ValueError(f"unknown {kind} {text!r}; known: {', '.join(map(repr, known.values()))}")
    return name


def calendar_named(text: str) -> str:
    """The calendar called ``text`` in any case, by its own name.

    Parameters
    ----------
    text : str
        A name of ``calendars()`` in any case; spaces around it are ignored.

    Returns
    -------
    str
        The calendar's own name, as ``Schedules.generate`` takes it.

    Raises
    ------
    TypeError
        ``text`` is not a str.
    ValueError
        No calendar has that name; the message lists the known ones.

    Examples
    --------
    >>> from bonds_book import conventions
    >>> conventions.calendar_named(" target ")
    'TARGET'
    >>> conventions.calendar_named("mars")
    Traceback (most recent call last):
    ...
    ValueError: unknown calendar 'mars'; known: 'NullCalendar', 'TARGET', ...
    """
    return _named("calendar", text)


@functools.cache
def _day_counter(name: str) -> DayCounter:
    return DayCounter(name)


def day_counter_named(text: str) -> DayCounter:
    """The DayCounter called ``text`` in any case.

    Parameters
    ----------
    text : str
        A name of ``day_counters()`` in any case; spaces around it are ignored.

    Returns
    -------
    DayCounter
        The day counter; the same object for the same name.

    Raises
    ------
    TypeError
        ``text`` is not a str.
    ValueError
        No day counter has that name; the message lists the known ones.

    Examples
    --------
    >>> from bonds_book import conventions
    >>> conventions.day_counter_named("actual/360")
    DayCounter('Actual/360')
    """
    return _day_counter(_named("day counter", text))


def _member(kind: type[enum.IntEnum], text: str) -> enum.IntEnum:
    if not isinstance(text, str):
        raise TypeError(f"a {kind.__name__} is named by a str, not {type(text).__name__}")
    folded = text.strip().casefold()
    for member in kind:
        if member.name.casefold() == folded:
            return member
    raise ValueError(f"unknown {kind.__name__} {text!r}; known: {', '.join(m.name for m in kind)}")


def convention_named(text: str) -> BusinessDayConvention:
    """The BusinessDayConvention called ``text`` in any case.

    Parameters
    ----------
    text : str
        The name of a member of ``BusinessDayConvention`` in any case; spaces around it are
        ignored.

    Returns
    -------
    BusinessDayConvention
        The member of that name.

    Raises
    ------
    TypeError
        ``text`` is not a str.
    ValueError
        No member has that name; the message lists the known ones.

    Examples
    --------
    >>> from bonds_book import conventions
    >>> conventions.convention_named("modifiedfollowing")
    <BusinessDayConvention.ModifiedFollowing: 1>
    """
    return BusinessDayConvention(_member(BusinessDayConvention, text))


def compounding_named(text: str) -> Compounding:
    """The Compounding called ``text`` in any case.

    Parameters
    ----------
    text : str
        The name of a member of ``Compounding`` in any case; spaces around it are
        ignored.

    Returns
    -------
    Compounding
        The member of that name.

    Raises
    ------
    TypeError
        ``text`` is not a str.
    ValueError
        No member has that name; the message lists the known ones.

    Examples
    --------
    >>> from bonds_book import conventions
    >>> conventions.compounding_named("simple")
    <Compounding.Simple: 0>
    """
    return Compounding(_member(Compounding, text))


def frequency_named(text: str) -> Frequency:
    """The Frequency called ``text`` in any case.

    Parameters
    ----------
    text : str
        The name of a member of ``Frequency`` in any case; spaces around it are
        ignored.

    Returns
    -------
    Frequency
        The member of that name.

    Raises
    ------
    TypeError
        ``text`` is not a str.
    ValueError
        No member has that name; the message lists the known ones.

    Examples
    --------
    >>> from bonds_book import conventions
    >>> conventions.frequency_named("semiannual")
    <Frequency.Semiannual: 2>
    >>> conventions.frequency_named(2)
    Traceback (most recent call last):
    ...
    TypeError: a Frequency is named by a str, not int
    """
    return Frequency(_member(Frequency, text))

"""The stand-ins' value types: Date and Period, DayCounter and the
BusinessDayConvention enumeration."""

import pytest

from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date, Period
from corvane.time.daycounter import DayCounter


# ---- Date and Period ---------------------------------------------------------


def test_null_date():
    for d in (Date(), Date.__new__(Date)):  # tp_new alone leaves the null date
        assert d.serial_number == 0
        assert repr(d) == "Date()"
        assert d == Date() and hash(d) == hash(Date())
        for attr in ("year", "month", "day"):
            with pytest.raises(ValueError):
                getattr(d, attr)
        with pytest.raises(ValueError):
            d.isoformat()


def test_date_fields_and_formatting():
    d = Date(1970, 1, 1)
    assert d.serial_number == 25569
    assert (d.year, d.month, d.day) == (1970, 1, 1)
    assert repr(d) == "Date(1970, 1, 1)"
    assert Date(year=2024, month=2, day=29).isoformat() == "2024-02-29"
    assert Date(1901, 1, 1).serial_number == 367
    assert Date(2199, 12, 31).serial_number == 109574


@pytest.mark.parametrize(
    "args, error",
    [
        ((1900, 12, 31), ValueError),
        ((2200, 1, 1), ValueError),
        ((2023, 2, 29), ValueError),
        ((2024, 0, 1), ValueError),
        ((2024, 13, 1), ValueError),
        ((2024, 1, 0), ValueError),
        ((2024, 4, 31), ValueError),
        ((10**30, 1, 1), ValueError),
        ((-(10**30), 1, 1), ValueError),
        ((2024, 1), TypeError),
        ((2024, 1, 1, 1), TypeError),
        ((2024.0, 1, 1), TypeError),
        (("2024", 1, 1), TypeError),
        ((None, 1, 1), TypeError),
    ],
)
def test_date_rejects(args, error):
    with pytest.raises(error):
        Date(*args)


@pytest.mark.parametrize(
    "args, message",
    [
        ((10**20, 1, 1), r"^year 100000000000000000000 is out of range \[1901, 2199\]$"),
        ((-(10**20), 1, 1), r"^year -100000000000000000000 is out of range"),
        ((2024, 2**40, 1), r"^month 1099511627776 is out of range \[1, 12\]$"),
        ((2024, 2, -(10**19)), r"^day -10000000000000000000 is out of range \[1, 29\]$"),
    ],
)
def test_date_errors_show_the_value_given(args, message):
    with pytest.raises(ValueError, match=message):
        Date(*args)


def test_date_never_changes_once_made():
    d = Date(2020, 1, 1)
    held = {d: "kept"}
    d.__init__(2021, 6, 1)  # no initialiser of its own: nothing to change
    assert d == Date(2020, 1, 1) and held[Date(2020, 1, 1)] == "kept" and d in held
    # Everything is read when the object is made, by new alone.
    assert Date.__new__(Date, 2021, 6, 1) == Date(2021, 6, 1)
    assert Date.__new__(Date).serial_number == 0


def test_date_ordering_and_hash_follow_serial_number():
    a, b = Date(2020, 1, 1), Date(2020, 1, 2)
    assert Date() < a < b and b >= a and a != b
    assert a == Date(2020, 1, 1) and hash(a) == hash(Date(2020, 1, 1)) == a.serial_number
    assert sorted([b, Date(), a]) == [Date(), a, b]
    assert len({a, Date(2020, 1, 1), b}) == 2
    assert (a == a.serial_number) is False
    with pytest.raises(TypeError):
        a < 1


def test_date_fields_are_read_only():
    d = Date(2020, 1, 1)
    for attr in ("serial_number", "year", "month", "day"):
        with pytest.raises(AttributeError):
            setattr(d, attr, 1)


def test_period():
    p = Period(6, 2)
    assert (p.length, p.units) == (6, 2)
    with pytest.raises(AttributeError):
        p.length = 1
    for bad in ((1,), (1, 99), (1.5, 2), ("1", 2)):
        with pytest.raises((TypeError, ValueError)):
            Period(*bad)


# ---- DayCounter --------------------------------------------------------------


@pytest.mark.parametrize(
    "name, expected",
    [
        ("Actual/360", 366 / 360),
        ("Actual/365 (Fixed)", 366 / 365),
        ("30/360", 1.0),
        ("Actual/Actual (ISDA)", 1.0),
    ],
)
def test_day_counter_year_fraction(name, expected):
    dc = DayCounter(name)
    assert dc.name == name
    assert dc.year_fraction(Date(2020, 1, 1), Date(2021, 1, 1)) == pytest.approx(expected)


@pytest.mark.parametrize("name", ["Actual/361", "30/360\0anything", "30/360 "])
def test_unknown_day_counter_lists_the_known_names(name):
    with pytest.raises(ValueError) as caught:
        DayCounter(name)
    assert str(caught.value) == (
        f"unknown day counter {name!r}; known: 'Actual/360', 'Actual/365 (Fixed)', '30/360', 'Actual/Actual (ISDA)'"
    )


def test_day_counter_default_and_errors():
    assert DayCounter().name == "Actual/365 (Fixed)"
    for bad in ("actual/360", "", "Actual/365"):
        with pytest.raises(ValueError):
            DayCounter(bad)
    with pytest.raises(TypeError):
        DayCounter(360)
    dc = DayCounter()
    with pytest.raises(TypeError):
        dc.year_fraction(Date(2020, 1, 1))
    with pytest.raises(TypeError):
        dc.year_fraction(Date(2020, 1, 1), "2021-01-01")
    with pytest.raises(ValueError):
        dc.year_fraction(Date(), Date(2021, 1, 1))


# ---- BusinessDayConvention ---------------------------------------------------


def test_business_day_convention_values():
    assert [(c.name, int(c)) for c in BusinessDayConvention] == [
        ("Following", 0),
        ("ModifiedFollowing", 1),
        ("Preceding", 2),
        ("ModifiedPreceding", 3),
        ("Unadjusted", 4),
        ("HalfMonthModifiedFollowing", 5),
        ("Nearest", 6),
    ]

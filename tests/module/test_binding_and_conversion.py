"""Binding of the constructor's arguments, the type tests of the sibling
arguments, and the conversion of Python values to native integers."""

from __future__ import annotations

import enum

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

from generated_values import GENERATED, GeneratedError, state_of, valid_arguments
from helpers import (
    ENTRIES,
    Convertible,
    arguments as required,
    entry_lines,
    make_bonds,
    make_schedules,
    positional,
    run_python,
)
from corvane.portfolio.instruments import bonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.daycounter import DayCounter

FixedRateBonds = bonds.FixedRateBonds
CONVENTION_RANGE = "value too large to convert to enum QuantLib::BusinessDayConvention"


def raised(call) -> BaseException:
    with pytest.raises(BaseException) as info:
        call()
    return info.value


class KeySubclass(str):
    """A str subclass whose hash differs from that of equal text, so a
    dictionary lookup by the plain name does not find it."""

    def __hash__(self):
        return hash(str(self)) ^ 0x5A5A


# --- binding ---------------------------------------------------------------


def _counts(n, given):
    return f"__init__() takes {n} positional arguments ({given} given)"


BINDING_FAILURES = [
    pytest.param((), {}, _counts("at least 5", 0), id="no-arguments"),
    pytest.param(tuple(range(4)), {}, _counts("at least 5", 4), id="four-positional"),
    pytest.param(tuple(range(9)), {}, _counts("at most 8", 9), id="nine-positional"),
    pytest.param(tuple(range(9)), {"coupons": 1}, _counts("at most 8", 9), id="nine-positional-with-keyword"),
    pytest.param(tuple(range(9)), {"bogus": 1}, _counts("at most 8", 9), id="nine-positional-before-keywords"),
]


@pytest.mark.parametrize("args, kwargs, message", BINDING_FAILURES)
def test_positional_count_is_checked(args, kwargs, message):
    error = raised(lambda: FixedRateBonds(*args, **kwargs))
    assert type(error) is TypeError
    assert str(error) == message
    assert entry_lines(error) == [ENTRIES.init.binding]


@pytest.mark.parametrize(
    "npos, keywords, message",
    [
        pytest.param(
            5, {"face_amounts": 1}, "__init__() got multiple values for keyword argument 'face_amounts'", id="duplicate"
        ),
        pytest.param(5, {"coupon": 1}, "__init__() got an unexpected keyword argument 'coupon'", id="unexpected"),
        pytest.param(
            5,
            {"redemptions": 1.0, "coupon": 1},
            "__init__() got an unexpected keyword argument 'coupon'",
            id="unexpected-after-valid",
        ),
        pytest.param(
            2,
            {"settlement_days": 1},
            "__init__() got multiple values for keyword argument 'settlement_days'",
            id="duplicate-of-first",
        ),
        pytest.param(
            5,
            {KeySubclass("schedules"): 1},
            "__init__() got multiple values for keyword argument 'schedules'",
            id="duplicate-str-subclass",
        ),
        pytest.param(
            5,
            {KeySubclass("nothing"): 1},
            "__init__() got an unexpected keyword argument 'nothing'",
            id="unexpected-str-subclass",
        ),
    ],
)
def test_bad_keywords(npos, keywords, message):
    error = raised(lambda: FixedRateBonds(*positional()[:npos], **keywords))
    assert type(error) is TypeError
    assert str(error) == message
    assert entry_lines(error) == [ENTRIES.init.binding]


@pytest.mark.parametrize(
    "npos, drop, given",
    [
        pytest.param(0, "schedules", 2, id="all-keywords-schedules-missing"),
        pytest.param(2, "schedules", 2, id="two-positional-schedules-missing"),
        pytest.param(1, "coupons", 3, id="coupons-missing"),
        pytest.param(0, "settlement_days", 0, id="first-missing"),
        pytest.param(3, "accrual_day_counter", 4, id="last-required-missing"),
    ],
)
def test_missing_required_reports_its_position(npos, drop, given):
    arguments = required()
    values = list(arguments.values())
    keywords = {k: v for i, (k, v) in enumerate(arguments.items()) if i >= npos and k != drop}
    keywords["redemptions"] = 1.0  # keywords present even when only optional ones are given
    error = raised(lambda: FixedRateBonds(*values[:npos], **keywords))
    assert type(error) is TypeError
    assert str(error) == _counts("at least 5", given)
    assert entry_lines(error) == [ENTRIES.init.binding]


def test_non_string_keyword_is_refused():
    instance = FixedRateBonds.__new__(FixedRateBonds)
    for call in (
        lambda: instance.__init__(**{1: 2}),
        lambda: FixedRateBonds.__init__(instance, *positional(), **{1: 2}),
    ):
        error = raised(call)
        assert type(error) is TypeError
        assert "keywords must be strings" in str(error)
        assert entry_lines(error) == [ENTRIES.init.binding]
    assert instance.schedules is None


def test_every_parameter_binds_by_keyword():
    arguments = required()
    dates = np.array(["2021-01-01", "2021-02-01", "2021-03-01"], dtype="datetime64[D]")
    arguments.update(payment_convention=3, redemptions=np.array([99.0, 100.0, 101.0]), issue_dates=dates)
    collection = FixedRateBonds(**dict(reversed(list(arguments.items()))))
    assert collection.settlement_days is arguments["settlement_days"]
    assert collection.face_amounts is arguments["face_amounts"]
    assert collection.schedules is arguments["schedules"]
    assert collection.coupons is arguments["coupons"]
    assert np.shares_memory(collection.issue_dates, dates)
    assert collection.redemptions.tolist() == [99.0, 100.0, 101.0]
    bond = collection[1]
    assert bond.payment_convention == 3
    assert bond.accrual_day_counter is arguments["accrual_day_counter"]


def test_positional_and_keyword_mix_binds_each_parameter_once():
    values = positional()
    collection = FixedRateBonds(*values[:5], 4, issue_dates=None, redemptions=90.0)
    assert collection[2].payment_convention == 4
    assert collection.redemptions.tolist() == [90.0] * 3
    assert collection.issue_dates is None
    # eight positional arguments
    collection = FixedRateBonds(*values, 2, 80.0, None)
    assert collection[0].payment_convention == 2
    assert collection.redemptions.tolist() == [80.0] * 3


def test_str_subclass_keywords_bind_by_equality():
    arguments = required()
    arguments = {KeySubclass(k) if k in ("coupons", "schedules") else k: v for k, v in arguments.items()}
    arguments[KeySubclass("redemptions")] = 42.0
    collection = FixedRateBonds(**arguments)
    assert collection.coupons is arguments[KeySubclass("coupons")]
    assert collection.redemptions.tolist() == [42.0] * 3

    # a subclass that keeps str's hash is found by the dictionary lookup itself
    class PlainKey(str):
        pass

    collection = FixedRateBonds(*positional()[:4], **{PlainKey("accrual_day_counter"): None})
    assert collection[0].accrual_day_counter is None


# --- payment convention ------------------------------------------------------


class IntWithOwnInt(int):
    def __int__(self):  # never consulted: an int subclass is read by its value
        return 6


class Colour(enum.IntEnum):
    GREEN = 5


class IndexOnly:
    def __index__(self):
        return 1


@pytest.mark.parametrize(
    "value, stored",
    [
        (0, 0),
        (6, 6),
        (True, 1),
        (1.9, 1),
        (2.9, 2),
        (-0.5, 0),
        (np.int64(3), 3),
        (np.uint8(4), 4),
        (np.float64(4.7), 4),
        (Colour.GREEN, 5),
        (IntWithOwnInt(2), 2),
        (Convertible(5), 5),
    ],
    ids=repr,
)
def test_convention_accepted(value, stored):
    bond = make_bonds(payment_convention=value)[0]
    assert bond.payment_convention == stored


def test_convention_keeps_all_32_bits():
    # The stored value is carried unchanged; read back as a signed 32-bit
    # number it is -1, which the enumeration refuses at element access.
    for stored, shown in [(4294967295, -1), (Convertible(2**31), -(2**31))]:
        collection = make_bonds(payment_convention=stored)
        with pytest.raises(ValueError) as info:
            collection[0]
        assert str(info.value) == f"{shown} is not a valid BusinessDayConvention"


@pytest.mark.parametrize(
    "value, exception, message",
    [
        (-1, OverflowError, CONVENTION_RANGE),
        (4294967296, OverflowError, CONVENTION_RANGE),
        (2**62, OverflowError, CONVENTION_RANGE),
        (-(2**63), OverflowError, CONVENTION_RANGE),
        (-1.5, OverflowError, CONVENTION_RANGE),
        (Convertible(-7), OverflowError, CONVENTION_RANGE),
        (np.int64(-1), OverflowError, CONVENTION_RANGE),
        (2**63, OverflowError, None),
        (2**64, OverflowError, None),
        (-(2**63) - 1, OverflowError, None),
        (None, TypeError, "an integer is required"),
        ("3", TypeError, "an integer is required"),
        (IndexOnly(), TypeError, "an integer is required"),
        (Convertible("1"), TypeError, "__int__ returned non-int (type str)"),
        (Convertible(1.0), TypeError, "__int__ returned non-int (type float)"),
        (Convertible(ZeroDivisionError), ZeroDivisionError, "raised by __int__"),
        (float("nan"), ValueError, None),
        (float("inf"), OverflowError, None),
    ],
    ids=repr,
)
def test_convention_refused(value, exception, message):
    error = raised(lambda: make_bonds(payment_convention=value))
    assert type(error) is exception
    if message is not None:
        assert str(error) == message
    else:  # the interpreter's own error, not the module's range message
        assert str(error) != CONVENTION_RANGE
    assert entry_lines(error) == [ENTRIES.init.convention]


def test_int_subclass_from_int_is_deprecated():
    result = run_python(
        """
        import sys, warnings
        sys.path.insert(0, "tests/support")
        from helpers import ENTRIES, make_bonds, entry_lines

        class Sub(int):
            pass

        class C:
            def __int__(self):
                return Sub(3)

        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            collection = make_bonds(payment_convention=C())
        assert collection[0].payment_convention == 3
        assert [w.category for w in caught] == [DeprecationWarning], caught
        assert str(caught[0].message) == (
            "__int__ returned non-int (type Sub).  The ability to return an instance of a strict "
            "subclass of int is deprecated, and may be removed in a future version of Python."
        ), caught[0].message

        with warnings.catch_warnings():
            warnings.simplefilter("error")
            try:
                make_bonds(payment_convention=C())
            except DeprecationWarning as error:
                assert str(error).startswith("__int__ returned non-int (type Sub).  The ability"), error
                assert entry_lines(error) == [ENTRIES.init.convention], entry_lines(error)
            else:
                raise AssertionError("no error")
        print("done")
        """
    )
    assert result.stdout.strip() == "done"


# --- natural numbers (settlement days, read at element access) --------------


@pytest.mark.parametrize(
    "value, message",
    [
        (-1, "can't convert negative value to QuantLib::Natural"),
        (np.iinfo(np.int64).min, "can't convert negative value to QuantLib::Natural"),
        (2**32, "value too large to convert to QuantLib::Natural"),
        (np.iinfo(np.int64).max, "value too large to convert to QuantLib::Natural"),
    ],
)
def test_settlement_days_out_of_natural_range(value, message):
    collection = make_bonds(settlement_days=np.array([2, value, 3], dtype=np.int64))
    assert collection[0].settlement_days == 2
    with pytest.raises(OverflowError) as info:
        collection[1]
    assert str(info.value) == message


def test_settlement_days_natural_bounds_accepted():
    collection = make_bonds(settlement_days=np.array([0, 2**32 - 1, 7], dtype=np.int64))
    assert [bond.settlement_days for bond in collection] == [0, 2**32 - 1, 7]


# --- type tests of the sibling arguments -----------------------------------


@pytest.mark.parametrize(
    "name, value, expected, got",
    [
        ("schedules", [], "corvane.portfolio.time.schedules.Schedules", "list"),
        ("schedules", DayCounter(), "corvane.portfolio.time.schedules.Schedules", "corvane.time.daycounter.DayCounter"),
        ("accrual_day_counter", [], "corvane.time.daycounter.DayCounter", "list"),
        (
            "accrual_day_counter",
            make_schedules(3),
            "corvane.time.daycounter.DayCounter",
            "corvane.portfolio.time.schedules.Schedules",
        ),
    ],
)
def test_wrong_sibling_type(name, value, expected, got):
    error = raised(lambda: make_bonds(**{name: value}))
    assert type(error) is TypeError
    assert str(error) == f"Argument '{name}' has incorrect type (expected {expected}, got {got})"
    assert error.args == (str(error),)
    assert entry_lines(error) == []  # the type test adds no entry of its own


def test_schedules_subclass_and_none_day_counter_accepted():
    class MySchedules(Schedules):
        pass

    schedules = make_schedules(2, cls=MySchedules)
    collection = make_bonds(2, schedules=schedules, accrual_day_counter=None)
    assert collection.schedules is schedules
    assert len(collection) == 2
    assert collection[1].accrual_day_counter is None


def test_none_schedules_passes_type_test_but_has_no_length():
    error = raised(lambda: make_bonds(schedules=None))
    assert type(error) is TypeError
    assert "NoneType" in str(error) and "len()" in str(error)
    assert entry_lines(error) == [ENTRIES.init.length]


def test_wrong_schedules_reported_before_numpy_sees_arguments():
    touched = []

    class Refuses:
        def __array__(self, *args, **kwargs):
            touched.append(True)
            raise RuntimeError("converted")

        def __len__(self):
            touched.append(True)
            return 3

    error = raised(lambda: make_bonds(settlement_days=Refuses(), schedules=[]))
    assert type(error) is TypeError and "'schedules'" in str(error)
    error = raised(lambda: make_bonds(coupons=Refuses(), accrual_day_counter=1))
    assert type(error) is TypeError and "'accrual_day_counter'" in str(error)
    assert touched == []
    # a bad convention is reported before the type tests
    error = raised(lambda: make_bonds(payment_convention=None, schedules=[], settlement_days=Refuses()))
    assert str(error) == "an integer is required"
    assert touched == []


# --- generated argument lists -------------------------------------------------


class Key(str):
    """A keyword name that is a str subclass, compared by its own __eq__."""

    def __eq__(self, other):
        if self.startswith("raise"):
            raise GeneratedError("eq")
        return str.__eq__(self, other)

    __hash__ = str.__hash__


PARAMETERS = [
    "settlement_days",
    "face_amounts",
    "schedules",
    "coupons",
    "accrual_day_counter",
    "payment_convention",
    "redemptions",
    "issue_dates",
]


@pytest.mark.slow
@GENERATED
@given(
    positional=st.integers(0, 10),
    names=st.lists(
        st.one_of(
            st.sampled_from(PARAMETERS + ["coupon", "", "raise_me"]),
            st.sampled_from(PARAMETERS + ["raise_me"]).map(Key),
        ),
        max_size=9,
    ),
)
def test_binding_generated_argument_lists(positional, names):
    valid = valid_arguments(3)
    valid.update(payment_convention=1, redemptions=99.0, issue_dates=None)
    values = [valid[name] for name in PARAMETERS]
    args = (values + [None, None])[:positional]
    kwargs = {}
    for name in names:
        try:
            kwargs[name] = valid.get(str(name))
        except GeneratedError:  # two equal names, one of which refuses to compare
            pass
    collection = make_bonds(2)
    before = state_of(collection)
    try:
        collection.__init__(*args, **kwargs)
    except (TypeError, GeneratedError):
        properties, elements = state_of(collection)
        assert all(now is then for now, then in zip(properties, before[0]))
        assert elements == before[1]
    else:
        assert len(collection) == 3 and collection.settlement_days is valid["settlement_days"]

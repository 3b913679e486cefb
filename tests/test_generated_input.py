"""Generated input for construction and indexing.

Arbitrary arrays (every dtype, shape, byte order and memory layout), Python
values and objects whose conversion methods raise or return nonsense are
handed to the constructor, and keys of every kind to ``__getitem__``. Each
call either gives a result that matches a model built from the stored
arrays, or raises an exception of a legitimate class; a failed construction
leaves the collection exactly as it was.

``BONDS_HYPOTHESIS_EXAMPLES`` sets the number of examples per test (lower
it for slow builds such as the sanitizer one, raise it for a long run).
"""

from __future__ import annotations

import math
import os
import sys
import warnings

import hypothesis.extra.numpy as hnp
import numpy as np
import pytest
from helpers import arguments, make_bonds, make_schedules
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.portfolio.instruments import bonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date

EXAMPLES = int(os.environ.get("BONDS_HYPOTHESIS_EXAMPLES", "250"))
GENERATED = settings(
    max_examples=EXAMPLES,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much],
)

# QuantLib's range of serial numbers and the serial of 1970-01-01.
MIN_SERIAL, MAX_SERIAL, EPOCH_SERIAL = 367, 109574, 25569
NAT = np.iinfo(np.int64).min


class GeneratedError(Exception):
    """Raised by the methods of generated objects."""


class BeyondSerials(Exception):
    """A day count whose serial number leaves the 64-bit range: refused with
    OverflowError, or wrapped into a serial QuantLib refuses."""


class IntSubclass(int):
    pass


class FloatSubclass(float):
    pass


# Exceptions a call may legitimately end with: the module's own classes,
# QuantLib's RuntimeError, whatever NumPy raises for a conversion it refuses
# (its exception classes derive from these), and the generated objects' own.
LEGITIMATE = (TypeError, ValueError, IndexError, OverflowError, RuntimeError, GeneratedError)


def legitimate(warnings_are_errors: bool) -> tuple[type[BaseException], ...]:
    # With warnings turned into errors, NumPy's cast warnings and the
    # DeprecationWarning of an __int__ returning an int subclass are raised.
    return LEGITIMATE + (Warning,) if warnings_are_errors else LEGITIMATE


# --- generated values -------------------------------------------------------

SIMPLE_DTYPES = st.one_of(
    hnp.boolean_dtypes(),
    hnp.integer_dtypes(endianness="?"),
    hnp.unsigned_integer_dtypes(endianness="?"),
    hnp.floating_dtypes(endianness="?", sizes=(16, 32, 64, 128)),
    hnp.complex_number_dtypes(endianness="?"),
    hnp.datetime64_dtypes(min_period="ns", max_period="Y", endianness="?"),
    hnp.timedelta64_dtypes(min_period="ns", max_period="D", endianness="?"),
    hnp.unicode_string_dtypes(endianness="?", max_len=4),
    hnp.byte_string_dtypes(max_len=4),
)
DTYPES = st.one_of(
    SIMPLE_DTYPES,
    st.just(np.dtype(object)),
    hnp.array_dtypes(subtype_strategy=SIMPLE_DTYPES, min_size=1, max_size=3),
)

INT_RESULTS = [GeneratedError, "7", None, 1.5, 0, 3, -1, True, IntSubclass(2), 2**64, -(2**70), np.int64(4)]
FLOAT_RESULTS = [GeneratedError, "1.0", None, 2, math.nan, math.inf, FloatSubclass(1.5), 1e308, np.float64(2.5)]
ARRAY_RESULTS = [
    GeneratedError,
    "x",
    None,
    [1, 2, 3],
    np.arange(3),
    np.array(5.0),
    np.zeros((3, 2)),
    np.array(["a", "b", "c"]),
    np.arange(6)[::2],
]
LEN_RESULTS = [GeneratedError, -1, 2**70, "3", None, 0, 3, 1000]
ITEM_VALUES = [1, 2.5, "x", None, [1, 2], 2**70, math.nan]


def returning(result):
    """A method that returns ``result``, or raises it when it is GeneratedError."""
    if result is GeneratedError:

        def method(self, *args, **kwargs):
            raise GeneratedError("generated")

    else:

        def method(self, *args, **kwargs):
            return result

    return method


def sequence_items(count, value):
    """__getitem__ of a sequence of ``count`` items equal to ``value``."""

    def method(self, key):
        if isinstance(key, int) and 0 <= key < count:
            return value
        raise IndexError(key)

    return method


@st.composite
def odd_objects(draw):
    """An object of a new class whose conversion methods raise or return nonsense."""
    names = draw(st.sets(st.sampled_from(["__int__", "__float__", "__index__", "__array__", "__len__", "__getitem__"]), min_size=1))
    namespace = {}
    for name in sorted(names):
        if name in ("__int__", "__index__"):
            namespace[name] = returning(draw(st.sampled_from(INT_RESULTS)))
        elif name == "__float__":
            namespace[name] = returning(draw(st.sampled_from(FLOAT_RESULTS)))
        elif name == "__array__":
            namespace[name] = returning(draw(st.sampled_from(ARRAY_RESULTS)))
        elif name == "__len__":
            namespace[name] = returning(draw(st.sampled_from(LEN_RESULTS)))
        else:
            count = draw(st.integers(0, 4))
            namespace[name] = draw(
                st.sampled_from([returning(GeneratedError), sequence_items(count, draw(st.sampled_from(ITEM_VALUES)))])
            )
    namespace["__repr__"] = lambda self, names=tuple(sorted(names)): f"<odd {names}>"
    return type("Odd", (), namespace)()


HUGE_INTS = st.sampled_from([2**31, 2**32 - 1, 2**32, 2**63 - 1, 2**63, 2**64, -(2**63), -(2**63) - 1, 2**200, -(2**200)])
PYTHON_SCALARS = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(-(2**70), 2**70),
    HUGE_INTS,
    st.floats(allow_nan=True, allow_infinity=True),
    st.complex_numbers(max_magnitude=1e10),
    st.text(max_size=5),
    st.sampled_from(["1", "2.5", "2020-01-01", "NaT", "nan"]),
    st.binary(max_size=4),
)
NUMPY_SCALARS = SIMPLE_DTYPES.flatmap(hnp.from_dtype)
SCALARS = st.one_of(PYTHON_SCALARS, NUMPY_SCALARS, odd_objects())
NESTED_LISTS = st.recursive(SCALARS, lambda inner: st.lists(inner, max_size=4), max_leaves=8)


NUMERIC_DTYPES = st.one_of(
    hnp.integer_dtypes(endianness="?"),
    hnp.unsigned_integer_dtypes(endianness="?"),
    hnp.floating_dtypes(endianness="?", sizes=(16, 32, 64, 128)),
    hnp.datetime64_dtypes(min_period="ns", max_period="Y", endianness="?"),
)


@st.composite
def arrays(draw, n, dtypes=DTYPES):
    """An array of a dtype from ``dtypes`` and of a shape that often has
    first extent n, sometimes reached as a non-contiguous view."""
    dtype = draw(dtypes)
    shape = draw(
        st.one_of(
            st.just((n,)),
            st.tuples(st.just(n), st.integers(0, 3)),
            hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=4),
        )
    )
    if dtype == np.dtype(object):
        elements = SCALARS
    else:
        elements = None
    layout = draw(st.sampled_from(["plain", "reversed", "strided", "transposed"]))
    if layout == "strided" and shape:
        base_shape = (shape[0] * 2,) + shape[1:]
    elif layout == "transposed":
        base_shape = shape[::-1]
    else:
        base_shape = shape
    base = draw(hnp.arrays(dtype, base_shape, elements=elements))
    if layout == "reversed" and base.ndim:
        return base[::-1]
    if layout == "strided" and base.ndim:
        return base[::2]
    if layout == "transposed":
        return base.T
    return base


EXTREME_DAY_COUNTS = st.lists(
    st.one_of(
        st.sampled_from([NAT, NAT + 1, -1, 0, 2**63 - 1, 2**63 - 1 - EPOCH_SERIAL, 2**63 - EPOCH_SERIAL]),
        st.integers(-(2**63), 2**63 - 1),
    ),
    min_size=1,
    max_size=4,
).map(lambda days: np.array(days, dtype=np.int64).view("datetime64[D]"))


def values(n):
    return st.one_of(arrays(n), arrays(n, NUMERIC_DTYPES), EXTREME_DAY_COUNTS, NESTED_LISTS, SCALARS, st.lists(PYTHON_SCALARS, min_size=n, max_size=n))


def valid_arguments(n, two_dimensional=False, with_issue_dates=False):
    overrides = {}
    if two_dimensional:
        overrides["coupons"] = np.full((n, 3), 0.04)
    if with_issue_dates:
        overrides["issue_dates"] = np.datetime64("2020-01-01") + np.arange(n)
    return arguments(n, **overrides)


@st.composite
def constructor_arguments(draw):
    """Valid arguments for n bonds, some of them replaced by generated values."""
    n = draw(st.one_of(st.just(3), st.integers(0, 4)))
    arguments = valid_arguments(n, draw(st.booleans()), draw(st.booleans()))
    replaced = draw(
        st.sets(
            st.sampled_from(
                ["settlement_days", "face_amounts", "coupons", "redemptions", "issue_dates", "payment_convention",
                 "schedules", "accrual_day_counter"]
            ),
            min_size=1,
            max_size=3,
        )
    )
    for name in replaced:
        if name == "schedules":
            arguments[name] = draw(st.one_of(SCALARS, st.just(make_schedules(n)), st.just(Schedules([]))))
        elif name == "accrual_day_counter":
            arguments[name] = draw(st.one_of(SCALARS, st.just(None)))
        elif name == "payment_convention":
            arguments[name] = draw(
                st.one_of(SCALARS, st.integers(-2, 8), HUGE_INTS, st.sampled_from(list(BusinessDayConvention)))
            )
        else:
            arguments[name] = draw(values(n))
    return n, arguments


# --- the model of one element -----------------------------------------------


def natural(value):
    """Settlement days the way the collection converts them."""
    number = value if isinstance(value, int) else type(value).__int__(value)
    if not 0 <= number <= 2**32 - 1:
        raise OverflowError(number)
    return int(number)


def expected_fields(collection, i):
    """The eight bond fields at position i, computed from the stored arrays
    in the order the collection reads them; or the exception raised first."""
    schedule = collection.schedules[i]
    coupons = collection.coupons
    if coupons.ndim == 1:
        rates = [float(coupons[i])]
    else:
        rates = [float(c) for c in coupons[i] if not np.isnan(c)]
    if collection.issue_dates is None:
        serial = 0
    else:
        days = collection.issue_dates.view("i8")[i]
        days = days if isinstance(days, int) else type(days).__int__(days)
        if days == NAT:
            serial = 0
        elif days > np.iinfo(np.int64).max - EPOCH_SERIAL:
            raise BeyondSerials(days)
        else:
            serial = days + EPOCH_SERIAL
            if not MIN_SERIAL <= serial <= MAX_SERIAL:
                raise RuntimeError(serial)
    days = natural(collection.settlement_days[i])
    face = float(collection.face_amounts[i])
    return days, face, schedule, rates, serial, float(collection.redemptions[i])


def comparable(value):
    """Floats (and lists of them) in a form where NaN equals NaN."""
    if isinstance(value, float):
        return ("nan",) if math.isnan(value) else value
    if isinstance(value, list):
        return [comparable(v) for v in value]
    return value


def fields_of(bond):
    assert type(bond) is FixedRateBond
    assert type(bond.settlement_days) is int
    assert type(bond.face_amount) is float
    assert type(bond.coupons) is list and all(type(c) is float for c in bond.coupons)
    assert type(bond.redemption) is float
    assert type(bond.issue_date) is Date
    return (
        bond.settlement_days,
        comparable(bond.face_amount),
        bond.schedule,
        comparable(bond.coupons),
        bond.issue_date.serial_number,
        comparable(bond.redemption),
    )


def expected_convention(argument):
    """The member (or the exception) the stored convention reaches the bond as."""
    if argument is None:
        return BusinessDayConvention.Following
    number = argument if isinstance(argument, int) else type(argument).__int__(argument)
    signed = (int(number) + 2**31) % 2**32 - 2**31
    return BusinessDayConvention(signed)


def check_element(collection, i, day_counter, convention, allowed):
    """collection[i] matches the model, or both raise the same class."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            expected = expected_fields(collection, i)
            expected_error = None
        except Exception as error:  # noqa: BLE001 - the model may raise anything NumPy raises
            expected, expected_error = None, error
    try:
        bond = collection[i]
    except allowed as error:
        if isinstance(expected_error, BeyondSerials):
            assert type(error) in (OverflowError, RuntimeError), error
        elif expected_error is not None and not isinstance(expected_error, Warning):
            assert type(error) is type(expected_error) or isinstance(error, Warning), (error, expected_error)
        elif not isinstance(error, Warning):
            # The fields were fine: only the convention can fail.
            assert isinstance(convention, ValueError), error
        return
    assert expected_error is None, f"{expected_error!r} expected, got a bond"
    assert not isinstance(convention, Exception)
    days, face, schedule, rates, serial, redemption = expected
    assert fields_of(bond) == (days, comparable(face), schedule, comparable(rates), serial, comparable(redemption))
    assert bond.accrual_day_counter is day_counter
    assert bond.payment_convention is convention


def state_of(collection):
    """Everything a construction may change, as comparable values."""
    properties = tuple(
        getattr(collection, name)
        for name in ("settlement_days", "face_amounts", "schedules", "coupons", "redemptions", "issue_dates")
    )
    elements = []
    for i in range(len(collection)):
        bond = collection[i]
        elements.append(fields_of(bond) + (bond.accrual_day_counter, bond.payment_convention))
    return properties, elements


# --- construction -----------------------------------------------------------


def check_constructed(collection, n, arguments):
    assert len(collection) == n
    assert collection.schedules is arguments["schedules"]
    for name, dtype in (("settlement_days", np.int64), ("face_amounts", np.float64), ("coupons", np.float64)):
        array = getattr(collection, name)
        assert type(array) is np.ndarray and array.dtype == dtype and array.ndim >= 1 and array.shape[0] == n
    assert collection.coupons.ndim in (1, 2)
    redemptions = collection.redemptions
    assert type(redemptions) is np.ndarray and redemptions.dtype == np.float64 and redemptions.shape == (n,)
    if isinstance(arguments.get("redemptions"), np.ndarray):
        assert not np.shares_memory(redemptions, arguments["redemptions"])
    if arguments.get("issue_dates") is None:
        assert collection.issue_dates is None
    else:
        issue_dates = collection.issue_dates
        assert type(issue_dates) is np.ndarray and issue_dates.dtype == np.dtype("datetime64[D]")
        assert issue_dates.ndim >= 1 and issue_dates.shape[0] == n


@GENERATED
@given(case=constructor_arguments(), warnings_are_errors=st.booleans())
def test_construction_with_generated_arguments(case, warnings_are_errors):
    n, arguments = case
    allowed = legitimate(warnings_are_errors)
    collection = make_bonds(3, coupons=np.array([[0.01, np.nan], [0.02, 0.03], [np.nan, np.nan]]))
    before = state_of(collection)
    with warnings.catch_warnings():
        warnings.simplefilter("error" if warnings_are_errors else "ignore")
        try:
            collection.__init__(**arguments)
        except allowed:
            succeeded = False
        else:
            succeeded = True
    if not succeeded:
        properties, elements = state_of(collection)
        assert all(now is then for now, then in zip(properties, before[0]))
        assert elements == before[1]
        return

    check_constructed(collection, n, arguments)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            convention = expected_convention(arguments.get("payment_convention"))
        except ValueError as error:
            convention = error
    with warnings.catch_warnings():
        warnings.simplefilter("error" if warnings_are_errors else "ignore")
        for i in range(-n, n):
            check_element(collection, i, arguments["accrual_day_counter"], convention, allowed)
        # A reversed slice holds the same bonds in reverse order.
        reversed_collection = collection[::-1]
        assert type(reversed_collection) is bonds.FixedRateBonds and len(reversed_collection) == n
        for i in range(n):
            check_element(reversed_collection, i, arguments["accrual_day_counter"], convention, allowed)


@GENERATED
@given(settlement_days=values(3), face_amounts=values(3), coupons=values(3), redemptions=values(3))
def test_fresh_instance_stays_unconstructed_after_a_failed_construction(
    settlement_days, face_amounts, coupons, redemptions
):
    collection = bonds.FixedRateBonds.__new__(bonds.FixedRateBonds)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            collection.__init__(settlement_days, face_amounts, make_schedules(3), coupons, None, 0, redemptions)
        except LEGITIMATE:
            for name in ("settlement_days", "face_amounts", "schedules", "coupons", "redemptions", "issue_dates"):
                assert getattr(collection, name) is None
            with pytest.raises(TypeError):
                len(collection)
        else:
            check_constructed(collection, 3, {"schedules": collection.schedules, "redemptions": redemptions})


# --- keys -------------------------------------------------------------------


class Index:
    """An object that converts to an integer through __index__ only."""

    def __init__(self, result):
        self.result = result

    def __index__(self):
        if self.result is GeneratedError:
            raise GeneratedError("generated")
        return self.result

    def __repr__(self):
        return f"Index({self.result!r})"


class LyingInt(int):
    """An int whose comparisons, addition or text raise or lie."""

    def __new__(cls, value, behaviour):
        self = super().__new__(cls, value)
        self.behaviour = behaviour
        return self

    def _apply(self, name, fallback):
        result = self.behaviour.get(name, fallback)
        if result is GeneratedError:
            raise GeneratedError(name)
        return result

    def __lt__(self, other):
        return self._apply("lt", int(self) < other)

    def __ge__(self, other):
        return self._apply("ge", int(self) >= other)

    def __add__(self, other):
        return self._apply("add", int(self) + other)

    __iadd__ = __add__

    def __format__(self, spec):
        return self._apply("format", format(int(self), spec))


INDEX_RESULTS = st.sampled_from([GeneratedError, "x", None, 1.5, 0, 2, -1, True, 2**70, -(2**70), IntSubclass(1)])
BOUNDS = st.one_of(
    st.none(),
    st.integers(-6, 6),
    HUGE_INTS,
    st.booleans(),
    st.floats(-3, 3),
    st.text(max_size=2),
    st.sampled_from([np.int64(1), np.uint8(2), np.int32(-1), np.bool_(True), np.float64(1.0)]),
    INDEX_RESULTS.map(Index),
)
LIES = st.dictionaries(
    st.sampled_from(["lt", "ge", "add", "format"]),
    st.sampled_from([GeneratedError, True, False, "yes", None, 1.5, 0, 1, 2**70, -(2**70), [], "text"]),
    min_size=1,
    max_size=2,
)
KEYS = st.one_of(
    st.integers(-6, 6),
    st.integers(),
    HUGE_INTS,
    st.booleans(),
    st.integers(-6, 6).map(IntSubclass),
    st.builds(LyingInt, st.integers(-6, 6), LIES),
    st.sampled_from(list(BusinessDayConvention)),
    st.builds(slice, BOUNDS, BOUNDS, st.one_of(BOUNDS, st.just(0))),
    st.floats(),
    st.text(max_size=3),
    st.none(),
    st.tuples(st.integers(-3, 3)),
    st.tuples(st.integers(-3, 3), st.integers(-3, 3)),
    st.just(()),
    st.just(Ellipsis),
    st.lists(st.integers(-3, 3), max_size=2),
    st.sampled_from([np.int64(0), np.int32(-1), np.uint64(1), np.bool_(False), np.float64(0.0), np.array(0)]),
    INDEX_RESULTS.map(Index),
    odd_objects(),
)


def out_of_range_message(i, n):
    return f"index {format(i, '')} out of range for FixedRateBonds of length {n}"


@pytest.mark.filterwarnings("ignore:__index__ returned non-int:DeprecationWarning")
@GENERATED
@given(
    n=st.integers(0, 4),
    two_dimensional=st.booleans(),
    with_issue_dates=st.booleans(),
    key=KEYS,
)
def test_indexing_with_generated_keys(n, two_dimensional, with_issue_dates, key):
    arguments = valid_arguments(n, two_dimensional, with_issue_dates)
    if two_dimensional and n:
        arguments["coupons"][:, 1] = np.nan
    collection = bonds.FixedRateBonds(**arguments)
    day_counter = arguments["accrual_day_counter"]

    if isinstance(key, LyingInt):
        # Whatever the lies lead to, the outcome is a bond or a legitimate error.
        try:
            bond = collection[key]
        except LEGITIMATE:
            return
        fields_of(bond)
        return

    if isinstance(key, int):
        i = key + n if key < 0 else key
        if not 0 <= i < n:
            with pytest.raises(IndexError) as raised:
                collection[key]
            assert type(raised.value) is IndexError
            assert str(raised.value) == out_of_range_message(i, n)
            return
        # The key itself (a bool included: NumPy takes it as a mask) is the
        # subscript of every array; a negative one after adding the length.
        check_element(collection, i, day_counter, BusinessDayConvention.Following, LEGITIMATE)
        if not isinstance(key, bool):
            assert fields_of(collection[key]) == fields_of(collection[int(i)])
        return

    if isinstance(key, slice):
        try:
            positions = np.arange(n)[key]
        except Exception as error:  # noqa: BLE001 - NumPy decides which keys it refuses
            with pytest.raises(type(error)):
                collection[key]
            return
        part = collection[key]
        assert type(part) is bonds.FixedRateBonds and len(part) == len(positions)
        for name in ("settlement_days", "face_amounts", "coupons", "redemptions"):
            assert np.shares_memory(getattr(part, name), getattr(collection, name)) or not len(positions)
            np.testing.assert_array_equal(getattr(part, name), getattr(collection, name)[key])
        assert (part.issue_dates is None) == (collection.issue_dates is None)
        for at, position in enumerate(positions):
            assert fields_of(part[at]) == fields_of(collection[int(position)])
        return

    with pytest.raises(TypeError, match="^index must be int or slice$"):
        collection[key]


@pytest.mark.parametrize("n", [0, 3])
def test_extreme_ints_give_the_out_of_range_error(n):
    # Ints around the machine-word bounds, where a fast path could wrap.
    collection = make_bonds(n)
    for key in (sys.maxsize, sys.maxsize + 1, -sys.maxsize - 1, -sys.maxsize - 2, 2**64, -(2**64), 2**200, -(2**200)):
        i = key + n if key < 0 else key
        with pytest.raises(IndexError) as raised:
            collection[key]
        assert str(raised.value) == out_of_range_message(i, n)


@pytest.mark.parametrize(
    "days, outcome",
    [
        (NAT, 0),
        (NAT + 1, RuntimeError),
        (MIN_SERIAL - EPOCH_SERIAL, MIN_SERIAL),
        (MAX_SERIAL - EPOCH_SERIAL, MAX_SERIAL),
        (MAX_SERIAL - EPOCH_SERIAL + 1, RuntimeError),
        (2**63 - 1 - EPOCH_SERIAL, RuntimeError),
        (2**63 - EPOCH_SERIAL, (OverflowError, RuntimeError)),
        (2**63 - 1, (OverflowError, RuntimeError)),
    ],
)
def test_day_counts_at_the_ends_of_the_serial_range(days, outcome):
    native = np.array([days], dtype=np.int64).view("datetime64[D]")
    # The same day count through a non-contiguous big-endian view.
    swapped = np.array([days, days], dtype=">i8").view(">M8[D]")[::-2]
    for issue_dates in (native, swapped):
        collection = make_bonds(1, issue_dates=issue_dates)
        if isinstance(outcome, int):
            assert collection[0].issue_date.serial_number == outcome
        else:
            with pytest.raises(outcome):
                collection[0]


# --- re-entrant and lying callers -------------------------------------------


class Reentrant:
    """An array-like whose conversion re-constructs, indexes and slices the
    collection that is being constructed from it."""

    def __init__(self, target, result, other):
        self.target, self.result, self.other = target, result, other
        self.seen = []

    def __array__(self, dtype=None, copy=None):
        self.seen.append((len(self.target), self.target[0].settlement_days, len(self.target[:])))
        self.target.__init__(**self.other)
        self.seen.append((len(self.target), self.target[0].settlement_days))
        return np.asarray(self.result, dtype=dtype)


@pytest.mark.parametrize("parameter", ["settlement_days", "face_amounts", "coupons", "redemptions", "issue_dates"])
@pytest.mark.parametrize("outer_valid", [True, False])
def test_construction_reentered_from_an_argument_conversion(parameter, outer_valid):
    collection = make_bonds(2)
    inner = valid_arguments(4)
    inner["settlement_days"] = np.array([7, 7, 7, 7])
    outer = valid_arguments(3, with_issue_dates=True)
    length = 3 if outer_valid else 5
    result = {
        "settlement_days": np.arange(length) + 1,
        "face_amounts": np.full(length, 100.0),
        "coupons": np.full(length, 0.05),
        "redemptions": np.full(length, 100.0),
        "issue_dates": np.datetime64("2020-01-01") + np.arange(length),
    }[parameter]
    reentrant = outer[parameter] = Reentrant(collection, result, inner)
    try:
        collection.__init__(**outer)
    except ValueError:
        assert not outer_valid
        # The inner construction stands: the outer one wrote nothing.
        assert len(collection) == 4 and collection.settlement_days is inner["settlement_days"]
    else:
        assert outer_valid
        # Inside the conversion the collection was the first one, then the
        # inner one; afterwards the outer one replaced every field.
        assert reentrant.seen == [(2, 1, 2), (4, 7)]
        assert len(collection) == 3 and collection.schedules is outer["schedules"]
        assert [bond.settlement_days for bond in collection] == [1, 2, 3]
    for bond in collection:
        fields_of(bond)


class LyingLength(bonds.FixedRateBonds):
    """A collection whose length is whatever it is told."""

    length = 0

    def __len__(self):
        if self.length is GeneratedError:
            raise GeneratedError("length")
        return self.length


class AnySchedules(Schedules):
    """Schedules that give their first schedule for every int key."""

    def __getitem__(self, key):
        if isinstance(key, int):
            return super().__getitem__(0)
        return super().__getitem__(key)


@GENERATED
@given(
    length=st.one_of(st.integers(-3, 8), HUGE_INTS, st.sampled_from([GeneratedError, "3", None, 2.0, sys.maxsize])),
    key=st.one_of(st.integers(-10, 10), HUGE_INTS, st.integers(-4, 4).map(IntSubclass), st.booleans()),
    two_dimensional=st.booleans(),
    with_issue_dates=st.booleans(),
)
def test_a_length_that_lies_about_the_arrays(length, key, two_dimensional, with_issue_dates):
    arguments = valid_arguments(2, two_dimensional, with_issue_dates)
    arguments["schedules"] = make_schedules(2, AnySchedules)
    collection = LyingLength(**arguments)
    collection.length = length
    try:
        bond = collection[key]
    except LEGITIMATE:
        pass
    else:
        fields_of(bond)
    try:
        part = collection[key:]
    except LEGITIMATE:
        return
    assert type(part) is bonds.FixedRateBonds
    for bond in part:
        fields_of(bond)


class Key(str):
    """A keyword name that is a str subclass, compared by its own __eq__."""

    def __eq__(self, other):
        if self.startswith("raise"):
            raise GeneratedError("eq")
        return str.__eq__(self, other)

    __hash__ = str.__hash__


PARAMETERS = ["settlement_days", "face_amounts", "schedules", "coupons", "accrual_day_counter",
              "payment_convention", "redemptions", "issue_dates"]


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

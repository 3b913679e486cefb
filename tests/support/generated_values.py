"""Generated input for the tests of construction, binding and indexing:
hypothesis strategies of arbitrary arrays (every dtype, shape, byte order and
memory layout), Python values and objects whose conversion methods raise or
return nonsense, and a model of one element built from the stored arrays. A
call either gives a result that matches the model or raises an exception of a
legitimate class.

``BONDS_HYPOTHESIS_EXAMPLES`` sets the number of examples per test (lower
it for slow builds such as the sanitizer one, raise it for a long run).
"""

from __future__ import annotations

import math
import os
import warnings

import hypothesis.extra.numpy as hnp
import numpy as np
from helpers import arguments, make_schedules
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st

from corvane.instruments.bonds.fixedratebond import FixedRateBond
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
    names = draw(
        st.sets(
            st.sampled_from(["__int__", "__float__", "__index__", "__array__", "__len__", "__getitem__"]), min_size=1
        )
    )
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


HUGE_INTS = st.sampled_from(
    [2**31, 2**32 - 1, 2**32, 2**63 - 1, 2**63, 2**64, -(2**63), -(2**63) - 1, 2**200, -(2**200)]
)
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
    return st.one_of(
        arrays(n),
        arrays(n, NUMERIC_DTYPES),
        EXTREME_DAY_COUNTS,
        NESTED_LISTS,
        SCALARS,
        st.lists(PYTHON_SCALARS, min_size=n, max_size=n),
    )


def valid_arguments(n, two_dimensional=False, with_issue_dates=False):
    overrides = {}
    if two_dimensional:
        overrides["coupons"] = np.full((n, 3), 0.04)
    if with_issue_dates:
        overrides["issue_dates"] = np.datetime64("2020-01-01") + np.arange(n).astype("timedelta64[D]")
    return arguments(n, **overrides)


@st.composite
def constructor_arguments(draw):
    """Valid arguments for n bonds, some of them replaced by generated values."""
    n = draw(st.one_of(st.just(3), st.integers(0, 4)))
    arguments = valid_arguments(n, draw(st.booleans()), draw(st.booleans()))
    replaced = draw(
        st.sets(
            st.sampled_from(
                [
                    "settlement_days",
                    "face_amounts",
                    "coupons",
                    "redemptions",
                    "issue_dates",
                    "payment_convention",
                    "schedules",
                    "accrual_day_counter",
                ]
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

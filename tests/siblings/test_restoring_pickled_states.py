"""The functions that rebuild a pickled stand-in take only the states the
stand-ins write: random states either make the value those states describe
(which pickles back to the same state) or raise TypeError or ValueError, and
never crash or trip a sanitizer (the suite also runs under ASan and UBSan).
A FixedRateBond pickles by its eight terms and is restored by its
constructor, answering and refusing as the bond pickled."""

from __future__ import annotations

import os
import pickle
from copy import deepcopy

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from corvane.instruments.bonds.fixedratebond import FixedRateBond
from corvane.portfolio.time.schedules import Schedules
from corvane.time.businessdayconvention import BusinessDayConvention
from corvane.time.date import Date, Period
from corvane.time.dategeneration import DateGeneration
from corvane.time.daycounter import DayCounter
from corvane.time.schedule import Schedule

EXAMPLES = int(os.environ.get("BONDS_HYPOTHESIS_EXAMPLES", "250"))
FUZZ = settings(
    max_examples=EXAMPLES, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large]
)

CALENDARS = [
    "NullCalendar",
    "TARGET",
    "UnitedStates/GovernmentBond",
    "UnitedStates/Settlement",
    "UnitedKingdom/Exchange",
    "WeekendsOnly",
]

EDGE_INTEGERS = [
    0,
    1,
    -1,
    2,
    3,
    12,
    366,
    367,
    25569,
    109574,
    109575,
    1200,
    1201,
    2**31 - 1,
    -(2**31),
    2**31,
    2**32,
    2**63 - 1,
    -(2**63),
    2**63,
    2**64,
    -(2**64),
    10**30,
]

scalars = st.one_of(
    st.none(),
    st.booleans(),
    st.sampled_from(EDGE_INTEGERS),
    st.integers(-(2**70), 2**70),
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from(CALENDARS + ["TARGET\0x", "", "\0", "\ud800"]),
    st.text(max_size=12),
    st.binary(max_size=6),
    st.just(Date()),
    st.just(Date(2020, 1, 1)),
)
junk = st.recursive(
    scalars,
    lambda inner: st.one_of(
        st.tuples(inner, inner), st.lists(inner, max_size=6).map(tuple), st.lists(inner, max_size=4)
    ),
    max_leaves=20,
)

restore = Schedule([]).__reduce__()[0]


def schedule_states():
    made = [
        Schedule([]),
        Schedule([Date()]),
        Schedule([Date(2021, 1, 1), Date(2020, 1, 1)]),
        Schedule.generate(Date(2020, 1, 31), Date(2025, 7, 31), 6, "UnitedStates/GovernmentBond", end_of_month=True),
        Schedule.generate(Date(2020, 1, 10), Date(2024, 3, 10), 12, "TARGET", rule=DateGeneration.Forward),
        Schedule.generate(Date(2020, 1, 10), Date(2024, 3, 10), 3, "WeekendsOnly", rule=DateGeneration.Zero),
        Schedule.generate(Date(2020, 1, 10), Date(2024, 3, 10), 3, rule=DateGeneration.CDS2015, convention=4),
    ]
    return [s.__reduce__()[1] for s in made]


STATES = schedule_states()


def exercise(schedule: Schedule, state: tuple) -> None:
    """A restored schedule is whole: it reads, pickles back to its state and, with
    two dates or more, makes a bond that answers or refuses."""
    assert schedule.__reduce__()[1] == state
    assert len(schedule) == len(state[0]) and len(repr(schedule)) > 0
    assert [d.serial_number for d in schedule.dates] == list(state[0])
    pickle.loads(pickle.dumps(schedule))
    if len(schedule) >= 2:
        bond = FixedRateBond(0, 100.0, schedule, [0.05], DayCounter(), 0, 100.0, Date())
        try:
            bond.cashflows()
            bond.clean_price(0.03, schedule[0])
        except (RuntimeError, ValueError):
            pass


def attempt(make, *args):
    try:
        return make(*args)
    except (TypeError, ValueError):
        return None


@FUZZ
@given(args=st.lists(junk, max_size=9))
def test_random_schedule_states(args):
    made = attempt(restore, *args)
    if made is not None:
        exercise(made, tuple(args))


@FUZZ
@given(base=st.sampled_from(STATES), field=st.integers(0, 7), value=junk)
def test_one_field_of_a_real_schedule_state_replaced(base, field, value):
    state = list(base)
    state[field] = value
    made = attempt(restore, *state)
    if made is not None:
        exercise(made, tuple(state))


@FUZZ
@given(base=st.sampled_from([s for s in STATES if s[0]]), data=st.data())
def test_serial_numbers_and_flags_of_a_real_state_changed(base, data):
    serials = list(base[0])
    i = data.draw(st.integers(0, len(serials) - 1))
    serials[i] = data.draw(st.one_of(st.sampled_from(EDGE_INTEGERS), st.integers(-(2**64), 2**64)))
    state = [tuple(serials), *base[1:]]
    if base[7] is not None and data.draw(st.booleans()):
        state[7] = tuple(data.draw(st.lists(st.booleans(), max_size=len(serials) + 1)))
    made = attempt(restore, *state)
    if made is not None:
        exercise(made, tuple(state))


def test_the_states_the_stand_ins_write_restore():
    for state in STATES:
        exercise(restore(*state), state)


@pytest.mark.parametrize(
    "state, error, message",
    [
        (
            ((-(2**63),), "NullCalendar", 4, None, None, None, None, None),
            ValueError,
            r"serial number must be in \[0, 109574\]",
        ),
        (((1,), "NullCalendar", 4, None, None, None, None, None), ValueError, "serial number 1 is outside"),
        (((True,), "NullCalendar", 4, None, None, None, None, None), TypeError, "serial number must be an int"),
        (((), "TARGET\0x", 4, None, None, None, None, None), ValueError, "unknown calendar"),
        (((43831, 44197), "TARGET", 0, 0, (12, 2), 0, False, None), None, None),
        (((43831, 44197), "TARGET", 0, 0, (12, 2), 0, None, None), ValueError, "given together or not at all"),
        (
            ((43831, 44197), "TARGET", 0, 0, (-(2**31), 2), 0, False, None),
            ValueError,
            r"tenor length must be in \[0, 1200\]",
        ),
        (((43831, 44197), "TARGET", 0, 0, (12, 0), 0, False, None), ValueError, "tenor units"),
        (((43831, 44197), "TARGET", 0, 0, (12, 2), 0, False, (True, True)), ValueError, "must have 1 flags"),
        (((43831,), "TARGET", 0, 0, (12, 2), 0, False, None), ValueError, "at least two dates"),
        (((43840, 45362), "WeekendsOnly", 0, 0, (0, 3), 2, True, (True,)), ValueError, "shorter than a month"),
        (((43840, 45362), "WeekendsOnly", 0, 0, (0, 2), 0, True, None), ValueError, "shorter than a month"),
        (((43840, 45362), "WeekendsOnly", 0, 0, (1, 2), 0, True, None), None, None),
        (((43831, 44197), "TARGET", 0, None, None, None, None, (True,)), ValueError, "is_regular must be None"),
    ],
)
def test_schedule_states_it_did_not_write(state, error, message):
    if error is None:
        exercise(restore(*state), state)
    else:
        with pytest.raises(error, match=message):
            restore(*state)


@FUZZ
@given(args=st.lists(junk, max_size=4))
def test_random_values_for_the_value_types(args):
    for make in (Date, Period, DayCounter):
        made = attempt(make, *args)
        if made is not None:
            copy = pickle.loads(pickle.dumps(made))
            assert type(copy) is make and repr(copy) == repr(made)


SOME_SCHEDULES = [Schedule([]), Schedule.generate(Date(2020, 1, 1), Date(2022, 1, 1), 6)]


@FUZZ
@given(
    args=st.lists(
        st.one_of(junk, st.lists(st.one_of(st.sampled_from(SOME_SCHEDULES), scalars), max_size=4)), max_size=3
    )
)
def test_random_arguments_for_schedules(args):
    made = attempt(Schedules, *args)
    if made is not None:
        copy = pickle.loads(pickle.dumps(made))
        assert [s.dates for s in copy] == [s.dates for s in made] and len(made) == len(tuple(args[0]))


# ---- FixedRateBond: pickled by its eight terms --------------------------------------

BOND_TERMS = [
    (
        2,
        100.0,
        Schedule.generate(Date(2024, 1, 10), Date(2030, 1, 10), 6, "TARGET"),
        [0.04],
        DayCounter("30/360"),
        BusinessDayConvention.ModifiedFollowing,
        100.0,
        Date(2024, 1, 10),
    ),
    (
        0,
        1e6,
        Schedule.generate(Date(2024, 3, 1), Date(2034, 3, 1), 12),
        [0.03, 0.035, 0.04],
        DayCounter("Actual/360"),
        0,
        101.5,
        Date(),
    ),
]


def same_terms(bond: FixedRateBond, terms) -> bool:
    """The bond's terms are `terms`, value for value (a Schedule compares by
    identity, so by its pickled value; NaN is NaN)."""
    return pickle.dumps(bond.__reduce__()[1]) == pickle.dumps(tuple(terms))


def bond_answers(bond: FixedRateBond) -> list:
    """Every question at one settlement, each its answer or its refusal."""
    answers = []
    for ask in (
        lambda: bond.cashflows(),
        lambda: bond.maturity_date,
        lambda: bond.clean_price(0.03, Date(2026, 5, 4)),
        lambda: bond.bond_yield(99.0, Date(2026, 5, 4)),
        lambda: bond.basis_point_value(0.03, Date(2026, 5, 4)),
    ):
        try:
            answers.append(repr(ask()))
        except (TypeError, ValueError, RuntimeError, OverflowError, AttributeError) as error:
            answers.append((type(error), str(error)))
    return answers


@pytest.mark.parametrize("terms", BOND_TERMS)
def test_a_bond_pickles_and_copies_by_its_terms(terms):
    bond = FixedRateBond(*terms)
    bond.clean_price(0.03, Date(2026, 5, 4))  # with its QuantLib bond built: not part of the state
    for copy in (pickle.loads(pickle.dumps(bond)), deepcopy(bond)):
        assert type(copy) is FixedRateBond and copy is not bond
        assert same_terms(copy, terms) and bond_answers(copy) == bond_answers(bond)


class OwnBond(FixedRateBond):
    pass


def test_a_subclassed_bond_pickles_with_its_attributes():
    bond = OwnBond(*BOND_TERMS[0])
    bond.desk = "rates"
    copy = pickle.loads(pickle.dumps(bond))
    assert type(copy) is OwnBond and copy.desk == "rates" and bond_answers(copy) == bond_answers(bond)


def test_a_state_of_another_count_is_refused():
    with pytest.raises(TypeError, match=r"takes exactly 8 positional arguments \(7 given\)"):
        FixedRateBond(*BOND_TERMS[0][:7])


@FUZZ
@given(base=st.sampled_from(BOND_TERMS), field=st.integers(0, 7), value=junk)
def test_one_term_of_a_real_bond_state_replaced(base, field, value):
    """A restored bond is the bond its terms make: the same answers and
    refusals as the bond pickled, never a crash."""
    terms = list(base)
    terms[field] = value
    bond = FixedRateBond(*terms)
    copy = pickle.loads(pickle.dumps(bond))
    assert same_terms(copy, terms) and bond_answers(copy) == bond_answers(bond)

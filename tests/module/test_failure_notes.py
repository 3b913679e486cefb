"""A failure while a bond is built carries a note naming the bond's position
and the field being read; nothing else about the failure changes."""

from __future__ import annotations

import numpy as np
import pytest

from corvane.portfolio.instruments import bonds
from corvane.portfolio.time.schedules import Schedules
from helpers import ENTRIES, arguments, arrays_kept, entry_lines, make_bonds, make_schedules

N = 10


class Boom(Exception):
    pass


class BadSchedules(Schedules):
    """Fails to give the schedule at position 7."""

    def __getitem__(self, key):
        if key == 7:
            raise Boom("no schedule")
        return super().__getitem__(key)


class FailingRow(np.ndarray):
    """An ndarray whose row 7 cannot be read (kept as it is by `arrays_kept`)."""

    def __getitem__(self, key):
        if key == 7:
            raise Boom("no row")
        return super().__getitem__(key)


DEFAULTS = arguments(N)


def planted(field: str, value):
    """The default array of `field` (issue dates: all 2020-01-01) with `value` at position 7."""
    array = (np.full(N, np.datetime64("2020-01-01", "D")) if field == "issue_dates" else DEFAULTS[field]).copy()
    array[7] = value
    return array


# name: (constructor overrides, exception type, note, innermost entry)
CASES = {
    "issue-date": (
        dict(issue_dates=planted("issue_dates", np.datetime64("1899-12-31", "D"))),
        RuntimeError,
        "while building bond 7 from issue_dates[7]",
        ENTRIES.date.serial,
    ),
    "settlement-days": (
        dict(settlement_days=planted("settlement_days", -1)),
        OverflowError,
        "while building bond 7 from settlement_days[7]",
        ENTRIES.getitem.settlement_days,
    ),
    "coupons": (
        dict(coupons=np.full((N, 2), 0.05).view(FailingRow)),
        Boom,
        "while building bond 7 from coupons[7]",
        ENTRIES.getitem.coupon_row,
    ),
    "face-amounts": (
        dict(face_amounts=DEFAULTS["face_amounts"].view(FailingRow)),
        Boom,
        "while building bond 7 from face_amounts[7]",
        ENTRIES.getitem.face_amount,
    ),
    "redemptions": (
        dict(redemptions=np.full(N, 100.0).view(FailingRow)),
        Boom,
        "while building bond 7 from redemptions[7]",
        ENTRIES.getitem.redemption,
    ),
    "schedules": (
        dict(schedules=BadSchedules(list(make_schedules(N)))),
        Boom,
        "while building bond 7 from schedules[7]",
        ENTRIES.getitem.schedule,
    ),
}


@pytest.mark.parametrize("name", CASES)
def test_a_failing_bond_names_its_position_and_field(name, monkeypatch):
    overrides, error, note, entry = CASES[name]
    kept = arrays_kept()
    kept.replace["broadcast_to"] = lambda value, shape: np.broadcast_to(value, shape, subok=True)
    monkeypatch.setattr(bonds, "np", kept)
    collection = bonds.FixedRateBonds(**arguments(N, **overrides))
    monkeypatch.undo()
    for key in (7, -3):
        with pytest.raises(error) as info:
            collection[key]
        assert info.value.__notes__ == [note]
        assert entry_lines(info.value)[-1] == entry
    walked = []
    with pytest.raises(error) as info:
        for bond in collection:
            walked.append(bond)
    assert len(walked) == 7 and info.value.__notes__ == [note]


@pytest.mark.parametrize(
    "overrides, error, note",
    [
        (dict(payment_convention=7), ValueError, "while building bond 0 from payment_convention"),
        # (N, 2): NumPy 1 still turns a one-element row into a float, with a warning.
        (dict(face_amounts=np.ones((N, 2))), TypeError, "while building bond 0 from face_amounts[0]"),
    ],
)
def test_failures_of_every_bond_name_the_first(overrides, error, note):
    with pytest.raises(error) as info:
        list(make_bonds(N, **overrides))
    assert info.value.__notes__ == [note]


def test_the_note_changes_nothing_else():
    """Type, message and traceback entries are those of the same failure
    without the note; the failure of a bare element read shows them."""
    dates = planted("issue_dates", np.datetime64("1899-12-31", "D"))
    with pytest.raises(RuntimeError) as info:
        make_bonds(N, issue_dates=dates)[7]
    assert str(info.value).startswith("Date's serial number (1) outside allowed range")
    assert entry_lines(info.value) == [ENTRIES.getitem.issue_date, ENTRIES.date.serial]
    assert info.value.__notes__ == ["while building bond 7 from issue_dates[7]"]


@pytest.mark.parametrize(
    "key, error", [(N, IndexError), (-N - 1, IndexError), ("7", TypeError), (np.int64(7), TypeError), (7.0, TypeError)]
)
def test_refused_keys_and_out_of_range_indexes_have_no_note(key, error):
    collection = make_bonds(N, issue_dates=planted("issue_dates", np.datetime64("1899-12-31", "D")))
    with pytest.raises(error) as info:
        collection[key]
    assert not hasattr(info.value, "__notes__")


class Watched(Exception):
    """Records any attribute access or add_note call made while `watching`."""

    watching = False
    seen: list[str] = []

    def add_note(self, note):
        Watched.seen.append("add_note")
        super().add_note(note)

    def __getattribute__(self, name):
        if Watched.watching:
            Watched.seen.append(name)
        return super().__getattribute__(name)

    def __setattr__(self, name, value):
        if Watched.watching:
            Watched.seen.append("set " + name)
        super().__setattr__(name, value)


class WatchedSchedules(Schedules):
    lengths = 0

    def __getitem__(self, key):
        if key == 3:
            raise Watched("watched")
        return super().__getitem__(key)

    def __len__(self):
        WatchedSchedules.lengths += 1
        return super().__len__()


def test_making_the_note_runs_no_python_code():
    collection = make_bonds(N, schedules=WatchedSchedules(list(make_schedules(N))))
    WatchedSchedules.lengths = 0
    collection[2]
    lengths_of_a_success = WatchedSchedules.lengths
    WatchedSchedules.lengths = 0
    Watched.seen = []
    Watched.watching = True
    try:
        collection[3]
    except Watched as error:
        Watched.watching = False
        caught = error
    assert Watched.seen == [] and WatchedSchedules.lengths == lengths_of_a_success
    assert BaseException.__getattribute__(caught, "__notes__") == ["while building bond 3 from schedules[3]"]


class Noted(Schedules):
    notes: object = None

    def __getitem__(self, key):
        error = Boom("noted")
        if Noted.notes is not None:
            error.__notes__ = Noted.notes
        raise error


@pytest.mark.parametrize(
    "existing, expected",
    [
        (["first"], ["first", "while building bond 0 from schedules[0]"]),
        (("not", "a list"), ("not", "a list")),
        (None, ["while building bond 0 from schedules[0]"]),
    ],
)
def test_existing_notes_are_kept(existing, expected):
    Noted.notes = list(existing) if isinstance(existing, list) else existing
    collection = make_bonds(2, schedules=Noted(list(make_schedules(2))))
    with pytest.raises(Boom) as info:
        collection[0]
    assert info.value.__notes__ == expected


def test_an_int_subclass_key_names_the_normalised_position():
    class Position(int):
        def __str__(self):
            raise AssertionError("the note must not format the key")

    collection = make_bonds(N, settlement_days=planted("settlement_days", -1))
    with pytest.raises(OverflowError) as info:
        collection[Position(7)]
    assert info.value.__notes__ == ["while building bond 7 from settlement_days[7]"]

"""The traceback lines are a contract: callers that read tracebacks rely on
every one of them. The suite reads them from the module's table, so this one
test pins the table itself; a change to it must be deliberate."""

from __future__ import annotations

from traceback_entries import _STEPS, FUNCTIONS

PINNED = {
    "init": dict(
        binding=59,
        convention=62,
        length=66,
        settlement_days=68,
        face_amounts=69,
        coupons=70,
        settlement_days_length=73,
        settlement_days_length_message=75,
        face_amounts_length=77,
        face_amounts_length_message=79,
        coupons_length=82,
        coupons_length_message=84,
        coupons_rows=87,
        coupons_rows_message=89,
        coupons_dimensions=91,
        broadcast=94,
        redemptions=95,
        issue_dates=100,
        issue_dates_length=102,
        issue_dates_length_message=104,
    ),
    "getitem": dict(
        negative_test=163,
        count_from_end=164,
        range_check=165,
        out_of_range=166,
        out_of_range_message=167,
        out_of_range_length=168,
        schedule=171,
        coupon=174,
        coupon_row=176,
        coupon_row_entries=177,
        issue_date=180,
        issue_day_count=181,
        default_issue_date=183,
        bond_call=185,
        settlement_days=186,
        face_amount=187,
        convention=191,
        redemption=192,
        slice_allocation=196,
        slice_settlement_days=197,
        slice_face_amounts=198,
        slice_schedules=199,
        slice_coupons=200,
        slice_redemptions=203,
        slice_issue_dates=204,
        classification=209,
    ),
    "date": dict(default_date=26, allocation=27, serial=28),
    "convention": dict(conversion=40),
    "len": dict(length=118),
    "repr": dict(length=212, text=213),
    "module_init": dict(setup=1, bind_numpy=4, array_api=6, nat=20),
    "import_array": dict(procedure=1),
}


def test_the_table_of_traceback_lines_is_unchanged():
    assert {ident: {step: entry.line for step, entry in steps.items()} for ident, steps in _STEPS.items()} == PINNED
    assert {file for _, file in FUNCTIONS.values()} == {
        "corvane/portfolio/instruments/bonds",
        "numpy/__multiarray_api.h",
    }

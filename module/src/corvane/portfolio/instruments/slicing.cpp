// FixedRateBonds.__getitem__ with a slice: a new FixedRateBonds (never a
// subclass, and without running __init__) whose fields are this
// collection's fields subscripted with the slice: views for NumPy arrays,
// no copy anywhere, and nothing checked between the fields.
#include "collection.h"
#include "module_state.h"
#include "support/conversion.h"
#include "traceback_entries.h"

namespace corvane::bonds {
namespace {

// One array field of a slice: source[s], which must be an ndarray unless
// it is None.
bool slice_array_field(PyObject*& target, PyObject* source, PyObject* s, const TracebackEntry& entry) {
    Ref value = Ref::steal(get_item(source, s));
    if (!value || (value.get() != Py_None && !check_value_type(value.get(), state.numpy_ndarray))) {
        add_entry(entry);
        return false;
    }
    replace_field(target, value.get());
    return true;
}

}  // namespace

PyObject* collection_slice(PyObject* self, PyObject* s) {
    Ref result = Ref::steal(collection_new(state.collection_type, state.empty_tuple, nullptr));
    if (!result) {
        return fail(entries::getitem::slice_allocation);
    }
    FixedRateBondsObject* source = record(self);
    FixedRateBondsObject* target = record(result.get());
    if (!slice_array_field(target->settlement_days, Ref::borrow(source->settlement_days).get(), s,
                           entries::getitem::slice_settlement_days) ||
        !slice_array_field(target->face_amounts, Ref::borrow(source->face_amounts).get(), s,
                           entries::getitem::slice_face_amounts)) {
        return nullptr;
    }
    Ref schedules = Ref::steal(get_item(Ref::borrow(source->schedules).get(), s));
    if (!schedules) {
        return fail(entries::getitem::slice_schedules);
    }
    replace_field(target->schedules, schedules.get());
    if (!slice_array_field(target->coupons, Ref::borrow(source->coupons).get(), s, entries::getitem::slice_coupons)) {
        return nullptr;
    }
    replace_field(target->accrual_day_counter, source->accrual_day_counter);
    target->payment_convention = source->payment_convention;
    if (!slice_array_field(target->redemptions, Ref::borrow(source->redemptions).get(), s,
                           entries::getitem::slice_redemptions)) {
        return nullptr;
    }
    if (source->issue_dates != Py_None &&
        !slice_array_field(target->issue_dates, Ref::borrow(source->issue_dates).get(), s,
                           entries::getitem::slice_issue_dates)) {
        return nullptr;
    }
    return result.release();
}

}  // namespace corvane::bonds

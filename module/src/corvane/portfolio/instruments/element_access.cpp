// FixedRateBonds.__getitem__: an int builds one new FixedRateBond from
// position i of every stored field, a slice a new collection (slicing.cpp),
// any other key is refused. The sequence item bridge that forwards to it is
// in sequence_item.cpp.
#include <cstdint>
#include <optional>

#include "array_elements.h"
#include "collection.h"
#include "conventions.h"
#include "element_access.h"
#include "issue_dates.h"
#include "module_state.h"
#include "support/conversion.h"
#include "support/errors.h"
#include "traceback_entries.h"

namespace corvane::bonds {
namespace {

// Each helper below makes one argument of the bond from one field and, when
// it fails, adds the __getitem__ entry of its own step itself.

// schedules[i], passed on unchanged.
Ref schedule_of(PyObject* schedules, PyObject* index) {
    Ref schedule = Ref::steal(get_item(schedules, index));
    if (!schedule) {
        add_entry(entries::getitem::schedule);
    }
    return schedule;
}

// Date() without issue dates, else the date of the day count
// issue_dates.view("i8")[i].
Ref issue_date(PyObject* issue_dates, PyObject* index, Py_ssize_t position) {
    if (issue_dates == Py_None) {
        Ref date = Ref::steal(call_object(reinterpret_cast<PyObject*>(state.date_type), {}));
        if (!date) {
            add_entry(entries::getitem::default_issue_date);
        }
        return date;
    }
    // In place, the bytes of the element read as int64 are what the element
    // of its "i8" view is.
    const std::optional<std::int64_t> days = convert_element<std::int64_t>(
        issue_dates, ElementType::datetime64, position,
        [&] {
            Ref view = Ref::steal(PyObject_CallMethodOneArg(issue_dates, state.strings.view, state.strings.i8));
            return view ? Ref::steal(get_item(view.get(), index)) : Ref();
        },
        Overloaded{
            [](std::int64_t native) { return std::optional<std::int64_t>(native); },
            [](PyObject* element) {
                const std::int64_t value = to_int64(element);
                return value == -1 && PyErr_Occurred() ? std::nullopt : std::optional<std::int64_t>(value);
            },
        });
    if (!days) {
        add_entry(entries::getitem::issue_day_count);
        return {};
    }
    Ref date = Ref::steal(date_from_np_dt64(*days));
    if (!date) {
        add_entry(entries::getitem::issue_date);
    }
    return date;
}

// settlement_days[i] as a new int of its QuantLib::Natural value.
Ref settlement_days_of(PyObject* settlement_days, PyObject* index, Py_ssize_t position) {
    auto as_int = [](std::uint32_t days) {
        return days == natural_failure && PyErr_Occurred() ? Ref() : Ref::steal(PyLong_FromUnsignedLong(days));
    };
    Ref days = convert_element<std::int64_t>(
        settlement_days, ElementType::int64, position, [&] { return Ref::steal(get_item(settlement_days, index)); },
        Overloaded{
            [&](std::int64_t native) { return as_int(int64_to_natural(native)); },
            [&](PyObject* element) { return as_int(to_natural(element)); },
        });
    if (!days) {
        add_entry(entries::getitem::settlement_days);
    }
    return days;
}

// A float element (face amount or redemption) converted through a double
// into a new float.
Ref float_of(PyObject* array, PyObject* index, Py_ssize_t position, const TracebackEntry& entry) {
    auto as_float = [](double value) {
        return value == -1.0 && PyErr_Occurred() ? Ref() : Ref::steal(PyFloat_FromDouble(value));
    };
    Ref number = convert_element<double>(
        array, ElementType::float64, position, [&] { return Ref::steal(get_item(array, index)); },
        Overloaded{
            [&](double native) { return as_float(native); },
            [&](PyObject* element) { return as_float(to_double(element)); },
        });
    if (!number) {
        add_entry(entry);
    }
    return number;
}

// The stored convention as a BusinessDayConvention member.
Ref convention_of(std::uint32_t payment_convention) {
    Ref convention = Ref::steal(convention_from_native(payment_convention));
    if (!convention) {
        add_entry(entries::getitem::convention);
    }
    return convention;
}

// FixedRateBond(settlement_days, face_amount, schedule, coupons,
// day_counter, convention, redemption, issue_date); its result unchecked.
PyObject* call_bond(PyObject* settlement_days, PyObject* face_amount, PyObject* schedule, PyObject* coupons,
                    PyObject* day_counter, PyObject* convention, PyObject* redemption, PyObject* issue_date) {
    PyObject* bond =
        call_object(reinterpret_cast<PyObject*>(state.fixed_rate_bond_type),
                    {settlement_days, face_amount, schedule, coupons, day_counter, convention, redemption, issue_date});
    return bond != nullptr ? bond : fail(entries::getitem::bond_call);
}

// What a failing step of element() was reading, for the note its failure
// carries: element i of a field, a field shared by every bond, a field that
// is None, or the FixedRateBond call itself.
enum class Reading { element, shared, none, bond_call };

// Returns null after adding the note "while building bond <i> from
// <field>[<i>]" (or its shared, None or call form) to the pending
// exception. The note is made from the normalised index and the field's
// name alone and runs no Python code (the index is an int, read natively),
// so nothing a subclass could observe happens beyond the failure itself.
PyObject* failed_while_building(PyObject* index, Py_ssize_t position, const char* field,
                                Reading reading = Reading::element) {
    // The failure is set aside while the note is made, so that a note that
    // cannot be made (no memory) is left out and the failure itself stands.
    Ref failure = Ref::steal(PyErr_GetRaisedException());
    if (position < 0) {
        position = PyLong_AsSsize_t(index);  // an int subclass or a big int, always within the length
    }
    Ref note;
    switch (reading) {
        case Reading::element:
            note = Ref::steal(PyUnicode_FromFormat("while building bond %zd from %s[%zd]", position, field, position));
            break;
        case Reading::shared:
            note = Ref::steal(PyUnicode_FromFormat("while building bond %zd from %s", position, field));
            break;
        case Reading::none:
            note = Ref::steal(PyUnicode_FromFormat("while building bond %zd from %s (None)", position, field));
            break;
        case Reading::bond_call:
            note = Ref::steal(PyUnicode_FromFormat("while building bond %zd by calling %s", position, field));
            break;
    }
    PyErr_Clear();
    PyErr_SetRaisedException(failure.release());
    if (note) {
        add_note_to_pending_exception(note.get());
    }
    return nullptr;
}

// The bond at an int key. The steps run in this order, which is the order
// of the failures callers see: the first step that fails decides the
// exception and its entry.
//
// Each field is read at the step that needs it, and held by a reference of
// its own while it is used: Python code run by an earlier step (a Schedules
// subscript, the Date type, the enumeration import) may have re-constructed
// the collection meanwhile.
PyObject* element(PyObject* self, PyObject* key, ElementOutcome& outcome) {
    Py_ssize_t position = -1;
    Ref index = normalised_index(self, key, position, outcome.out_of_range);
    if (!index) {
        return nullptr;
    }
    outcome.position = position;
    PyObject* i = index.get();
    FixedRateBondsObject* r = record(self);
    // A hint only, so that the loads of one bond's elements overlap.
    if (position >= 0) {
        for (PyObject* array : {r->settlement_days, r->face_amounts, r->coupons, r->redemptions, r->issue_dates}) {
            prefetch_element(array, position);
        }
    }
    Ref schedule = schedule_of(Ref::borrow(r->schedules).get(), i);
    if (!schedule) {
        return failed_while_building(i, position, "schedules");
    }
    Ref coupons = coupon_list(Ref::borrow(r->coupons).get(), i, position);
    if (!coupons) {
        return failed_while_building(i, position, "coupons");
    }
    Ref issue_dates = Ref::borrow(r->issue_dates);
    Ref date = issue_date(issue_dates.get(), i, position);
    if (!date) {
        return failed_while_building(i, position, "issue_dates",
                                     issue_dates.get() == Py_None ? Reading::none : Reading::element);
    }
    Ref settlement_days = settlement_days_of(Ref::borrow(r->settlement_days).get(), i, position);
    if (!settlement_days) {
        return failed_while_building(i, position, "settlement_days");
    }
    Ref face_amount = float_of(Ref::borrow(r->face_amounts).get(), i, position, entries::getitem::face_amount);
    if (!face_amount) {
        return failed_while_building(i, position, "face_amounts");
    }
    Ref convention = convention_of(r->payment_convention);
    if (!convention) {
        return failed_while_building(i, position, "payment_convention", Reading::shared);
    }
    Ref redemption = float_of(Ref::borrow(r->redemptions).get(), i, position, entries::getitem::redemption);
    if (!redemption) {
        return failed_while_building(i, position, "redemptions");
    }
    Ref day_counter = Ref::borrow(r->accrual_day_counter);
    PyObject* bond = call_bond(settlement_days.get(), face_amount.get(), schedule.get(), coupons.get(),
                               day_counter.get(), convention.get(), redemption.get(), date.get());
    return bond ? bond : failed_while_building(i, position, "FixedRateBond", Reading::bond_call);
}

}  // namespace

PyObject* subscript_with_outcome(PyObject* self, PyObject* index, ElementOutcome& outcome) {
    if (PyLong_Check(index)) {
        return element(self, index, outcome);
    }
    if (PySlice_Check(index)) {
        return collection_slice(self, index);
    }
    Ref error = Ref::steal(call_object(PyExc_TypeError, {state.strings.index_must_be_int_or_slice}));
    if (error) {
        raise_exception(error.get());
    }
    return fail(entries::getitem::classification);
}

PyObject* collection_subscript(PyObject* self, PyObject* index) {
    ElementOutcome outcome;
    return subscript_with_outcome(self, index, outcome);
}

}  // namespace corvane::bonds

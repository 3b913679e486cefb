// FixedRateBonds.__getitem__: an int builds one new FixedRateBond from
// position i of every stored array; a slice builds a new collection whose
// arrays are views of this one's.
#include <cmath>
#include <memory>
#include <new>

#include "array_elements.h"
#include "collection.h"
#include "module_state.h"
#include "native_values.h"
#include "numpy_headers.h"
#include "support/conversion.h"
#include "support/errors.h"

namespace corvane::bonds {
namespace {

constexpr const char getitem_function[] = "corvane.portfolio.instruments.bonds.FixedRateBonds.__getitem__";

// Traceback lines of the steps.
constexpr int normalise_compare_line = 163;
constexpr int normalise_add_line = 164;
constexpr int range_check_line = 165;
constexpr int out_of_range_line = 166;
constexpr int out_of_range_index_text_line = 167;
constexpr int out_of_range_length_text_line = 168;
constexpr int schedule_line = 171;
constexpr int coupon_line = 174;
constexpr int coupon_row_line = 176;
constexpr int coupon_row_entries_line = 177;
constexpr int issue_date_line = 180;
constexpr int issue_day_count_line = 181;
constexpr int default_issue_date_line = 183;
constexpr int bond_call_line = 185;
constexpr int settlement_days_line = 186;
constexpr int face_amount_line = 187;
constexpr int convention_line = 191;
constexpr int redemption_line = 192;
constexpr int slice_allocation_line = 196;
constexpr int slice_settlement_days_line = 197;
constexpr int slice_face_amounts_line = 198;
constexpr int slice_schedules_line = 199;
constexpr int slice_coupons_line = 200;
constexpr int slice_redemptions_line = 203;
constexpr int slice_issue_dates_line = 204;
constexpr int classification_line = 209;

PyObject* fail(int line) {
    add_traceback_entry(getitem_function, module_file_name, line);
    return nullptr;
}

FixedRateBondsObject* record(PyObject* self) { return reinterpret_cast<FixedRateBondsObject*>(self); }

// A new int holding the instance's own length (its __len__, or a
// subclass's override), read afresh.
Ref length_object(PyObject* self) {
    const Py_ssize_t length = PyObject_Size(self);
    if (length == -1) {
        return {};
    }
    return Ref::steal(PyLong_FromSsize_t(length));
}

// Raises the IndexError of an index outside the collection:
// "index " + format(i, "") + " out of range for FixedRateBonds of length " + length
void raise_out_of_range(PyObject* self, PyObject* index) {
    Ref index_text = Ref::steal(PyObject_Format(index, state.empty_str));
    if (!index_text) {
        fail(out_of_range_index_text_line);
        return;
    }
    const Py_ssize_t length = PyObject_Size(self);
    Ref length_text = length != -1 ? Ref::steal(decimal_text(length)) : Ref();
    if (!length_text) {
        fail(out_of_range_length_text_line);
        return;
    }
    Ref message = Ref::steal(join_pieces(
        {state.strings.index_prefix, index_text.get(), state.strings.out_of_range_for_length, length_text.get()}));
    Ref error = message ? Ref::steal(call_object(PyExc_IndexError, {message.get()})) : Ref();
    if (!error) {
        fail(out_of_range_index_text_line);
        return;
    }
    raise_exception(error.get());
    fail(out_of_range_line);
}

// Element steps 1 and 2 for an exact int that fits a machine word: the
// same comparisons and the same length reads as for any other int, made on
// the native value. `position` receives the index.
Ref normalised_word_index(PyObject* self, PyObject* key, Py_ssize_t value, Py_ssize_t& position) {
    Ref index = Ref::borrow(key);
    if (value < 0) {
        const Py_ssize_t length = PyObject_Size(self);
        if (length == -1) {
            fail(normalise_add_line);
            return {};
        }
        value += length;
        index = Ref::steal(PyLong_FromSsize_t(value));
        if (!index) {
            fail(normalise_add_line);
            return {};
        }
    }
    bool out_of_range = value < 0;
    if (!out_of_range) {
        const Py_ssize_t length = PyObject_Size(self);
        if (length == -1) {
            fail(range_check_line);
            return {};
        }
        out_of_range = value >= length;
    }
    if (out_of_range) {
        raise_out_of_range(self, index.get());
        return {};
    }
    position = value;
    return index;
}

// Element steps 1 and 2: the index counted from the end when negative,
// then range-checked. An empty Ref with the exception set on failure.
// `position` is the index as a machine word when the index is an exact int
// (which every direct array read needs), else -1.
Ref normalised_index(PyObject* self, PyObject* key, Py_ssize_t& position) {
    position = -1;
    if (PyLong_CheckExact(key)) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(key, &overflow);
        if (!overflow && value >= PY_SSIZE_T_MIN / 2 && value <= PY_SSIZE_T_MAX / 2) {
            return normalised_word_index(self, key, static_cast<Py_ssize_t>(value), position);
        }
    }
    Ref index = Ref::borrow(key);
    const int negative = PyObject_RichCompareBool(index.get(), state.int_0, Py_LT);
    if (negative < 0) {
        fail(normalise_compare_line);
        return {};
    }
    if (negative) {
        Ref length = length_object(self);
        Ref sum = length ? Ref::steal(PyNumber_InPlaceAdd(index.get(), length.get())) : Ref();
        if (!sum) {
            fail(normalise_add_line);
            return {};
        }
        index = std::move(sum);
    }
    int out_of_range = PyObject_RichCompareBool(index.get(), state.int_0, Py_LT);
    if (out_of_range == 0) {
        Ref length = length_object(self);
        out_of_range = length ? PyObject_RichCompareBool(index.get(), length.get(), Py_GE) : -1;
    }
    if (out_of_range < 0) {
        fail(range_check_line);
        return {};
    }
    if (out_of_range) {
        raise_out_of_range(self, index.get());
        return {};
    }
    return index;
}

// Whether `np` in the module namespace was found to be the NumPy module
// with NumPy's own isnan, and neither dictionary has changed since. The
// interpreter tells us about every change of a watched dictionary.
bool isnan_verified = false;
enum class Watching { not_yet, yes, unavailable };
Watching dictionaries_watched = Watching::not_yet;

int forget_isnan_check(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    isnan_verified = false;
    return 0;
}

// Watches the module namespace and NumPy's, trying once; false when the
// interpreter has no watcher left for us, so that every access checks.
bool watch_dictionaries(PyObject* numpy_dict) {
    if (dictionaries_watched == Watching::not_yet) {
        dictionaries_watched = Watching::unavailable;
        const int watcher = PyDict_AddWatcher(forget_isnan_check);
        if (watcher >= 0 && PyDict_Watch(watcher, state.module_dict) == 0 && PyDict_Watch(watcher, numpy_dict) == 0) {
            dictionaries_watched = Watching::yes;
        } else if (watcher >= 0) {
            PyDict_ClearWatcher(watcher);
        }
        PyErr_Clear();
    }
    return dictionaries_watched == Watching::yes;
}

// True while `np` in the module namespace is the NumPy module and its
// isnan is NumPy's own ufunc, so that NaN may be dropped by the C
// library's test. Anything else goes through whatever `np.isnan` is.
bool numpy_isnan_is_numpys() {
    if (!Py_IS_TYPE(state.numpy_module, &PyModule_Type)) {
        return false;
    }
    if (isnan_verified) {
        return true;
    }
    PyObject* numpy = PyDict_GetItemWithError(state.module_dict, state.strings.np);
    if (numpy != state.numpy_module) {
        if (numpy == nullptr) {
            PyErr_Clear();
        }
        return false;
    }
    // A plain module's attribute is the entry of its dictionary.
    PyObject* numpy_dict = PyModule_GetDict(numpy);
    PyObject* isnan = PyDict_GetItemWithError(numpy_dict, state.strings.isnan);
    if (isnan == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (isnan != state.numpy_isnan) {
        return false;
    }
    isnan_verified = watch_dictionaries(numpy_dict);
    return true;
}

// The non-NaN entries of row `position` of a float64 array, read in place.
// The row is first compacted into a buffer without branching on NaN, which
// is as likely as not in a NaN-padded row.
Ref direct_coupon_row(PyArrayObject* coupons, Py_ssize_t position) {
    const char* row = element_address(coupons, position);
    const npy_intp count = PyArray_DIM(coupons, 1);
    const npy_intp stride = PyArray_STRIDE(coupons, 1);
    constexpr npy_intp on_stack = 64;
    double stack_buffer[on_stack];
    std::unique_ptr<double[]> heap_buffer;
    double* kept = stack_buffer;
    if (count > on_stack) {
        heap_buffer.reset(new (std::nothrow) double[static_cast<size_t>(count)]);
        if (!heap_buffer) {
            PyErr_NoMemory();
            fail(coupon_row_entries_line);
            return {};
        }
        kept = heap_buffer.get();
    }
    Py_ssize_t rates = 0;
    for (npy_intp j = 0; j < count; ++j) {
        const double rate = read_element<double>(row + j * stride);
        kept[rates] = rate;
        rates += !std::isnan(rate);
    }
    Ref list = Ref::steal(PyList_New(rates));
    if (!list) {
        fail(coupon_row_entries_line);
        return {};
    }
    for (Py_ssize_t k = 0; k < rates; ++k) {
        PyObject* value = PyFloat_FromDouble(kept[k]);
        if (value == nullptr) {
            fail(coupon_row_entries_line);
            return {};
        }
        PyList_SET_ITEM(list.get(), k, value);
    }
    return list;
}

// A coupon entry as a float: itself when exactly a float.
Ref coupon_value(PyObject* entry) {
    if (PyFloat_CheckExact(entry)) {
        return Ref::borrow(entry);
    }
    return Ref::steal(to_float_object(entry));
}

// Element step 4: [coupons[i]] for 1-D coupons; the entries of row i that
// np.isnan does not flag for 2-D ones.
Ref coupon_list(PyObject* coupons, PyObject* index, Py_ssize_t position) {
    if (!PyObject_TypeCheck(coupons, state.numpy_ndarray)) {
        PyErr_Format(PyExc_TypeError, "coupons must be a numpy.ndarray, not %.200s", Py_TYPE(coupons)->tp_name);
        fail(coupon_line);
        return {};
    }
    if (PyArray_NDIM(reinterpret_cast<PyArrayObject*>(coupons)) == 1) {
        Ref value;
        if (PyArrayObject* array = readable_array(coupons, ElementType::float64, 1, position)) {
            value = Ref::steal(PyFloat_FromDouble(read_element<double>(element_address(array, position))));
        } else {
            Ref entry = Ref::steal(get_item(coupons, index));
            value = entry ? coupon_value(entry.get()) : Ref();
        }
        Ref list = value ? Ref::steal(PyList_New(1)) : Ref();
        if (!list) {
            fail(coupon_line);
            return {};
        }
        PyList_SET_ITEM(list.get(), 0, value.release());
        return list;
    }
    if (PyArrayObject* array = readable_array(coupons, ElementType::float64, 2, position)) {
        if (numpy_isnan_is_numpys()) {
            return direct_coupon_row(array, position);
        }
    }
    Ref row = Ref::steal(get_item(coupons, index));
    if (!row) {
        fail(coupon_row_line);
        return {};
    }
    Ref list = Ref::steal(PyList_New(0));
    Ref entries = list ? Ref::steal(PyObject_GetIter(row.get())) : Ref();
    if (!entries) {
        fail(coupon_row_entries_line);
        return {};
    }
    while (Ref entry = Ref::steal(PyIter_Next(entries.get()))) {
        Ref isnan = Ref::steal(numpy_attribute(state.strings.isnan));
        Ref flagged = isnan ? Ref::steal(call_object(isnan.get(), {entry.get()})) : Ref();
        const int is_nan = flagged ? PyObject_IsTrue(flagged.get()) : -1;
        if (is_nan < 0) {
            fail(coupon_row_entries_line);
            return {};
        }
        if (is_nan) {
            continue;
        }
        Ref value = coupon_value(entry.get());
        if (!value || PyList_Append(list.get(), value.get()) < 0) {
            fail(coupon_row_entries_line);
            return {};
        }
    }
    if (PyErr_Occurred()) {
        fail(coupon_row_entries_line);
        return {};
    }
    return list;
}

// Element step 5: Date() without issue dates, else the date of the day
// count issue_dates.view("i8")[i].
Ref issue_date(PyObject* issue_dates, PyObject* index, Py_ssize_t position) {
    if (issue_dates == Py_None) {
        Ref date = Ref::steal(call_object(reinterpret_cast<PyObject*>(state.date_type), {}));
        if (!date) {
            fail(default_issue_date_line);
        }
        return date;
    }
    std::int64_t days = 0;
    if (PyArrayObject* array = readable_array(issue_dates, ElementType::datetime64, 1, position)) {
        // The bytes of the element read as int64, which is what the
        // element of its "i8" view is.
        days = read_element<std::int64_t>(element_address(array, position));
    } else {
        Ref view = Ref::steal(PyObject_CallMethodOneArg(issue_dates, state.strings.view, state.strings.i8));
        Ref day_count = view ? Ref::steal(get_item(view.get(), index)) : Ref();
        if (!day_count) {
            fail(issue_day_count_line);
            return {};
        }
        days = to_int64(day_count.get());
        if (days == -1 && PyErr_Occurred()) {
            fail(issue_day_count_line);
            return {};
        }
    }
    Ref date = Ref::steal(_date_from_np_dt64(days));
    if (!date) {
        fail(issue_date_line);
    }
    return date;
}

// A float element converted through a double into a new float.
Ref float_element(PyObject* array, PyObject* index, Py_ssize_t position, int line) {
    double value = 0.0;
    if (PyArrayObject* readable = readable_array(array, ElementType::float64, 1, position)) {
        value = read_element<double>(element_address(readable, position));
    } else {
        Ref element = Ref::steal(get_item(array, index));
        value = element ? to_double(element.get()) : -1.0;
        if (value == -1.0 && PyErr_Occurred()) {
            fail(line);
            return {};
        }
    }
    Ref number = Ref::steal(PyFloat_FromDouble(value));
    if (!number) {
        fail(line);
    }
    return number;
}

PyObject* element(PyObject* self, PyObject* key) {
    Py_ssize_t position = -1;
    Ref index = normalised_index(self, key, position);
    if (!index) {
        return nullptr;
    }
    PyObject* i = index.get();
    FixedRateBondsObject* r = record(self);
    // A hint only: each step below reads its field again and checks it
    // again, because Python code run by an earlier step (a Schedules
    // subscript, the Date type) may have re-constructed the collection.
    if (position >= 0) {
        for (PyObject* array : {r->settlement_days, r->face_amounts, r->coupons, r->redemptions, r->issue_dates}) {
            prefetch_element(array, position);
        }
    }

    Ref schedules = Ref::borrow(r->schedules);
    Ref schedule = Ref::steal(get_item(schedules.get(), i));
    if (!schedule) {
        return fail(schedule_line);
    }
    Ref coupons = coupon_list(Ref::borrow(r->coupons).get(), i, position);
    if (!coupons) {
        return nullptr;
    }
    Ref date = issue_date(Ref::borrow(r->issue_dates).get(), i, position);
    if (!date) {
        return nullptr;
    }

    Ref settlement_days_array = Ref::borrow(r->settlement_days);
    std::uint32_t days = 0;
    if (PyArrayObject* array = readable_array(settlement_days_array.get(), ElementType::int64, 1, position)) {
        days = int64_to_natural(read_element<std::int64_t>(element_address(array, position)));
    } else {
        Ref settlement_element = Ref::steal(get_item(settlement_days_array.get(), i));
        if (!settlement_element) {
            return fail(settlement_days_line);
        }
        days = to_natural(settlement_element.get());
    }
    if (days == natural_failure && PyErr_Occurred()) {
        return fail(settlement_days_line);
    }
    Ref settlement_days = Ref::steal(PyLong_FromUnsignedLong(days));
    if (!settlement_days) {
        return fail(settlement_days_line);
    }
    Ref face_amount = float_element(Ref::borrow(r->face_amounts).get(), i, position, face_amount_line);
    if (!face_amount) {
        return nullptr;
    }
    Ref convention = Ref::steal(convention_from_native(r->payment_convention));
    if (!convention) {
        return fail(convention_line);
    }
    Ref redemption = float_element(Ref::borrow(r->redemptions).get(), i, position, redemption_line);
    if (!redemption) {
        return nullptr;
    }
    Ref day_counter = Ref::borrow(r->accrual_day_counter);
    PyObject* bond = call_object(reinterpret_cast<PyObject*>(state.fixed_rate_bond_type),
                                 {settlement_days.get(), face_amount.get(), schedule.get(), coupons.get(),
                                  day_counter.get(), convention.get(), redemption.get(), date.get()});
    return bond != nullptr ? bond : fail(bond_call_line);
}

// One array field of a slice: source[s], which must be an ndarray unless
// it is None.
bool slice_array_field(PyObject*& target, PyObject* source, PyObject* s, int line) {
    Ref value = Ref::steal(get_item(source, s));
    if (!value || (value.get() != Py_None && !check_value_type(value.get(), state.numpy_ndarray))) {
        fail(line);
        return false;
    }
    replace_field(target, value.get());
    return true;
}

PyObject* slice(PyObject* self, PyObject* s) {
    Ref result = Ref::steal(collection_new(state.collection_type, state.empty_tuple, nullptr));
    if (!result) {
        return fail(slice_allocation_line);
    }
    FixedRateBondsObject* source = record(self);
    FixedRateBondsObject* target = record(result.get());
    if (!slice_array_field(target->settlement_days, Ref::borrow(source->settlement_days).get(), s,
                           slice_settlement_days_line) ||
        !slice_array_field(target->face_amounts, Ref::borrow(source->face_amounts).get(), s,
                           slice_face_amounts_line)) {
        return nullptr;
    }
    Ref schedules = Ref::steal(get_item(Ref::borrow(source->schedules).get(), s));
    if (!schedules) {
        return fail(slice_schedules_line);
    }
    replace_field(target->schedules, schedules.get());
    if (!slice_array_field(target->coupons, Ref::borrow(source->coupons).get(), s, slice_coupons_line)) {
        return nullptr;
    }
    replace_field(target->accrual_day_counter, source->accrual_day_counter);
    target->payment_convention = source->payment_convention;
    if (!slice_array_field(target->redemptions, Ref::borrow(source->redemptions).get(), s,
                           slice_redemptions_line)) {
        return nullptr;
    }
    if (source->issue_dates != Py_None &&
        !slice_array_field(target->issue_dates, Ref::borrow(source->issue_dates).get(), s,
                           slice_issue_dates_line)) {
        return nullptr;
    }
    return result.release();
}

}  // namespace

PyObject* collection_subscript(PyObject* self, PyObject* index) {
    if (PyLong_Check(index)) {
        return element(self, index);
    }
    if (PySlice_Check(index)) {
        return slice(self, index);
    }
    Ref error = Ref::steal(call_object(PyExc_TypeError, {state.strings.index_must_be_int_or_slice}));
    if (error) {
        raise_exception(error.get());
    }
    return fail(classification_line);
}

}  // namespace corvane::bonds

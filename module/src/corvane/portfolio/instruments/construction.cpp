// FixedRateBonds.__init__: binds the arguments, converts the convention,
// tests the sibling objects, normalises every per-bond argument into an
// array of its fixed dtype, checks each against N (the length of
// `schedules`), and only then stores all eight fields at once.
#include <array>
#include <utility>

#include "collection.h"
#include "module_state.h"
#include "namespace_lookup.h"
#include "numpy_headers.h"
#include "support/arguments.h"
#include "support/conversion.h"
#include "traceback_entries.h"

namespace corvane::bonds {
namespace {

enum Parameter : std::size_t {
    settlement_days,
    face_amounts,
    schedules,
    coupons,
    accrual_day_counter,
    payment_convention,
    redemptions,
    issue_dates,
    parameter_count
};

const std::array<PyObject* const*, parameter_count> parameter_names = {
    &state.strings.settlement_days, &state.strings.face_amounts,        &state.strings.schedules,
    &state.strings.coupons,         &state.strings.accrual_day_counter, &state.strings.payment_convention,
    &state.strings.redemptions,     &state.strings.issue_dates,
};

const ParameterList init_parameters = {"__init__", parameter_names, 5};

int fail(const TracebackEntry& entry) { return corvane::bonds::fail(entry, -1); }

PyArrayObject* as_array(PyObject* object) { return reinterpret_cast<PyArrayObject*>(object); }

// np.asarray(value, dtype=dtype) where dtype is np.<dtype_name>, tested to
// be an ndarray.
Ref as_array_of(PyObject* value, PyObject* dtype_name) {
    Ref asarray = Ref::steal(numpy_attribute(state.strings.asarray));
    if (!asarray) {
        return {};
    }
    Ref dtype = Ref::steal(numpy_attribute(dtype_name));
    if (!dtype) {
        return {};
    }
    Ref array = Ref::steal(call_with_dtype(asarray.get(), value, dtype.get()));
    if (!array || !check_value_type(array.get(), state.numpy_ndarray)) {
        return {};
    }
    return array;
}

// A first extent checked against N: the start of the message, the entry of
// a mismatch and the entry of a failure to compose its message.
struct LengthCheck {
    const char* label;
    const TracebackEntry& mismatch;
    const TracebackEntry& message;
};

const LengthCheck settlement_days_length{"settlement_days length", entries::init::settlement_days_length,
                                         entries::init::settlement_days_length_message};
const LengthCheck face_amounts_length{"face_amounts length", entries::init::face_amounts_length,
                                      entries::init::face_amounts_length_message};
const LengthCheck coupons_length{"coupons length", entries::init::coupons_length,
                                 entries::init::coupons_length_message};
const LengthCheck coupons_rows{"coupons rows", entries::init::coupons_rows, entries::init::coupons_rows_message};
const LengthCheck issue_dates_length{"issue_dates length", entries::init::issue_dates_length,
                                     entries::init::issue_dates_length_message};

// Raises ValueError("<label> <extent> != schedules length <N>").
int raise_length_error(const LengthCheck& check, npy_intp extent, Py_ssize_t n) {
    Ref message = Ref::steal(
        PyUnicode_FromFormat("%s %zd != schedules length %zd", check.label, static_cast<Py_ssize_t>(extent), n));
    Ref error = message ? Ref::steal(call_object(PyExc_ValueError, {message.get()})) : Ref();
    if (!error) {
        return fail(check.message);
    }
    raise_exception(error.get());
    return fail(check.mismatch);
}

int raise_message(PyObject* type, PyObject* message, const TracebackEntry& entry) {
    Ref error = Ref::steal(call_object(type, {message}));
    if (error) {
        raise_exception(error.get());
    }
    return fail(entry);
}

// The first extent of `array` must equal N. A 0-D array has none and is
// refused before it is read.
bool first_extent_is(PyObject* array, Py_ssize_t n, const char* name, const LengthCheck& check) {
    if (PyArray_NDIM(as_array(array)) < 1) {
        PyErr_Format(PyExc_ValueError, "%s must be an array of at least one dimension, got a 0-d array", name);
        fail(check.mismatch);
        return false;
    }
    const npy_intp extent = PyArray_DIM(as_array(array), 0);
    if (extent != n) {
        raise_length_error(check, extent, n);
        return false;
    }
    return true;
}

// np.broadcast_to(np.asarray(value, dtype=np.float64), (N,)).copy(): a new
// array of N values that no caller holds.
Ref owned_redemptions(PyObject* value, Py_ssize_t n) {
    Ref broadcast_to = Ref::steal(numpy_attribute(state.strings.broadcast_to));
    if (!broadcast_to) {
        fail(entries::init::broadcast);
        return {};
    }
    Ref asarray = Ref::steal(numpy_attribute(state.strings.asarray));
    Ref dtype = asarray ? Ref::steal(numpy_attribute(state.strings.float64)) : Ref();
    if (dtype && value == Py_None) {
        // NumPy would turn None into NaN redemptions; None is refused like any
        // other argument of the wrong type.
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'redemptions' has incorrect type (expected float or array of floats, got NoneType)");
        fail(entries::init::redemptions);
        return {};
    }
    Ref array = dtype ? Ref::steal(call_with_dtype(asarray.get(), value, dtype.get())) : Ref();
    Ref shape = array ? Ref::steal(Py_BuildValue("(n)", n)) : Ref();
    if (!shape) {
        fail(entries::init::redemptions);
        return {};
    }
    Ref broadcast = Ref::steal(call_object(broadcast_to.get(), {array.get(), shape.get()}));
    if (!broadcast) {
        fail(entries::init::broadcast);
        return {};
    }
    Ref copy = Ref::steal(PyObject_CallMethodNoArgs(broadcast.get(), state.strings.copy));
    if (!copy || !check_value_type(copy.get(), state.numpy_ndarray)) {
        fail(entries::init::redemptions);
        return {};
    }
    return copy;
}

// issue_dates as np.asarray(value, dtype="datetime64[D]") whose first
// extent is N, or None when not given.
Ref owned_issue_dates(PyObject* value, Py_ssize_t n) {
    if (value == Py_None) {
        return Ref::borrow(Py_None);
    }
    Ref asarray = Ref::steal(numpy_attribute(state.strings.asarray));
    Ref array = asarray ? Ref::steal(call_with_dtype(asarray.get(), value, state.strings.datetime64_days)) : Ref();
    if (!array || !check_value_type(array.get(), state.numpy_ndarray)) {
        fail(entries::init::issue_dates);
        return {};
    }
    if (!first_extent_is(array.get(), n, "issue_dates", issue_dates_length)) {
        return {};
    }
    return array;
}

// The arguments of __init__ once every check has passed, ready to be stored.
struct CheckedArguments {
    std::uint32_t convention = 0;
    PyObject* schedules = nullptr;    // borrowed from the bound arguments
    PyObject* day_counter = nullptr;  // borrowed from the bound arguments
    Ref settlement_days, face_amounts, coupons, redemptions, issue_dates;
};

using BoundArguments = std::array<Ref, parameter_count>;

// payment_convention as its raw value, the default when not given.
bool read_convention(const BoundArguments& values, CheckedArguments& out) {
    out.convention = state.payment_convention_default;
    if (values[payment_convention]) {
        out.convention = to_business_day_convention(values[payment_convention].get());
        if (PyErr_Occurred()) {
            fail(entries::init::convention);
            return false;
        }
    }
    return true;
}

// schedules and accrual_day_counter: of their declared types, or None.
bool check_sibling_objects(const BoundArguments& values, CheckedArguments& out) {
    out.schedules = values[schedules].get();
    if (Py_TYPE(out.schedules) != state.schedules_type && out.schedules != Py_None &&
        !check_argument_type(out.schedules, state.schedules_type, "schedules")) {
        return false;
    }
    out.day_counter = values[accrual_day_counter].get();
    return Py_TYPE(out.day_counter) == state.day_counter_type || out.day_counter == Py_None ||
           check_argument_type(out.day_counter, state.day_counter_type, "accrual_day_counter");
}

// settlement_days, face_amounts and coupons as arrays of their dtypes, each
// N long; coupons of one or two dimensions.
bool read_per_bond_arrays(const BoundArguments& values, Py_ssize_t n, CheckedArguments& out) {
    out.settlement_days = as_array_of(values[settlement_days].get(), state.strings.int64);
    if (!out.settlement_days) {
        fail(entries::init::settlement_days);
        return false;
    }
    out.face_amounts = as_array_of(values[face_amounts].get(), state.strings.float64);
    if (!out.face_amounts) {
        fail(entries::init::face_amounts);
        return false;
    }
    out.coupons = as_array_of(values[coupons].get(), state.strings.float64);
    if (!out.coupons) {
        fail(entries::init::coupons);
        return false;
    }
    if (!first_extent_is(out.settlement_days.get(), n, "settlement_days", settlement_days_length) ||
        !first_extent_is(out.face_amounts.get(), n, "face_amounts", face_amounts_length)) {
        return false;
    }
    const int coupons_dimensions = PyArray_NDIM(as_array(out.coupons.get()));
    if (coupons_dimensions != 1 && coupons_dimensions != 2) {
        raise_message(PyExc_ValueError, state.strings.coupons_dimensions, entries::init::coupons_dimensions);
        return false;
    }
    const npy_intp coupons_extent = PyArray_DIM(as_array(out.coupons.get()), 0);
    if (coupons_extent != n) {
        raise_length_error(coupons_dimensions == 1 ? coupons_length : coupons_rows, coupons_extent, n);
        return false;
    }
    return true;
}

// Stores all eight fields. The previous values are released only after
// every field holds its new value.
void store_fields(PyObject* self, const CheckedArguments& checked) {
    auto* r = reinterpret_cast<FixedRateBondsObject*>(self);
    auto take = [](PyObject*& field, PyObject* value) { return Ref::steal(std::exchange(field, Py_NewRef(value))); };
    Ref previous[] = {
        take(r->settlement_days, checked.settlement_days.get()),
        take(r->face_amounts, checked.face_amounts.get()),
        take(r->schedules, checked.schedules),
        take(r->coupons, checked.coupons.get()),
        take(r->accrual_day_counter, checked.day_counter),
        take(r->redemptions, checked.redemptions.get()),
        take(r->issue_dates, checked.issue_dates.get()),
    };
    r->payment_convention = checked.convention;
}

}  // namespace

int collection_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    BoundArguments values;
    if (!bind_arguments(init_parameters, args, kwargs, values)) {
        return fail(entries::init::binding);
    }
    CheckedArguments checked;
    if (!read_convention(values, checked) || !check_sibling_objects(values, checked)) {
        return -1;
    }
    const Py_ssize_t n = PyObject_Size(checked.schedules);
    if (n == -1) {
        return fail(entries::init::length);
    }
    if (!read_per_bond_arrays(values, n, checked)) {
        return -1;
    }
    checked.redemptions = owned_redemptions(values[redemptions] ? values[redemptions].get() : state.float_100, n);
    if (!checked.redemptions) {
        return -1;
    }
    checked.issue_dates = owned_issue_dates(values[issue_dates] ? values[issue_dates].get() : Py_None, n);
    if (!checked.issue_dates) {
        return -1;
    }
    // Every check has passed.
    store_fields(self, checked);
    return 0;
}

}  // namespace corvane::bonds

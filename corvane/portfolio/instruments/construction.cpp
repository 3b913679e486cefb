// FixedRateBonds.__init__: binds the arguments, converts the convention,
// tests the sibling objects, normalises every per-bond argument into an
// array of its fixed dtype, checks each against N (the length of
// `schedules`), and only then stores all eight fields at once.
#include <array>
#include <utility>

#include "collection.h"
#include "module_state.h"
#include "numpy_headers.h"
#include "support/conversion.h"
#include "support/errors.h"

namespace corvane::bonds {
namespace {

constexpr const char init_function[] = "corvane.portfolio.instruments.bonds.FixedRateBonds.__init__";

// Traceback lines of the steps.
constexpr int binding_line = 59;
constexpr int convention_line = 62;
constexpr int length_line = 66;
constexpr int settlement_days_line = 68;
constexpr int face_amounts_line = 69;
constexpr int coupons_line = 70;
constexpr int settlement_days_length_line = 73;
constexpr int face_amounts_length_line = 77;
constexpr int coupons_length_line = 82;
constexpr int coupons_rows_line = 87;
constexpr int coupons_dimensions_line = 91;
constexpr int broadcast_line = 94;
constexpr int redemptions_line = 95;
constexpr int issue_dates_line = 100;
constexpr int issue_dates_length_line = 102;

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

int fail(int line) {
    add_traceback_entry(init_function, module_file_name, line);
    return -1;
}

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

// Raises ValueError(prefix + extent + " != schedules length " + N).
int raise_length_error(PyObject* prefix, npy_intp extent, Py_ssize_t n, int line) {
    Ref extent_text = Ref::steal(decimal_text(extent));
    if (!extent_text) {
        return fail(line + 1);
    }
    Ref n_text = Ref::steal(decimal_text(n));
    if (!n_text) {
        return fail(line + 1);
    }
    Ref message =
        Ref::steal(join_pieces({prefix, extent_text.get(), state.strings.not_equal_schedules_length, n_text.get()}));
    if (!message) {
        return fail(line + 2);
    }
    Ref error = Ref::steal(call_object(PyExc_ValueError, {message.get()}));
    if (!error) {
        return fail(line + 2);
    }
    raise_exception(error.get());
    return fail(line);
}

int raise_message(PyObject* type, PyObject* message, int line) {
    Ref error = Ref::steal(call_object(type, {message}));
    if (error) {
        raise_exception(error.get());
    }
    return fail(line);
}

// The first extent of `array` must equal N. A 0-D array has none and is
// refused before it is read.
bool first_extent_is(PyObject* array, Py_ssize_t n, const char* name, PyObject* prefix, int line) {
    if (PyArray_NDIM(as_array(array)) < 1) {
        PyErr_Format(PyExc_ValueError, "%s must be an array of at least one dimension, got a 0-d array", name);
        fail(line);
        return false;
    }
    const npy_intp extent = PyArray_DIM(as_array(array), 0);
    if (extent != n) {
        raise_length_error(prefix, extent, n, line);
        return false;
    }
    return true;
}

// np.broadcast_to(np.asarray(value, dtype=np.float64), (N,)).copy(): a new
// array of N values that no caller holds.
Ref owned_redemptions(PyObject* value, Py_ssize_t n) {
    Ref broadcast_to = Ref::steal(numpy_attribute(state.strings.broadcast_to));
    if (!broadcast_to) {
        fail(broadcast_line);
        return {};
    }
    Ref asarray = Ref::steal(numpy_attribute(state.strings.asarray));
    Ref dtype = asarray ? Ref::steal(numpy_attribute(state.strings.float64)) : Ref();
    Ref array = dtype ? Ref::steal(call_with_dtype(asarray.get(), value, dtype.get())) : Ref();
    Ref shape = array ? Ref::steal(Py_BuildValue("(n)", n)) : Ref();
    if (!shape) {
        fail(redemptions_line);
        return {};
    }
    Ref broadcast = Ref::steal(call_object(broadcast_to.get(), {array.get(), shape.get()}));
    if (!broadcast) {
        fail(broadcast_line);
        return {};
    }
    Ref copy = Ref::steal(PyObject_CallMethodNoArgs(broadcast.get(), state.strings.copy));
    if (!copy || !check_value_type(copy.get(), state.numpy_ndarray)) {
        fail(redemptions_line);
        return {};
    }
    return copy;
}

}  // namespace

int collection_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    std::array<Ref, parameter_count> values;
    if (!bind_arguments(init_parameters, args, kwargs, values)) {
        return fail(binding_line);
    }

    std::uint32_t convention = state.payment_convention_default;
    if (values[payment_convention]) {
        convention = to_business_day_convention(values[payment_convention].get());
        if (PyErr_Occurred()) {
            return fail(convention_line);
        }
    }
    PyObject* redemptions_value = values[redemptions] ? values[redemptions].get() : state.float_100;
    PyObject* issue_dates_value = values[issue_dates] ? values[issue_dates].get() : Py_None;

    PyObject* schedules_value = values[schedules].get();
    if (Py_TYPE(schedules_value) != state.schedules_type && schedules_value != Py_None &&
        !check_argument_type(schedules_value, state.schedules_type, "schedules")) {
        return -1;
    }
    PyObject* day_counter_value = values[accrual_day_counter].get();
    if (Py_TYPE(day_counter_value) != state.day_counter_type && day_counter_value != Py_None &&
        !check_argument_type(day_counter_value, state.day_counter_type, "accrual_day_counter")) {
        return -1;
    }

    const Py_ssize_t n = PyObject_Size(schedules_value);
    if (n == -1) {
        return fail(length_line);
    }

    Ref settlement_days_array = as_array_of(values[settlement_days].get(), state.strings.int64);
    if (!settlement_days_array) {
        return fail(settlement_days_line);
    }
    Ref face_amounts_array = as_array_of(values[face_amounts].get(), state.strings.float64);
    if (!face_amounts_array) {
        return fail(face_amounts_line);
    }
    Ref coupons_array = as_array_of(values[coupons].get(), state.strings.float64);
    if (!coupons_array) {
        return fail(coupons_line);
    }

    if (!first_extent_is(settlement_days_array.get(), n, "settlement_days", state.strings.settlement_days_length,
                         settlement_days_length_line) ||
        !first_extent_is(face_amounts_array.get(), n, "face_amounts", state.strings.face_amounts_length,
                         face_amounts_length_line)) {
        return -1;
    }
    const int coupons_dimensions = PyArray_NDIM(as_array(coupons_array.get()));
    if (coupons_dimensions == 1 || coupons_dimensions == 2) {
        const npy_intp coupons_extent = PyArray_DIM(as_array(coupons_array.get()), 0);
        if (coupons_extent != n) {
            return coupons_dimensions == 1
                       ? raise_length_error(state.strings.coupons_length, coupons_extent, n, coupons_length_line)
                       : raise_length_error(state.strings.coupons_rows, coupons_extent, n, coupons_rows_line);
        }
    } else {
        return raise_message(PyExc_ValueError, state.strings.coupons_dimensions, coupons_dimensions_line);
    }

    Ref redemptions_array = owned_redemptions(redemptions_value, n);
    if (!redemptions_array) {
        return -1;
    }

    Ref issue_dates_array = Ref::borrow(Py_None);
    if (issue_dates_value != Py_None) {
        Ref asarray = Ref::steal(numpy_attribute(state.strings.asarray));
        issue_dates_array =
            asarray ? Ref::steal(call_with_dtype(asarray.get(), issue_dates_value, state.strings.datetime64_days))
                    : Ref();
        if (!issue_dates_array || !check_value_type(issue_dates_array.get(), state.numpy_ndarray)) {
            return fail(issue_dates_line);
        }
        if (!first_extent_is(issue_dates_array.get(), n, "issue_dates", state.strings.issue_dates_length,
                             issue_dates_length_line)) {
            return -1;
        }
    }

    // Every check has passed: store all eight fields. The previous values
    // are released only after every field holds its new value.
    auto* r = reinterpret_cast<FixedRateBondsObject*>(self);
    auto take = [](PyObject*& field, PyObject* value) { return Ref::steal(std::exchange(field, Py_NewRef(value))); };
    Ref previous[] = {
        take(r->settlement_days, settlement_days_array.get()),
        take(r->face_amounts, face_amounts_array.get()),
        take(r->schedules, schedules_value),
        take(r->coupons, coupons_array.get()),
        take(r->accrual_day_counter, day_counter_value),
        take(r->redemptions, redemptions_array.get()),
        take(r->issue_dates, issue_dates_array.get()),
    };
    r->payment_convention = convention;
    return 0;
}

}  // namespace corvane::bonds

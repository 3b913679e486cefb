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

// Each enumerator is both the position of its name in `parameter_names` and the position of its
// value in the `values` array of `collection_init`, so the two orders have to stay the same.
// `parameter_count` sizes both arrays.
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

// The table holds the addresses of the string slots, not the strings, so a slot is read only when
// the table is used and may be filled after the table is built.
const std::array<PyObject* const*, parameter_count> parameter_names = {
    &state.strings.settlement_days, &state.strings.face_amounts,        &state.strings.schedules,
    &state.strings.coupons,         &state.strings.accrual_day_counter, &state.strings.payment_convention,
    &state.strings.redemptions,     &state.strings.issue_dates,
};

// `collection_init` uses the first five values without testing for an empty Ref. From
// `payment_convention` on, an empty Ref is expected and replaced by a default.
const ParameterList init_parameters = {"__init__", parameter_names, 5};

// This one-argument overload hides the namespace's `fail` inside the unnamed namespace, hence the
// qualified call. It fixes the result at -1, which is how an `__init__` slot reports failure.
int fail(const TracebackEntry& entry) { return corvane::bonds::fail(entry, -1); }

// A plain cast without a test: the object must already have passed `check_value_type`, because the
// array macros read its struct directly.
PyArrayObject* as_array(PyObject* object) { return reinterpret_cast<PyArrayObject*>(object); }

// np.asarray(value, dtype=dtype) where dtype is np.<dtype_name>, tested to
// be an ndarray.
Ref as_array_of(PyObject* value, PyObject* dtype_name) {
    // A failure here returns an empty Ref with no entry added by this function; the caller adds
    // the one that belongs to its argument.
    Ref asarray = Ref::steal(numpy_attribute(state.strings.asarray));
    if (!asarray) {
        return {};
    }
    Ref dtype = Ref::steal(numpy_attribute(dtype_name));
    if (!dtype) {
        return {};
    }
    // NumPy's asarray returns its input unchanged when that is already an array of this dtype, so
    // the result may share memory with the caller's array. The type is tested because the function
    // is looked up at run time.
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
    Ref message = Ref::steal(PyUnicode_FromFormat("%s %zd != schedules length %zd", check.label,
                                                  static_cast<Py_ssize_t>(extent), n));
    // An empty message skips the call, so one branch covers both failures, and the error that
    // stopped the composing stays pending instead of the ValueError. With 3 face amounts and 4
    // schedules the text is "face_amounts length 3 != schedules length 4".
    Ref error = message ? Ref::steal(call_object(PyExc_ValueError, {message.get()})) : Ref();
    if (!error) {
        return fail(check.message);
    }
    raise_exception(error.get());
    return fail(check.mismatch);
}

int raise_message(PyObject* type, PyObject* message, const TracebackEntry& entry) {
    Ref error = Ref::steal(call_object(type, {message}));
    // If building the exception object failed, its own error stays pending; the entry and the -1
    // are the same either way.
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
        // The -1 is dropped because this function answers with a bool. Exception and entry are
        // already in place, so a caller only has to return.
        raise_length_error(check, extent, n);
        return false;
    }
    return true;
}

// np.broadcast_to(np.asarray(value, dtype=np.float64), (N,)).copy(): a new
// array of N values that no caller holds.
Ref owned_redemptions(PyObject* value, Py_ssize_t n) {
    // Looked up before asarray, as Python evaluates the called function before its arguments, and
    // reported under a different entry.
    Ref broadcast_to = Ref::steal(numpy_attribute(state.strings.broadcast_to));
    if (!broadcast_to) {
        fail(entries::init::broadcast);
        return {};
    }
    Ref asarray = Ref::steal(numpy_attribute(state.strings.asarray));
    Ref dtype = asarray ? Ref::steal(numpy_attribute(state.strings.float64)) : Ref();
    // `dtype` is tested first so that a failed lookup keeps its own exception and is not
    // overwritten by the TypeError.
    if (dtype && value == Py_None) {
        // NumPy would turn None into NaN redemptions; None is refused like any
        // other argument of the wrong type.
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'redemptions' has incorrect type (expected float or array of floats, got NoneType)");
        fail(entries::init::redemptions);
        return {};
    }
    // Each step runs only if the one before it succeeded, so the test of `shape` catches a failed
    // lookup, conversion or tuple alike.
    Ref array = dtype ? Ref::steal(call_with_dtype(asarray.get(), value, dtype.get())) : Ref();
    Ref shape = array ? Ref::steal(Py_BuildValue("(n)", n)) : Ref();
    if (!shape) {
        fail(entries::init::redemptions);
        return {};
    }
    // Broadcasting takes the place of a length check: for N = 3, a scalar 100.0 becomes three
    // values and three values pass unchanged, while two values raise.
    Ref broadcast = Ref::steal(call_object(broadcast_to.get(), {array.get(), shape.get()}));
    if (!broadcast) {
        fail(entries::init::broadcast);
        return {};
    }
    // broadcast_to gives a read-only view in which a scalar's N elements share one memory cell;
    // the copy gives each bond its own.
    Ref copy = Ref::steal(PyObject_CallMethodNoArgs(broadcast.get(), state.strings.copy));
    if (!copy || !check_value_type(copy.get(), state.numpy_ndarray)) {
        fail(entries::init::redemptions);
        return {};
    }
    return copy;
}

}  // namespace

// Every failing return comes before the first store, so a failed second `__init__` on a live
// collection leaves its old fields intact.
int collection_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    std::array<Ref, parameter_count> values;
    if (!bind_arguments(init_parameters, args, kwargs, values)) {
        return fail(entries::init::binding);
    }

    std::uint32_t convention = state.payment_convention_default;
    if (values[payment_convention]) {
        convention = to_business_day_convention(values[payment_convention].get());
        // Failure is read from the pending exception, since the converted number itself is not
        // tested.
        if (PyErr_Occurred()) {
            return fail(entries::init::convention);
        }
    }
    // These are borrowed pointers, kept alive by `values` or the module state. None for issue
    // dates means the same as leaving them out, but None for redemptions is refused later.
    PyObject* redemptions_value = values[redemptions] ? values[redemptions].get() : state.float_100;
    PyObject* issue_dates_value = values[issue_dates] ? values[issue_dates].get() : Py_None;

    PyObject* schedules_value = values[schedules].get();
    // The exact type skips the slower check. None is let through here and fails at `PyObject_Size`
    // below.
    if (Py_TYPE(schedules_value) != state.schedules_type && schedules_value != Py_None &&
        !check_argument_type(schedules_value, state.schedules_type, "schedules")) {
        return -1;
    }
    // None passes this test as well and is stored as it is.
    PyObject* day_counter_value = values[accrual_day_counter].get();
    if (Py_TYPE(day_counter_value) != state.day_counter_type && day_counter_value != Py_None &&
        !check_argument_type(day_counter_value, state.day_counter_type, "accrual_day_counter")) {
        return -1;
    }

    // N is read once, so all arrays are measured against the same number.
    const Py_ssize_t n = PyObject_Size(schedules_value);
    if (n == -1) {
        return fail(entries::init::length);
    }

    // All three conversions come before any length check, so coupons that cannot be converted are
    // reported even when settlement_days also has the wrong length.
    Ref settlement_days_array = as_array_of(values[settlement_days].get(), state.strings.int64);
    if (!settlement_days_array) {
        return fail(entries::init::settlement_days);
    }
    Ref face_amounts_array = as_array_of(values[face_amounts].get(), state.strings.float64);
    if (!face_amounts_array) {
        return fail(entries::init::face_amounts);
    }
    Ref coupons_array = as_array_of(values[coupons].get(), state.strings.float64);
    if (!coupons_array) {
        return fail(entries::init::coupons);
    }

    if (!first_extent_is(settlement_days_array.get(), n, "settlement_days", settlement_days_length) ||
        !first_extent_is(face_amounts_array.get(), n, "face_amounts", face_amounts_length)) {
        return -1;
    }
    const int coupons_dimensions = PyArray_NDIM(as_array(coupons_array.get()));
    // One rate per bond in 1-D, one row per bond in 2-D; the number of columns is free. For N = 3,
    // shape (3, 5) passes and (5, 3) raises "coupons rows 5 != schedules length 3".
    if (coupons_dimensions == 1 || coupons_dimensions == 2) {
        const npy_intp coupons_extent = PyArray_DIM(as_array(coupons_array.get()), 0);
        if (coupons_extent != n) {
            return raise_length_error(coupons_dimensions == 1 ? coupons_length : coupons_rows, coupons_extent, n);
        }
    } else {
        return raise_message(PyExc_ValueError, state.strings.coupons_dimensions, entries::init::coupons_dimensions);
    }

    Ref redemptions_array = owned_redemptions(redemptions_value, n);
    if (!redemptions_array) {
        return -1;
    }

    // Starts as None, so the field holds an object even without issue dates; `issue_date` tests
    // for exactly that.
    Ref issue_dates_array = Ref::borrow(Py_None);
    if (issue_dates_value != Py_None) {
        Ref asarray = Ref::steal(numpy_attribute(state.strings.asarray));
        // The dtype is a ready object from the module state, not a name to look up in NumPy. Its
        // day unit lets element access read the stored int64 directly as a day count.
        issue_dates_array =
            asarray ? Ref::steal(call_with_dtype(asarray.get(), issue_dates_value, state.strings.datetime64_days))
                    : Ref();
        if (!issue_dates_array || !check_value_type(issue_dates_array.get(), state.numpy_ndarray)) {
            return fail(entries::init::issue_dates);
        }
        if (!first_extent_is(issue_dates_array.get(), n, "issue_dates", issue_dates_length)) {
            return -1;
        }
    }

    // Every check has passed: store all eight fields. The previous values
    // are released only after every field holds its new value.
    auto* r = reinterpret_cast<FixedRateBondsObject*>(self);
    // The field gets a new reference of its own, and the returned Ref takes over the one the field
    // held before.
    auto take = [](PyObject*& field, PyObject* value) { return Ref::steal(std::exchange(field, Py_NewRef(value))); };
    // Releasing an old value can run Python code that looks at this object, so the old references
    // wait here until the function returns.
    Ref previous[] = {
        take(r->settlement_days, settlement_days_array.get()),
        take(r->face_amounts, face_amounts_array.get()),
        take(r->schedules, schedules_value),
        take(r->coupons, coupons_array.get()),
        take(r->accrual_day_counter, day_counter_value),
        take(r->redemptions, redemptions_array.get()),
        take(r->issue_dates, issue_dates_array.get()),
    };
    // A plain number with no reference to manage, but it must be set before `previous` is
    // destroyed at the return, or such code could see the old convention beside new arrays.
    r->payment_convention = convention;
    return 0;
}

}  // namespace corvane::bonds

// Type tests, Python values as native scalars, and the services for calls.
#include "conversion.h"

#include <corvane/python/floats.h>
#include <corvane/dates/quantlib_values.h>

namespace corvane::bonds {
namespace {

// An int of one or two internal digits, read without making any object.
bool compact_int_value(PyObject* value, Py_ssize_t& out) noexcept {
    // Only exact ints take this path. Int subclasses and larger values return false with no
    // exception set, and the callers then go through integer_of.
    if (PyLong_CheckExact(value) && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(value))) {
        out = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(value));
        return true;
    }
    return false;
}

// First stage of the integer conversions: an int (or int subclass) as it
// is, any other object through its type's __int__ slot. New reference or
// null.
PyObject* integer_of(PyObject* value) noexcept {
    // An instance of an int subclass is returned as it is, so an __int__ that the subclass
    // overrides does not run.
    if (PyLong_Check(value)) {
        return Py_NewRef(value);
    }
    // The slot is read directly, so a type that defines only __index__ is refused here. A float
    // has the slot and is truncated: 2.9 becomes 2, and -0.5 becomes 0, which then passes the
    // range checks.
    PyNumberMethods* number = Py_TYPE(value)->tp_as_number;
    if (number == nullptr || number->nb_int == nullptr) {
        PyErr_SetString(PyExc_TypeError, "an integer is required");
        return nullptr;
    }
    Ref result = Ref::steal(number->nb_int(value));
    if (!result) {
        return nullptr;
    }
    if (PyLong_CheckExact(result.get())) {
        return result.release();
    }
    if (PyLong_Check(result.get())) {
        // A negative result means the warnings filter turned the warning into an exception; that
        // exception stays pending and the result is dropped.
        if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                             "__int__ returned non-int (type %.200s).  The ability to return an "
                             "instance of a strict subclass of int is deprecated, and may be "
                             "removed in a future version of Python.",
                             Py_TYPE(result.get())->tp_name) < 0) {
            return nullptr;
        }
        return result.release();
    }
    PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)", Py_TYPE(result.get())->tp_name);
    return nullptr;
}

// Takes the wide type so that the range is tested before narrowing: 4294967296 is refused here,
// whereas the cast alone would turn it into 0.
std::uint32_t natural_in_range(long long value) noexcept {
    if (value < quantlib_values::natural_min) {
        PyErr_SetString(PyExc_OverflowError, CORVANE_NATURAL_NEGATIVE);
        return natural_failure;
    }
    if (value > quantlib_values::natural_max) {
        PyErr_SetString(PyExc_OverflowError, CORVANE_NATURAL_TOO_LARGE);
        return natural_failure;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t convention_in_range(long long value) noexcept {
    // Both ends give the same message. 4294967295 passes and equals convention_failure, so only a
    // pending exception tells the two apart.
    if (value < 0 || value > 0xFFFFFFFFLL) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to enum QuantLib::BusinessDayConvention");
        return convention_failure;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

bool is_subtype(PyTypeObject* value_type, PyTypeObject* declared) noexcept {
    return value_type == declared || PyType_IsSubtype(value_type, declared);
}

bool check_argument_type(PyObject* value, PyTypeObject* declared, const char* name) noexcept {
    // Tested before the None shortcut, so a missing type is reported even when the value is None.
    if (declared == nullptr) {
        PyErr_SetString(PyExc_SystemError, "Missing type object");
        return false;
    }
    if (value == Py_None || is_subtype(Py_TYPE(value), declared)) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
                 declared->tp_name, Py_TYPE(value)->tp_name);
    return false;
}

bool check_value_type(PyObject* value, PyTypeObject* declared) noexcept {
    if (declared == nullptr) {
        PyErr_SetString(PyExc_SystemError, "Missing type object");
        return false;
    }
    // None gets no exemption here, so a caller that allows it, such as slice_array_field, tests
    // for it first.
    if (is_subtype(Py_TYPE(value), declared)) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(value)->tp_name, declared->tp_name);
    return false;
}

std::uint32_t to_natural(PyObject* value) noexcept {
    Py_ssize_t compact = 0;
    if (compact_int_value(value, compact)) {
        return natural_in_range(compact);
    }
    Ref integer = Ref::steal(integer_of(value));
    if (!integer) {
        return natural_failure;
    }
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(integer.get(), &overflow);
    // On overflow the call also returns -1 but sets no exception, so this catches only real
    // errors. A genuine -1 goes on to the range check and is reported as negative.
    if (result == -1 && PyErr_Occurred()) {
        return natural_failure;
    }
    // The value is below -2^63 and does not fit; -1 stands in for it because every negative value
    // gets the same message.
    if (overflow < 0) {
        return natural_in_range(-1);
    }
    if (overflow > 0) {
        // At least 2^63: the interpreter's own error from 2^64 up.
        if (PyLong_AsUnsignedLongLong(integer.get()) == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            return natural_failure;
        }
        // Values from 2^63 to 2^64 - 1 arrive here. 2^32, one past the largest accepted value,
        // stands in for them to draw the too-large message.
        return natural_in_range(0x100000000LL);
    }
    return natural_in_range(result);
}

std::uint32_t int64_to_natural(std::int64_t value) noexcept { return natural_in_range(value); }

std::uint32_t to_business_day_convention(PyObject* value) noexcept {
    Py_ssize_t compact = 0;
    if (compact_int_value(value, compact)) {
        return convention_in_range(compact);
    }
    Ref integer = Ref::steal(integer_of(value));
    if (!integer) {
        return convention_failure;
    }
    // Unlike to_natural, a value outside 64 bits keeps the interpreter's own OverflowError: 2^63
    // fails here, while 2^32 reaches convention_in_range and gets the enum message.
    const long long result = PyLong_AsLongLong(integer.get());
    if (result == -1 && PyErr_Occurred()) {
        return convention_failure;
    }
    return convention_in_range(result);
}

std::int64_t to_int64(PyObject* value) noexcept {
    Py_ssize_t compact = 0;
    if (compact_int_value(value, compact)) {
        return compact;
    }
    Ref integer = Ref::steal(integer_of(value));
    if (!integer) {
        return -1;
    }
    // The result may be a genuine -1 or a failure, the latter with an exception pending.
    return PyLong_AsLongLong(integer.get());
}

double to_double(PyObject* value) noexcept {
    double out = 0.0;
    static_cast<void>(read_float(value, out));  // the interpreter's exception stands
    return out;
}

PyObject* to_float_object(PyObject* value) noexcept {
    // An exact float is immutable, so the same object is returned with a new reference. Float
    // subclasses go through PyNumber_Float.
    if (PyFloat_CheckExact(value)) {
        return Py_NewRef(value);
    }
    // float() of an int, of decimal text in str, bytes or bytearray, and of
    // anything with __float__ or __index__.
    return PyNumber_Float(value);
}

PyObject* get_item(PyObject* object, PyObject* key) noexcept { return PyObject_GetItem(object, key); }

PyObject* call_object(PyObject* callable, std::initializer_list<PyObject*> args) noexcept {
    // The arguments are only borrowed for the call, and each must be non-null. The count is passed
    // without the vectorcall offset flag, so the callee may not write to the slot before the
    // array.
    return PyObject_Vectorcall(callable, args.begin(), args.size(), nullptr);
}

}  // namespace corvane::bonds

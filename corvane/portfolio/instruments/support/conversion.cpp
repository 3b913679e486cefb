#include "conversion.h"

#include <cstdio>
#include <cstring>

#include "../module_state.h"

namespace corvane::bonds {
namespace {

// An int of one or two internal digits, read without making any object.
bool compact_int_value(PyObject* value, Py_ssize_t& out) noexcept {
    // Subclasses of int, bool among them, fail the exact test and take the slower route through
    // integer_of, as do ints too large to be compact.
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
    if (PyLong_Check(value)) {
        return Py_NewRef(value);
    }
    // Only the __int__ slot is consulted, so an object with just __index__ is refused with
    // TypeError. A float passes and is truncated: 2.7 gives 2.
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
        // A strict subclass of int is still accepted, unless the warning filters turn the warning
        // into an exception; the conversion then fails and `result` is released.
        if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                             "__int__ returned non-int (type %.200s).  The ability to return an "
                             "instance of a strict subclass of int is deprecated, and may be "
                             "removed in a future version of Python.",
                             Py_TYPE(result.get())->tp_name) < 0) {
            return nullptr;
        }
        return result.release();
    }
    PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)",
                 Py_TYPE(result.get())->tp_name);
    return nullptr;
}

std::uint32_t natural_in_range(long long value) noexcept {
    if (value < 0) {
        PyErr_SetString(PyExc_OverflowError, "can't convert negative value to QuantLib::Natural");
        return natural_failure;
    }
    if (value > 0xFFFFFFFFLL) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to QuantLib::Natural");
        return natural_failure;
    }
    return static_cast<std::uint32_t>(value);
}

// Checks only that the value fits 32 unsigned bits, not that it names a convention: 7 passes,
// while -1 and 2^32 raise OverflowError.
std::uint32_t convention_in_range(long long value) noexcept {
    if (value < 0 || value > 0xFFFFFFFFLL) {
        PyErr_SetString(PyExc_OverflowError,
                        "value too large to convert to enum QuantLib::BusinessDayConvention");
        return convention_failure;
    }
    return static_cast<std::uint32_t>(value);
}

// Position of `key` among the parameter names: identity first, then the
// content of an exact str, then equality for a str subclass. -1 when it
// names no parameter, -2 when a comparison raised.
Py_ssize_t parameter_index(const ParameterList& parameters, PyObject* key) noexcept {
    const Py_ssize_t count = static_cast<Py_ssize_t>(parameters.names.size());
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (*parameters.names[i] == key) {
            return i;
        }
    }
    if (PyUnicode_CheckExact(key)) {
        const Py_hash_t key_hash = PyObject_Hash(key);
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* name = *parameters.names[i];
            if (PyObject_Hash(name) == key_hash && PyUnicode_GET_LENGTH(name) == PyUnicode_GET_LENGTH(key) &&
                PyUnicode_Compare(name, key) == 0) {
                return i;
            }
        }
        return -1;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        const int equal = PyObject_RichCompareBool(key, *parameters.names[i], Py_EQ);
        if (equal < 0) {
            return -2;
        }
        if (equal) {
            return i;
        }
    }
    return -1;
}

void positional_count_error(const ParameterList& parameters, bool at_least, Py_ssize_t given) noexcept {
    const Py_ssize_t bound =
        at_least ? parameters.required : static_cast<Py_ssize_t>(parameters.names.size());
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 parameters.function_name, at_least ? "at least" : "at most", bound,
                 bound == 1 ? "" : "s", given);
}

bool bind_keywords(const ParameterList& parameters, Py_ssize_t positional, PyObject* kwargs,
                   std::span<Ref> values) noexcept {
    if (!PyArg_ValidateKeywordArguments(kwargs)) {
        return false;
    }
    const Py_ssize_t count = static_cast<Py_ssize_t>(parameters.names.size());
    Py_ssize_t hits = 0;
    for (Py_ssize_t i = positional; i < count; ++i) {
        PyObject* value = PyDict_GetItemWithError(kwargs, *parameters.names[i]);
        if (value != nullptr) {
            values[i] = Ref::borrow(value);
            ++hits;
        } else if (PyErr_Occurred()) {
            return false;
        }
    }
    if (hits != PyDict_GET_SIZE(kwargs)) {
        Py_ssize_t position = 0;
        PyObject* borrowed_key = nullptr;
        PyObject* borrowed_value = nullptr;
        while (PyDict_Next(kwargs, &position, &borrowed_key, &borrowed_value)) {
            Ref key = Ref::borrow(borrowed_key);
            Ref value = Ref::borrow(borrowed_value);
            const Py_ssize_t index = parameter_index(parameters, key.get());
            if (index == -2) {
                return false;
            }
            if (index >= positional) {
                // A str subclass that the dictionary lookup did not find.
                if (!values[index]) {
                    values[index] = std::move(value);
                }
                continue;
            }
            if (index >= 0) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                             parameters.function_name, key.get());
            } else {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                             parameters.function_name, key.get());
            }
            return false;
        }
    }
    for (Py_ssize_t i = positional; i < parameters.required; ++i) {
        if (!values[i]) {
            positional_count_error(parameters, true, i);
            return false;
        }
    }
    return true;
}

}  // namespace

bool bind_arguments(const ParameterList& parameters, PyObject* args, PyObject* kwargs,
                    std::span<Ref> values) noexcept {
    const Py_ssize_t positional = PyTuple_GET_SIZE(args);
    const Py_ssize_t count = static_cast<Py_ssize_t>(parameters.names.size());
    const bool with_keywords = kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0;
    if (positional > count) {
        positional_count_error(parameters, false, positional);
        return false;
    }
    if (!with_keywords && positional < parameters.required) {
        positional_count_error(parameters, true, positional);
        return false;
    }
    for (Py_ssize_t i = 0; i < positional; ++i) {
        values[i] = Ref::borrow(PyTuple_GET_ITEM(args, i));
    }
    if (with_keywords && !bind_keywords(parameters, positional, kwargs, values)) {
        for (Ref& value : values) {
            value = Ref();
        }
        return false;
    }
    return true;
}

bool is_subtype(PyTypeObject* value_type, PyTypeObject* declared) noexcept {
    return value_type == declared || PyType_IsSubtype(value_type, declared);
}

// None passes for any declared type, so a caller that cannot use None must test for it separately.
bool check_argument_type(PyObject* value, PyTypeObject* declared, const char* name) noexcept {
    if (declared == nullptr) {
        PyErr_SetString(PyExc_SystemError, "Missing type object");
        return false;
    }
    if (value == Py_None || is_subtype(Py_TYPE(value), declared)) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 name, declared->tp_name, Py_TYPE(value)->tp_name);
    return false;
}

// Unlike check_argument_type, this refuses None; slice_array_field therefore tests for None before
// calling it.
bool check_value_type(PyObject* value, PyTypeObject* declared) noexcept {
    if (declared == nullptr) {
        PyErr_SetString(PyExc_SystemError, "Missing type object");
        return false;
    }
    if (is_subtype(Py_TYPE(value), declared)) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(value)->tp_name,
                 declared->tp_name);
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
    // -1 alone proves nothing: it is also a valid result, and it comes back without an exception
    // when the int is outside 64 bits, which `overflow` then reports.
    if (result == -1 && PyErr_Occurred()) {
        return natural_failure;
    }
    if (overflow < 0) {
        // An int below -2^63 has no long long value, so -1 stands in for it and draws the same
        // message as any other negative number.
        return natural_in_range(-1);
    }
    if (overflow > 0) {
        // At least 2^63: the interpreter's own error from 2^64 up.
        if (PyLong_AsUnsignedLongLong(integer.get()) == static_cast<unsigned long long>(-1) &&
            PyErr_Occurred()) {
            return natural_failure;
        }
        // Reached from 2^63 to 2^64 - 1. The last equals the failure value of the unsigned
        // conversion but sets no exception, hence the double test. 2^32, one more than the result
        // type can hold, stands in to draw the too-large message.
        return natural_in_range(0x100000000LL);
    }
    return natural_in_range(result);
}

std::uint32_t int64_to_natural(std::int64_t value) noexcept { return natural_in_range(value); }

// Unlike to_natural, this leaves ints outside 64 bits to the interpreter's own OverflowError: 2^32
// gets the enum message, 2^63 does not.
std::uint32_t to_business_day_convention(PyObject* value) noexcept {
    Py_ssize_t compact = 0;
    if (compact_int_value(value, compact)) {
        return convention_in_range(compact);
    }
    Ref integer = Ref::steal(integer_of(value));
    if (!integer) {
        return convention_failure;
    }
    const long long result = PyLong_AsLongLong(integer.get());
    if (result == -1 && PyErr_Occurred()) {
        return convention_failure;
    }
    return convention_in_range(result);
}

// Returns -1 on failure, which is also a valid value, so the caller has to consult PyErr_Occurred
// to tell them apart.
std::int64_t to_int64(PyObject* value) noexcept {
    Py_ssize_t compact = 0;
    if (compact_int_value(value, compact)) {
        return compact;
    }
    Ref integer = Ref::steal(integer_of(value));
    if (!integer) {
        return -1;
    }
    return PyLong_AsLongLong(integer.get());
}

double to_double(PyObject* value) noexcept {
    if (PyFloat_CheckExact(value)) {
        return PyFloat_AS_DOUBLE(value);
    }
    return PyFloat_AsDouble(value);
}

PyObject* to_float_object(PyObject* value) noexcept {
    // An exact float is shared, not copied. An instance of a float subclass goes on to
    // PyNumber_Float, so the result is an exact float either way.
    if (PyFloat_CheckExact(value)) {
        return Py_NewRef(value);
    }
    // float() of an int, of decimal text in str, bytes or bytearray, and of
    // anything with __float__ or __index__.
    return PyNumber_Float(value);
}

PyObject* get_item(PyObject* object, PyObject* key) noexcept {
    Py_ssize_t index = 0;
    if (compact_int_value(key, index) && (PyList_CheckExact(object) || PyTuple_CheckExact(object))) {
        // An exact list or tuple indexed within range: its item itself.
        const bool list = PyList_CheckExact(object);
        const Py_ssize_t size = list ? PyList_GET_SIZE(object) : PyTuple_GET_SIZE(object);
        const Py_ssize_t position = index < 0 ? index + size : index;
        if (position >= 0 && position < size) {
            return Py_NewRef(list ? PyList_GET_ITEM(object, position) : PyTuple_GET_ITEM(object, position));
        }
    }
    return PyObject_GetItem(object, key);
}

PyObject* lookup_global(PyObject* name) noexcept {
    PyObject* found = PyDict_GetItemWithError(state.module_dict, name);
    if (found != nullptr) {
        return Py_NewRef(found);
    }
    if (PyErr_Occurred()) {
        return nullptr;
    }
    PyObject* builtin = PyObject_GetAttr(state.builtins_module, name);
    if (builtin != nullptr) {
        return builtin;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return nullptr;
    }
    PyErr_Clear();
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return nullptr;
}

PyObject* numpy_attribute(PyObject* name) noexcept {
    Ref numpy = Ref::steal(lookup_global(state.strings.np));
    if (!numpy) {
        return nullptr;
    }
    return PyObject_GetAttr(numpy.get(), name);
}

PyObject* call_object(PyObject* callable, std::initializer_list<PyObject*> args) noexcept {
    const Py_ssize_t count = static_cast<Py_ssize_t>(args.size());
    if (count <= 1 && PyCFunction_Check(callable)) {
        const int flags = PyCFunction_GET_FLAGS(callable) & ~METH_COEXIST;
        if ((count == 1 && flags == METH_O) || (count == 0 && flags == METH_NOARGS)) {
            PyCFunction function = PyCFunction_GET_FUNCTION(callable);
            PyObject* self = PyCFunction_GET_SELF(callable);
            if (Py_EnterRecursiveCall(" while calling a Python object")) {
                return nullptr;
            }
            PyObject* result = function(self, count == 1 ? *args.begin() : nullptr);
            Py_LeaveRecursiveCall();
            if (result == nullptr && !PyErr_Occurred()) {
                PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
            }
            return result;
        }
    }
    return PyObject_Vectorcall(callable, args.begin(), static_cast<size_t>(count), nullptr);
}

PyObject* call_with_dtype(PyObject* callable, PyObject* value, PyObject* dtype) noexcept {
    PyObject* const args[] = {value, dtype};
    return PyObject_Vectorcall(callable, args, 1, state.dtype_kwnames);
}

PyObject* decimal_text(std::int64_t n) noexcept {
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(n));
    PyObject* text = PyUnicode_New(length, 127);
    if (text == nullptr) {
        return nullptr;
    }
    std::memcpy(PyUnicode_DATA(text), digits, static_cast<size_t>(length));
    return text;
}

PyObject* join_text(std::span<PyObject* const> pieces, Py_ssize_t total_length, Py_UCS4 max_char) noexcept {
    Ref text = Ref::steal(PyUnicode_New(total_length, max_char));
    if (!text) {
        return nullptr;
    }
    Py_ssize_t at = 0;
    for (PyObject* piece : pieces) {
        const Py_ssize_t length = PyUnicode_GET_LENGTH(piece);
        if (PyUnicode_CopyCharacters(text.get(), at, piece, 0, length) < 0) {
            return nullptr;
        }
        at += length;
    }
    return text.release();
}

PyObject* join_pieces(std::initializer_list<PyObject*> pieces) noexcept {
    size_t total = 0;
    Py_UCS4 max_char = 127;
    for (PyObject* piece : pieces) {
        total += static_cast<size_t>(PyUnicode_GET_LENGTH(piece));
        const Py_UCS4 widest = PyUnicode_MAX_CHAR_VALUE(piece);
        if (widest > max_char) {
            max_char = widest;
        }
    }
    if (total > static_cast<size_t>(PY_SSIZE_T_MAX)) {
        PyErr_SetString(PyExc_OverflowError, "join() result is too long for a Python string");
        return nullptr;
    }
    return join_text(std::span<PyObject* const>(pieces.begin(), pieces.size()),
                     static_cast<Py_ssize_t>(total), max_char);
}

}  // namespace corvane::bonds

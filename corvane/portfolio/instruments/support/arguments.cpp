// Binding the positional and keyword arguments of a call to its parameters.
#include "arguments.h"

namespace corvane::bonds {
namespace {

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

}  // namespace corvane::bonds

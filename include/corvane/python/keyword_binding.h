// Binding the positional and keyword arguments of a call to a callable's
// parameters, used by the module and by the stand-ins alike. The binding
// says what went wrong (too many by position, which parameter is missing,
// which keyword is repeated or names no parameter), and set_binding_error
// words it as the collection does, for a caller without wording of its own.
#pragma once

#include <Python.h>

#include <span>

#include "reference.h"

namespace corvane {

// The parameters of a callable: the ordered names (interned strings, each
// read through the slot that holds it), how many of them may be given by
// position, and how many leading ones are required.
struct Parameters {
    std::span<PyObject* const* const> names;
    Py_ssize_t positional;
    Py_ssize_t required;
};

enum class Binding {
    bound,
    too_many_positional,  // `count` arguments given by position
    missing,              // the required parameter at position `count` is not given
    repeated,             // `key` names a parameter given by position
    unexpected,           // `key` names no parameter
    failed,               // the interpreter's exception is pending
};

struct BindingResult {
    Binding status;
    Py_ssize_t count = 0;
    Ref key;
};

namespace keyword_binding_detail {

// Position of `key` among the parameter names: identity first, then the
// content of an exact str, then equality for a str subclass. -1 when it
// names no parameter, -2 when a comparison raised.
inline Py_ssize_t parameter_index(const Parameters& parameters, PyObject* key) noexcept {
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

// Binds `value` under `key` (both borrowed; held while the key is compared,
// which may run a str subclass's __eq__). False, with `result` saying why,
// when the key names a parameter before `positional` (given by position
// already) or none at all, or the comparison raised.
inline bool bind_keyword(const Parameters& parameters, Py_ssize_t positional, PyObject* key, PyObject* value,
                         std::span<Ref> values, BindingResult& result) noexcept {
    Ref held_key = Ref::borrow(key);
    Ref held_value = Ref::borrow(value);
    const Py_ssize_t index = parameter_index(parameters, held_key.get());
    if (index >= positional) {
        if (!values[index]) {
            values[index] = std::move(held_value);
        }
        return true;
    }
    if (index == -2) {
        result = {Binding::failed, 0, Ref()};
    } else {
        result = {index >= 0 ? Binding::repeated : Binding::unexpected, 0, std::move(held_key)};
    }
    return false;
}

inline BindingResult bind_rest(const Parameters& parameters, Py_ssize_t positional, BindingResult result,
                               std::span<Ref> values) noexcept {
    if (result.status == Binding::bound) {
        for (Py_ssize_t i = positional; i < parameters.required; ++i) {
            if (!values[i]) {
                result = {Binding::missing, i, Ref()};
                break;
            }
        }
    }
    if (result.status != Binding::bound) {
        for (Ref& value : values) {
            value = Ref();
        }
    }
    return result;
}

}  // namespace keyword_binding_detail

// Binds the `count` positional arguments `args` and the keyword dictionary
// `kwargs` (may be null) to the parameters: each supplied parameter's slot
// of `values` gets a strong reference to its value, the others stay empty.
// Too many by position is reported before any keyword is looked at; the
// dictionary's keys must be strings (the interpreter's TypeError otherwise);
// the parameters after the positional ones are looked up in the dictionary,
// and only when some key is left over are the keys walked, in the
// dictionary's order, for the first one that binds nothing. On failure
// nothing is kept.
inline BindingResult bind_with_dict(const Parameters& parameters, PyObject* const* args, Py_ssize_t count,
                                    PyObject* kwargs, std::span<Ref> values) noexcept {
    namespace detail = keyword_binding_detail;
    if (count > parameters.positional) {
        return {Binding::too_many_positional, count, Ref()};
    }
    const bool with_keywords = kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0;
    if (!with_keywords && count < parameters.required) {
        return {Binding::missing, count, Ref()};
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        values[i] = Ref::borrow(args[i]);
    }
    if (!with_keywords) {
        return {Binding::bound};
    }
    BindingResult result{Binding::bound};
    if (!PyArg_ValidateKeywordArguments(kwargs)) {
        result.status = Binding::failed;
        return detail::bind_rest(parameters, count, std::move(result), values);
    }
    const Py_ssize_t names = static_cast<Py_ssize_t>(parameters.names.size());
    Py_ssize_t hits = 0;
    for (Py_ssize_t i = count; i < names && result.status == Binding::bound; ++i) {
        PyObject* value = PyDict_GetItemWithError(kwargs, *parameters.names[i]);
        if (value != nullptr) {
            values[i] = Ref::borrow(value);
            ++hits;
        } else if (PyErr_Occurred()) {
            result.status = Binding::failed;
        }
    }
    if (result.status == Binding::bound && hits != PyDict_GET_SIZE(kwargs)) {
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            if (!detail::bind_keyword(parameters, count, key, value, values, result)) {
                break;
            }
        }
    }
    return detail::bind_rest(parameters, count, std::move(result), values);
}

// The same for a vectorcall: `nargsf` counts the positional arguments and
// the values of the keywords `kwnames` (a tuple of strings, may be null)
// follow them in `args`. The keywords are taken in their order.
inline BindingResult bind_with_names(const Parameters& parameters, PyObject* const* args, size_t nargsf,
                                     PyObject* kwnames, std::span<Ref> values) noexcept {
    namespace detail = keyword_binding_detail;
    const Py_ssize_t count = PyVectorcall_NARGS(nargsf);
    if (count > parameters.positional) {
        return {Binding::too_many_positional, count, Ref()};
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        values[i] = Ref::borrow(args[i]);
    }
    BindingResult result{Binding::bound};
    const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        if (!detail::bind_keyword(parameters, count, PyTuple_GET_ITEM(kwnames, k), args[count + k], values, result)) {
            break;
        }
    }
    return detail::bind_rest(parameters, count, std::move(result), values);
}

// The TypeError for a failed binding, in the wording of the interpreter's
// compiled functions: "f() takes at least 5 positional arguments (2 given)"
// (the count shown for a missing parameter is its position), "... at most
// ...", "f() got multiple values for keyword argument 'k'", "f() got an
// unexpected keyword argument 'k'". Nothing is set for `failed` (the
// exception is pending) or `bound`.
inline void set_binding_error(const char* function, const Parameters& parameters,
                              const BindingResult& result) noexcept {
    switch (result.status) {
        case Binding::bound:
        case Binding::failed:
            break;
        case Binding::too_many_positional:
        case Binding::missing: {
            const bool at_least = result.status == Binding::missing;
            const Py_ssize_t bound = at_least ? parameters.required : parameters.positional;
            PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", function,
                         at_least ? "at least" : "at most", bound, bound == 1 ? "" : "s", result.count);
            break;
        }
        case Binding::repeated:
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", function,
                         result.key.get());
            break;
        case Binding::unexpected:
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, result.key.get());
            break;
    }
}

}  // namespace corvane

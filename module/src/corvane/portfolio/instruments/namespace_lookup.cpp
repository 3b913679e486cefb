// Names looked up in the module namespace at the moment of use.
#include "namespace_lookup.h"

#include "module_state.h"
#include "support/reference.h"

namespace corvane::bonds {

// A module-level name shadows the builtin of the same name. The result is a new reference, or null
// with an exception set.
PyObject* lookup_global(PyObject* name) noexcept {
    PyObject* found = PyDict_GetItemWithError(state.module_dict, name);
    if (found != nullptr) {
        // The dictionary only lends its reference, while PyObject_GetAttr below returns an owned
        // one.
        return Py_NewRef(found);
    }
    if (PyErr_Occurred()) {
        return nullptr;
    }
    PyObject* builtin = PyObject_GetAttr(state.builtins_module, name);
    if (builtin != nullptr) {
        return builtin;
    }
    // Only a missing attribute becomes a NameError; other exceptions reach the caller unchanged.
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

PyObject* call_with_dtype(PyObject* callable, PyObject* value, PyObject* dtype) noexcept {
    PyObject* const args[] = {value, dtype};
    // The 1 counts positional arguments alone: args[1] is matched to the one name in
    // dtype_kwnames.
    return PyObject_Vectorcall(callable, args, 1, state.dtype_kwnames);
}

}  // namespace corvane::bonds

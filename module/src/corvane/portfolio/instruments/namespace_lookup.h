// Names looked up in the module namespace at the moment of use. NumPy is
// always reached through the name `np` there, looked up afresh each time,
// so that whatever the namespace holds now is what is used.
#pragma once

#include <Python.h>

namespace corvane::bonds {

// A name of the module namespace, else of builtins; NameError otherwise.
PyObject* lookup_global(PyObject* name) noexcept;
// An attribute of whatever `np` is bound to in the module namespace now.
PyObject* numpy_attribute(PyObject* name) noexcept;
// callable(value, dtype=dtype)
PyObject* call_with_dtype(PyObject* callable, PyObject* value, PyObject* dtype) noexcept;

}  // namespace corvane::bonds

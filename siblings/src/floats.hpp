// Python floats read into doubles, with the stand-ins' TypeError for a value
// that is not one.
#pragma once

#include <Python.h>

namespace corvane::siblings {

// The value of a float, or of anything float() converts. Otherwise a
// TypeError "<what> must be a float, not <type>" ("<what>[<item>] ..." when
// item is not negative); other failures of the conversion stand.
inline bool to_float(PyObject* value, double& out, const char* what, Py_ssize_t item = -1) noexcept {
    if (PyFloat_CheckExact(value)) {
        out = PyFloat_AS_DOUBLE(value);
        return true;
    }
    out = PyFloat_AsDouble(value);
    if (out == -1.0 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            if (item < 0)
                PyErr_Format(PyExc_TypeError, "%s must be a float, not %.100s", what, Py_TYPE(value)->tp_name);
            else
                PyErr_Format(PyExc_TypeError, "%s[%zd] must be a float, not %.100s", what, item,
                             Py_TYPE(value)->tp_name);
        }
        return false;
    }
    return true;
}

}  // namespace corvane::siblings

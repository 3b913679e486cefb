// Python floats read into doubles, with the stand-ins' TypeError for a value
// that is not one.
#pragma once

#include <Python.h>

#include <corvane/python/floats.h>

namespace corvane::siblings {

// The value of a float, or of anything float() converts. Otherwise a
// TypeError "<what> must be a float, not <type>" ("<what>[<item>] ..." when
// item is not negative); other failures of the conversion stand.
inline bool to_float(PyObject* value, double& out, const char* what, Py_ssize_t item = -1) noexcept {
    switch (read_float(value, out)) {
        case FloatReading::read:
            return true;
        case FloatReading::not_a_number:
            PyErr_Clear();
            if (item < 0)
                PyErr_Format(PyExc_TypeError, "%s must be a float, not %.100s", what, Py_TYPE(value)->tp_name);
            else
                PyErr_Format(PyExc_TypeError, "%s[%zd] must be a float, not %.100s", what, item,
                             Py_TYPE(value)->tp_name);
            return false;
        case FloatReading::failed:
            break;
    }
    return false;
}

}  // namespace corvane::siblings

// A Python value read into a double, used by the module and by the stand-ins
// alike. It reads the value and says how that went; the caller words an
// error of its own where it has one.
#pragma once

#include <Python.h>

namespace corvane {

enum class FloatReading {
    read,          // `out` holds the value
    not_a_number,  // a TypeError is pending: the value has neither
                   // __float__ nor __index__ (or one of them raised it)
    failed,        // the conversion itself raised: its exception is pending
};

// An exact float gives its value directly; any other object goes through
// PyFloat_AsDouble (its __float__, else its __index__). On failure `out` is
// -1.0 and the interpreter's exception stays pending for the caller to keep
// or to replace.
inline FloatReading read_float(PyObject* value, double& out) noexcept {
    if (PyFloat_CheckExact(value)) {
        out = PyFloat_AS_DOUBLE(value);
        return FloatReading::read;
    }
    out = PyFloat_AsDouble(value);
    if (out != -1.0 || !PyErr_Occurred()) {
        return FloatReading::read;
    }
    return PyErr_ExceptionMatches(PyExc_TypeError) ? FloatReading::not_a_number : FloatReading::failed;
}

}  // namespace corvane

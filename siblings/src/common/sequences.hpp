// Indexing the stand-ins' sequence types.
#pragma once

#include <Python.h>

namespace corvane::siblings {

// Index for a sequence of `size` items: ints (bool included) only, negative
// counts from the end. Returns -1 with an exception set otherwise.
inline Py_ssize_t sequence_index(PyObject* key, Py_ssize_t size, const char* what) noexcept {
    Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (i == -1 && PyErr_Occurred()) return -1;
    if (i < 0) i += size;
    if (i < 0 || i >= size) {
        PyErr_Format(PyExc_IndexError, "%s index out of range", what);
        return -1;
    }
    return i;
}

}  // namespace corvane::siblings

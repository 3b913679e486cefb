// The `threads` option of a bulk call, as the bulk answers of
// bonds_book.analytics read it: None for the cores
// this process may run on (os.sched_getaffinity), otherwise an int of at
// least 1, with the same errors.
#pragma once

#include <Python.h>

#include <climits>

#include <corvane/python/reference.h>

namespace corvane::siblings {

// How many threads `threads` asks for; false with TypeError or ValueError
// set for a value that is not a thread count. A count too large for a long
// long is LLONG_MAX: no call uses that many.
inline bool thread_count(PyObject* threads, long long& out) noexcept {
    if (threads == Py_None) {
        Ref os = Ref::steal(PyImport_ImportModule("os"));
        if (!os) return false;
        Ref cores = Ref::steal(PyObject_CallMethod(os.get(), "sched_getaffinity", "i", 0));
        if (!cores) return false;
        const Py_ssize_t count = PyObject_Size(cores.get());
        if (count < 0) return false;
        out = count > 0 ? count : 1;
        return true;
    }
    if (PyBool_Check(threads) || !PyLong_Check(threads)) {
        Ref name = Ref::steal(PyType_GetName(Py_TYPE(threads)));
        if (name) PyErr_Format(PyExc_TypeError, "threads must be an int or None, not %U", name.get());
        return false;
    }
    int overflow = 0;
    const long long count = PyLong_AsLongLongAndOverflow(threads, &overflow);
    if (count == -1 && !overflow && PyErr_Occurred()) return false;
    if (overflow < 0 || (!overflow && count < 1)) {
        PyErr_Format(PyExc_ValueError, "threads must be at least 1, not %S", threads);
        return false;
    }
    out = overflow ? LLONG_MAX : count;
    return true;
}

}  // namespace corvane::siblings

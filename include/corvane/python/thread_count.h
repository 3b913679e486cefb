// The `threads` option of every threaded call, the bulk answers of
// bonds_analytics and Schedules.generate alike: None for the cores this
// process may run on (os.sched_getaffinity), otherwise an int of at least
// 1. Read here once, by one rule with one set of messages.
#pragma once

#include <Python.h>

#include <algorithm>

#include "corvane/python/reference.h"

namespace corvane {

// No call starts more threads than this, whatever it is asked for: more
// would only wait for each other. A call starts no more threads than it
// has chunks of work either.
inline constexpr long long max_threads = 1024;

// How many threads `threads` asks for, at most max_threads; false with
// TypeError or ValueError set for a value that is not a thread count.
inline bool thread_count(PyObject* threads, long long& out) noexcept {
    if (threads == Py_None) {
        Ref os = Ref::steal(PyImport_ImportModule("os"));
        if (!os) return false;
        Ref cores = Ref::steal(PyObject_CallMethod(os.get(), "sched_getaffinity", "i", 0));
        if (!cores) return false;
        const Py_ssize_t count = PyObject_Size(cores.get());
        if (count < 0) return false;
        out = std::clamp<long long>(count, 1, max_threads);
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
    out = overflow ? max_threads : std::min(count, max_threads);
    return true;
}

}  // namespace corvane

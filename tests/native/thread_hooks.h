// Test hooks of corvane.portfolio.instruments._bonds_tests for the worker
// threads shared by the kernel and the stand-ins.
#pragma once

#include <Python.h>

namespace corvane::bonds_tests {

// row_threads_started(chunks, threads): runs empty work over `chunks`
// chunks on `threads` threads and returns how many worker threads started.
PyObject* row_threads_started(PyObject* self, PyObject* args);

// ordered_chunks_overtaken(chunks, threads): runs chunks in order on
// `threads` threads while the first chunk a worker thread gets is held back,
// and returns how many chunks started before their place in the ring was
// free (the take of the chunk a window before them had returned).
PyObject* ordered_chunks_overtaken(PyObject* self, PyObject* args);

}  // namespace corvane::bonds_tests

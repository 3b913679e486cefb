// Garbage collector support shared by Instrument and the types derived from it.
#pragma once

#include "corvane/layout/corvane_siblings.h"

namespace corvane::siblings {

inline int instrument_traverse(PyObject* op, visitproc visit, void* arg) {
    auto* self = reinterpret_cast<InstrumentObject*>(op);
    Py_VISIT(self->terms);
    Py_VISIT(self->native);
    return 0;
}

inline int instrument_clear(PyObject* op) {
    auto* self = reinterpret_cast<InstrumentObject*>(op);
    Py_CLEAR(self->terms);
    Py_CLEAR(self->native);
    return 0;
}

inline void instrument_dealloc(PyObject* op) {
    PyObject_GC_UnTrack(op);
    instrument_clear(op);
    Py_TYPE(op)->tp_free(op);
}

}  // namespace corvane::siblings

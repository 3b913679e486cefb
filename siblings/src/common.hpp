// Small helpers shared by the corvane stand-in modules.
#pragma once

#include "corvane_siblings.h"

#include <exception>
#include <new>

namespace corvane::siblings {

// Owning PyObject reference.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(other.release()) {}
    Ref& operator=(Ref&& other) noexcept {
        PyObject* old = p_;
        p_ = other.release();
        Py_XDECREF(old);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }
    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept {
        PyObject* p = p_;
        p_ = nullptr;
        return p;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Turns the C++ exception being handled into a Python exception: MemoryError
// for an allocation failure, otherwise `type` with the exception's own message
// (QuantLib's failures keep QuantLib's text), prefixed by `where` if given.
inline void set_error_from_exception(PyObject* type = PyExc_RuntimeError,
                                     const char* where = nullptr) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        if (where)
            PyErr_Format(type, "%s: %s", where, e.what());
        else
            PyErr_SetString(type, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown native error");
    }
}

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

// New reference to module_name.type_name, checked to be a type.
inline PyTypeObject* import_type(const char* module_name, const char* type_name) noexcept {
    Ref module(PyImport_ImportModule(module_name));
    if (!module) return nullptr;
    Ref type(PyObject_GetAttrString(module.get(), type_name));
    if (!type) return nullptr;
    if (!PyType_Check(type.get())) {
        PyErr_Format(PyExc_TypeError, "%s.%s is not a type", module_name, type_name);
        return nullptr;
    }
    return reinterpret_cast<PyTypeObject*>(type.release());
}

// Publishes `table` in the dictionary of a ready type.
inline int publish_method_table(PyTypeObject* type, const void* table) noexcept {
    Ref capsule(PyCapsule_New(const_cast<void*>(table), nullptr, nullptr));
    if (!capsule) return -1;
    Ref dict(PyType_GetDict(type));
    if (!dict) return -1;
    if (PyDict_SetItemString(dict.get(), native_method_table_key, capsule.get()) < 0) return -1;
    PyType_Modified(type);
    return 0;
}

// The table published by publish_method_table.
inline const void* method_table_of(PyTypeObject* type) noexcept {
    Ref dict(PyType_GetDict(type));
    if (!dict) return nullptr;
    PyObject* capsule = PyDict_GetItemString(dict.get(), native_method_table_key);  // borrowed
    if (!capsule) {
        PyErr_Format(PyExc_TypeError, "%s has no native method table", type->tp_name);
        return nullptr;
    }
    return PyCapsule_GetPointer(capsule, nullptr);
}

inline int add_type(PyObject* module, PyTypeObject* type, const char* name) noexcept {
    if (PyType_Ready(type) < 0) return -1;
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
        Py_DECREF(type);
        return -1;
    }
    return 0;
}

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

// Garbage collector support shared by Instrument and the types derived from it.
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

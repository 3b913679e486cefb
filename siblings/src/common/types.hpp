// The types of the stand-in modules: adding a type to its module, importing
// the types of another module, and the tables of native methods a derived
// type copies from its base.
#pragma once

#include "corvane/layout/corvane_siblings.h"

#include <corvane/python/reference.h>

namespace corvane::siblings {

using corvane::Ref;

// New reference to module_name.type_name, checked to be a type.
inline PyTypeObject* import_type(const char* module_name, const char* type_name) noexcept {
    Ref module = Ref::steal(PyImport_ImportModule(module_name));
    if (!module) return nullptr;
    Ref type = Ref::steal(PyObject_GetAttrString(module.get(), type_name));
    if (!type) return nullptr;
    if (!PyType_Check(type.get())) {
        PyErr_Format(PyExc_TypeError, "%s.%s is not a type", module_name, type_name);
        return nullptr;
    }
    return reinterpret_cast<PyTypeObject*>(type.release());
}

// Imports `type_name` of `module_name` into `type` once; the pointer keeps
// its reference for the life of the process.
inline bool import_type_once(PyTypeObject*& type, const char* module_name, const char* type_name) noexcept {
    return type || (type = import_type(module_name, type_name));
}

// Publishes `table` in the dictionary of a ready type.
inline int publish_method_table(PyTypeObject* type, const void* table) noexcept {
    Ref capsule = Ref::steal(PyCapsule_New(const_cast<void*>(table), nullptr, nullptr));
    if (!capsule) return -1;
    Ref dict = Ref::steal(PyType_GetDict(type));
    if (!dict) return -1;
    if (PyDict_SetItemString(dict.get(), native_method_table_key, capsule.get()) < 0) return -1;
    PyType_Modified(type);
    return 0;
}

// The table published by publish_method_table.
inline const void* method_table_of(PyTypeObject* type) noexcept {
    Ref dict = Ref::steal(PyType_GetDict(type));
    if (!dict) return nullptr;
    PyObject* capsule = PyDict_GetItemString(dict.get(), native_method_table_key);  // borrowed
    if (!capsule) {
        PyErr_Format(PyExc_TypeError, "%s has no native method table", type->tp_name);
        return nullptr;
    }
    return PyCapsule_GetPointer(capsule, nullptr);
}

// Makes module_name.type_name the base of `derived` and copies the base's
// table of native methods into `base_methods`, the part of the derived
// type's table that the base's methods fill. Done once: later calls find the
// base set and change nothing. The base keeps its reference for the life of
// the process.
template <class BaseMethods>
bool inherit_base(PyTypeObject& derived, const char* module_name, const char* type_name,
                  BaseMethods& base_methods) noexcept {
    if (derived.tp_base) return true;
    Ref base = Ref::steal(import_type(module_name, type_name));
    if (!base) return false;
    auto* table = static_cast<const BaseMethods*>(method_table_of(reinterpret_cast<PyTypeObject*>(base.get())));
    if (!table) return false;
    base_methods = *table;
    derived.tp_base = reinterpret_cast<PyTypeObject*>(base.release());
    return true;
}

inline int add_type(PyObject* module, PyTypeObject* type, const char* name) noexcept {
    if (PyType_Ready(type) < 0) return -1;
    if (PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type)) < 0) return -1;
    return 0;
}

}  // namespace corvane::siblings

// Module corvane.portfolio.instruments.bonds: the exported initialiser, the
// module definition with its create and exec steps, and ModuleState.
//
// All state is process-wide, so the module lives in one interpreter per
// process and its exec step does its work once per process. Nothing is
// ever torn down.
#define CORVANE_BONDS_IMPORTS_NUMPY
#include "numpy_headers.h"

#include <Python.h>

#include <corvane/dates/quantlib_values.h>

#include <cstring>

#include "collection.h"
#include "imported_types.h"
#include "module_state.h"
#include "namespace_lookup.h"
#include "support/conversion.h"
#include "support/errors.h"
#include "traceback_entries.h"

namespace corvane::bonds {

ModuleState state;

namespace {

// A copy of the slot description of __getitem__ that carries its docstring.
// A static type's slot wrappers share the interpreter's own descriptions,
// so the docstring goes on a copy that this module owns; the attribute
// stays the slot wrapper the interpreter made for mp_subscript (a method
// defined in tp_methods instead would be a different kind of object).
wrapperbase getitem_slot_with_doc;

// Copies one attribute of the import spec into the module
// namespace. A missing attribute is skipped.
bool copy_spec_attribute(PyObject* spec, PyObject* module_dict, const char* from, const char* to, bool copy_none) {
    Ref value = Ref::steal(PyObject_GetAttrString(spec, from));
    if (!value) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            return true;
        }
        return false;
    }
    if (value.get() == Py_None && !copy_none) {
        return true;
    }
    return PyDict_SetItemString(module_dict, to, value.get()) == 0;
}

PyObject* module_create(PyObject* spec, PyModuleDef*) {
    const std::int64_t interpreter_id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter_id == -1) {
        return nullptr;
    }
    if (state.main_interpreter_id == -1) {
        state.main_interpreter_id = interpreter_id;
    } else if (interpreter_id != state.main_interpreter_id) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }
    if (state.module != nullptr) {
        return Py_NewRef(state.module);
    }
    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    if (!module) {
        return nullptr;
    }
    PyObject* module_dict = PyModule_GetDict(module.get());
    if (!copy_spec_attribute(spec, module_dict, "loader", "__loader__", true) ||
        !copy_spec_attribute(spec, module_dict, "origin", "__file__", true) ||
        !copy_spec_attribute(spec, module_dict, "parent", "__package__", true) ||
        !copy_spec_attribute(spec, module_dict, "submodule_search_locations", "__path__", false)) {
        return nullptr;
    }
    return module.release();
}

// The shared strings, identifiers interned, every hash
// computed in advance.
bool make_strings() {
    struct Entry {
        PyObject** field;
        const char* text;
        bool intern;
    };
    const Entry entries[] = {
#define CORVANE_BONDS_IDENTIFIER_ENTRY(name, text) {&state.strings.name, text, true},
#define CORVANE_BONDS_MESSAGE_ENTRY(name, text) {&state.strings.name, text, false},
        CORVANE_BONDS_IDENTIFIERS(CORVANE_BONDS_IDENTIFIER_ENTRY) CORVANE_BONDS_MESSAGES(CORVANE_BONDS_MESSAGE_ENTRY)
#undef CORVANE_BONDS_IDENTIFIER_ENTRY
#undef CORVANE_BONDS_MESSAGE_ENTRY
    };
    for (const Entry& entry : entries) {
        *entry.field = entry.intern ? PyUnicode_InternFromString(entry.text) : PyUnicode_FromString(entry.text);
        if (*entry.field == nullptr) {
            return false;
        }
    }
    for (const Entry& entry : entries) {
        if (PyObject_Hash(*entry.field) == -1) {
            return false;
        }
    }
    return true;
}

// FixedRateBonds.__getitem__ gets its docstring.
bool attach_getitem_docstring() {
    Ref wrapper = Ref::steal(
        PyObject_GetAttr(reinterpret_cast<PyObject*>(&collection_type_object), state.strings.dunder_getitem));
    if (!wrapper) {
        return false;
    }
    if (Py_IS_TYPE(wrapper.get(), &PyWrapperDescr_Type)) {
        auto* descriptor = reinterpret_cast<PyWrapperDescrObject*>(wrapper.get());
        getitem_slot_with_doc = *descriptor->d_base;
        getitem_slot_with_doc.doc = getitem_docstring;
        descriptor->d_base = &getitem_slot_with_doc;
    }
    return true;
}

// `np` is the numpy module.
bool bind_numpy() {
    Ref numpy = Ref::steal(PyImport_GetModule(state.strings.numpy));
    if (!numpy) {
        if (PyErr_Occurred()) {
            return false;
        }
        numpy =
            Ref::steal(PyImport_ImportModuleLevelObject(state.strings.numpy, state.module_dict, nullptr, nullptr, 0));
        if (!numpy) {
            return false;
        }
    }
    if (PyDict_SetItem(state.module_dict, state.strings.np, numpy.get()) < 0) {
        return false;
    }
    // Remembered for element access only; without it every NaN test goes
    // through `np.isnan`, so a NumPy that lacks it does not fail here.
    state.numpy_isnan = PyObject_GetAttr(numpy.get(), state.strings.isnan);
    if (state.numpy_isnan == nullptr) {
        PyErr_Clear();
    }
    state.numpy_module = numpy.release();
    return true;
}

// NumPy's own import procedure, wrapped so that an ordinary
// failure surfaces as the ImportError NumPy's extensions raise. The wrapper
// is an except clause: NumPy's exception is the one being handled while the
// ImportError is raised, so it becomes the ImportError's context even when
// the import itself runs inside another except clause.
bool import_numpy_api() {
    if (_import_array() == 0) {
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        add_entry(entries::import_array::procedure);
        return false;
    }
    HandledExceptionScope handler;
    Ref cause = fetch_handled_exception(entries::import_array::procedure);
    Ref message = Ref::steal(PyUnicode_FromString("numpy._core.multiarray failed to import"));
    Ref error = message ? Ref::steal(PyObject_CallOneArg(PyExc_ImportError, message.get())) : Ref();
    if (!error) {
        return false;
    }
    raise_exception(error.get());
    add_entry(entries::import_array::procedure);
    return false;
}

// The day count of NaT, np.datetime64("NaT", "D").view("i8"), computed
// once. NumPy is reached through `np` as the namespace holds it at this
// moment, as everywhere else, so a namespace whose `np` stands in for
// NumPy gives its own NaT.
bool compute_nat() {
    Ref datetime64 = Ref::steal(numpy_attribute(state.strings.datetime64));
    if (!datetime64) {
        return false;
    }
    Ref nat = Ref::steal(PyObject_Call(datetime64.get(), state.nat_d_args, nullptr));
    if (!nat) {
        return false;
    }
    Ref days = Ref::steal(PyObject_CallMethodOneArg(nat.get(), state.strings.view, state.strings.i8));
    if (!days) {
        return false;
    }
    const std::int64_t value = to_int64(days.get());
    if (value == -1 && PyErr_Occurred()) {
        return false;
    }
    state.nat_day_count = value;
    return true;
}

// Everything after the shared strings exist; false with the entry of the
// failing step.
bool initialise(PyObject* module, const TracebackEntry*& entry) {
    entry = &entries::module_init::setup;
    PyObject* modules = PyImport_GetModuleDict();
    const int registered = PyDict_Contains(modules, state.strings.module_name);
    if (registered < 0 || (registered == 0 && PyDict_SetItem(modules, state.strings.module_name, module) < 0)) {
        return false;
    }
    state.nat_d_args = PyTuple_Pack(2, state.strings.NaT, state.strings.D);
    state.dtype_kwnames = PyTuple_Pack(1, state.strings.dtype);
    if (state.nat_d_args == nullptr || state.dtype_kwnames == nullptr) {
        return false;
    }
    state.convention_class_cache = Py_NewRef(convention_class_unresolved());
    if (PyType_Ready(&collection_type_object) < 0) {
        return false;
    }
    state.collection_type = &collection_type_object;
    if (!attach_getitem_docstring()) {
        return false;
    }
    if (PyObject_SetAttr(module, state.strings.FixedRateBonds, reinterpret_cast<PyObject*>(&collection_type_object)) <
        0) {
        return false;
    }
    if (!import_types()) {
        return false;
    }
    entry = &entries::module_init::bind_numpy;
    if (!bind_numpy()) {
        return false;
    }
    entry = &entries::module_init::array_api;
    if (!import_numpy_api()) {
        return false;
    }
    entry = &entries::module_init::nat;
    if (!compute_nat()) {
        return false;
    }
    state.payment_convention_default = quantlib_values::Following;
    entry = &entries::module_init::setup;
    Ref test_dict = Ref::steal(PyDict_New());
    return test_dict && PyObject_SetAttr(module, state.strings.dunder_test, test_dict.get()) == 0;
}

// Everything up to and including the shared strings; a failure here adds
// no traceback entry.
bool prepare(PyObject* module) {
    state.module = Py_NewRef(module);
    state.module_dict = Py_NewRef(PyModule_GetDict(module));
    set_traceback_globals(state.module_dict);
    PyObject* builtins = PyImport_AddModule("builtins");
    if (builtins == nullptr) {
        return false;
    }
    state.builtins_module = Py_NewRef(builtins);
    if (PyObject_SetAttrString(module, "__builtins__", builtins) < 0) {
        return false;
    }
    const int major = static_cast<int>((Py_Version >> 24) & 0xFF);
    const int minor = static_cast<int>((Py_Version >> 16) & 0xFF);
    if (major != 3 || minor != 12) {
        if (PyErr_WarnFormat(nullptr, 1,
                             "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d", 3, 12,
                             "corvane.portfolio.instruments.bonds", "does not match", major, minor) < 0) {
            return false;
        }
    }
    state.empty_tuple = PyTuple_New(0);
    state.empty_str = PyUnicode_FromStringAndSize("", 0);
    if (state.empty_tuple == nullptr || state.empty_str == nullptr) {
        return false;
    }
    if (!make_strings()) {
        return false;
    }
    state.float_100 = PyFloat_FromDouble(100.0);
    state.int_0 = PyLong_FromLong(0);
    return state.float_100 != nullptr && state.int_0 != nullptr;
}

int module_exec(PyObject* module) {
    if (state.module != nullptr) {
        if (state.module == module) {
            return 0;
        }
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'bonds' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    const TracebackEntry* entry = nullptr;
    bool done = false;
    if (prepare(module)) {
        done = initialise(module, entry);
        if (!done) {
            add_entry(*entry);
        }
    }
    if (done) {
        return 0;
    }
    // A later import attempt starts again with a new module object.
    Py_CLEAR(state.module);
    return -1;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(module_create)},
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "bonds",
    "Vectorized FixedRateBond collection for bulk bond construction.",
    0,
    nullptr,  // no functions
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace corvane::bonds

PyMODINIT_FUNC PyInit_bonds(void) { return PyModuleDef_Init(&corvane::bonds::module_definition); }

// corvane.portfolio.instruments._bonds_tests: test-only helpers.
//
// throw_native(kind) throws one native exception inside the module's
// native-call guard, so every row of the translation table can be reached.
// make_type(name, basicsize, itemsize, method_table) makes a type of any
// instance size, to stand in for a sibling type in the import checks.
// add_entry(exception, function, file, line) adds one traceback entry to
// `exception` raised, and returns what is pending afterwards.
// throw_in_worker(kind, threads) runs the bulk kernel's row work on threads,
// one chunk of which throws the named native exception.
// row_threads_started and ordered_chunks_overtaken watch the worker threads
// (thread_hooks.h). fill_business_days, adjust_on_table,
// adjust_while_filling and date_stamps_checked check the shared date tables
// against QuantLib (table_checks.h).
#include <Python.h>

#include <cstdint>
#include <ios>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

#include <corvane/layout/corvane_siblings.h>

#include "corvane/portfolio/instruments/support/errors.h"
#include "kernel/parallel.h"
#include "table_checks.h"
#include "thread_hooks.h"

namespace {

using corvane::bonds::guard_native_call;

struct NotAnException {};

[[noreturn]] void throw_kind(std::string_view kind) {
    if (kind == "bad_alloc") throw std::bad_alloc();
    if (kind == "bad_cast") throw std::bad_cast();
    if (kind == "bad_typeid") throw std::bad_typeid();
    if (kind == "domain_error") throw std::domain_error("domain error text");
    if (kind == "invalid_argument") throw std::invalid_argument("invalid argument text");
    if (kind == "ios_base_failure") throw std::ios_base::failure("ios failure text");
    if (kind == "out_of_range") throw std::out_of_range("out of range text");
    if (kind == "overflow_error") throw std::overflow_error("overflow text");
    if (kind == "range_error") throw std::range_error("range text");
    if (kind == "underflow_error") throw std::underflow_error("underflow text");
    if (kind == "runtime_error") throw std::runtime_error("runtime text");
    if (kind == "logic_error") throw std::logic_error("logic text");
    if (kind == "exception") throw std::exception();
    if (kind == "int") throw 42;
    throw NotAnException();
}

PyObject* throw_native(PyObject*, PyObject* args) {
    const char* kind = nullptr;
    int python_error_first = 0;
    if (!PyArg_ParseTuple(args, "s|p", &kind, &python_error_first)) {
        return nullptr;
    }
    const std::string wanted(kind);
    const bool ok = guard_native_call([&] {
        if (python_error_first) {
            PyErr_SetString(PyExc_KeyError, "already pending");
        }
        throw_kind(wanted);
    });
    if (ok) {
        Py_RETURN_NONE;
    }
    return nullptr;
}

PyObject* throw_in_worker(PyObject*, PyObject* args) {
    const char* kind = nullptr;
    int threads = 1;
    if (!PyArg_ParseTuple(args, "si", &kind, &threads)) {
        return nullptr;
    }
    const std::string wanted(kind);
    constexpr std::int64_t rows = 100000, throwing_row = 77777;
    if (corvane::bonds_kernel::run_rows(rows, threads, Py_None, [&](std::int64_t begin, std::int64_t end) {
            if (begin <= throwing_row && throwing_row < end) throw_kind(wanted);
        }) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Raises `exception`, adds the entry (function, file, line) with this
// module's namespace as globals, and hands back the exception then pending
// (None when there is none) instead of raising it, so that nothing
// allocates between the entry and the return: a test can make any one
// allocation of the entry fail.
PyObject* add_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 4 || !PyExceptionInstance_Check(args[0]) || !PyUnicode_Check(args[1]) || !PyUnicode_Check(args[2]) ||
        !PyLong_Check(args[3])) {
        PyErr_SetString(PyExc_TypeError, "add_entry(exception, function: str, file: str, line: int)");
        return nullptr;
    }
    const char* function = PyUnicode_AsUTF8(args[1]);
    const char* file = PyUnicode_AsUTF8(args[2]);
    const long line = PyLong_AsLong(args[3]);
    if (function == nullptr || file == nullptr || (line == -1 && PyErr_Occurred())) {
        return nullptr;
    }
    corvane::bonds::set_traceback_globals(PyModule_GetDict(self));
    PyErr_SetRaisedException(Py_NewRef(args[0]));
    corvane::bonds::add_traceback_entry(function, file, static_cast<int>(line));
    PyObject* pending = PyErr_GetRaisedException();
    return pending != nullptr ? pending : Py_NewRef(Py_None);
}

// A bare static method table for make_type(..., method_table=True).
struct MethodTable {
    void (*unused)();
} method_table = {nullptr};

PyObject* make_type(PyObject*, PyObject* args) {
    const char* name = nullptr;
    Py_ssize_t basic_size = 0;
    Py_ssize_t item_size = 0;
    int with_method_table = 0;
    if (!PyArg_ParseTuple(args, "snn|p", &name, &basic_size, &item_size, &with_method_table)) {
        return nullptr;
    }
    if (basic_size < static_cast<Py_ssize_t>(sizeof(PyObject)) || item_size < 0) {
        PyErr_SetString(PyExc_ValueError, "basicsize must hold an object header");
        return nullptr;
    }
    static std::string names[64];
    static int used = 0;
    if (used == 64) {
        PyErr_SetString(PyExc_RuntimeError, "too many types");
        return nullptr;
    }
    names[used] = std::string("_bonds_tests.") + name;
    PyType_Slot slots[] = {{0, nullptr}};
    PyType_Spec spec = {names[used++].c_str(), static_cast<int>(basic_size), static_cast<int>(item_size),
                        Py_TPFLAGS_DEFAULT, slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr || !with_method_table) {
        return type;
    }
    PyObject* capsule = PyCapsule_New(&method_table, nullptr, nullptr);
    if (capsule == nullptr || PyObject_SetAttrString(type, corvane::siblings::native_method_table_key, capsule) < 0) {
        Py_XDECREF(capsule);
        Py_DECREF(type);
        return nullptr;
    }
    Py_DECREF(capsule);
    return type;
}

PyMethodDef methods[] = {
    {"throw_native", throw_native, METH_VARARGS,
     "throw_native(kind, python_error_first=False)\n\nThrows the named native exception inside the guard."},
    {"throw_in_worker", throw_in_worker, METH_VARARGS,
     "throw_in_worker(kind, threads)\n\nRuns row work on threads, one chunk of which throws the named native "
     "exception."},
    {"row_threads_started", corvane::bonds_tests::row_threads_started, METH_VARARGS,
     "row_threads_started(chunks, threads)\n\nHow many worker threads a run of empty chunks starts."},
    {"ordered_chunks_overtaken", corvane::bonds_tests::ordered_chunks_overtaken, METH_VARARGS,
     "ordered_chunks_overtaken(chunks, threads)\n\nHow many ordered chunks started before their ring place was free."},
    {"fill_business_days", corvane::bonds_tests::fill_business_days, METH_VARARGS,
     "fill_business_days(kind, spans)\n\nFills the business-day table of a calendar span by span; (known, wrong, "
     "missing) days."},
    {"adjust_on_table", corvane::bonds_tests::adjust_on_table, METH_VARARGS,
     "adjust_on_table(kind, serials, convention)\n\nThe table's adjustments against QuantLib's; (same, unknown, "
     "differ)."},
    {"adjust_while_filling", corvane::bonds_tests::adjust_while_filling, METH_VARARGS,
     "adjust_while_filling(kind, spans, convention, threads)\n\nAdjustments on threads while the table is filled; "
     "(wrong, passes, answered)."},
    {"date_stamps_checked", corvane::bonds_tests::date_stamps_checked, METH_NOARGS,
     "date_stamps_checked()\n\nThe date stamps against QuantLib at every serial; (checked, differ)."},
    {"make_type", make_type, METH_VARARGS,
     "make_type(name, basicsize, itemsize, method_table=False)\n\nA type with the given instance size."},
    {"add_entry", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(add_entry)), METH_FASTCALL,
     "add_entry(exception, function, file, line)\n\nAdds a traceback entry to the raised exception and returns the "
     "exception then pending."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_bonds_tests", "Test-only helpers.", 0, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__bonds_tests(void) { return PyModule_Create(&definition); }

// Failure reporting: traceback entries, raised exceptions, native exceptions.
#include "errors.h"

#include <frameobject.h>

#include <corvane/python/cpp_exceptions.h>

#include <map>
#include <string>
#include <tuple>

namespace corvane::bonds {
namespace {

PyObject* traceback_globals = nullptr;

// Code objects for traceback entries, one per (function, file, line), made
// on first use and kept for the life of the process. Keyed by text so that
// an entry can never show another function's name or file.
PyCodeObject* code_for_entry(const char* function, const char* file, int line) {
    static std::map<std::tuple<std::string, std::string, int>, PyCodeObject*> cache;
    auto key = std::make_tuple(std::string(function), std::string(file), line);
    auto found = cache.find(key);
    if (found != cache.end()) {
        return found->second;
    }
    // An empty code object whose first line is the entry's line: a frame
    // made from it that has run no instruction reports that line.
    PyCodeObject* code = PyCode_NewEmpty(file, function, line);
    if (code != nullptr) {
        try {
            cache.emplace(std::move(key), code);
        } catch (...) {
            Py_DECREF(code);  // not kept: made again next time
            throw;
        }
    }
    return code;
}

}  // namespace

void set_traceback_globals(PyObject* globals) noexcept { traceback_globals = globals; }

void add_traceback_entry(const char* function, const char* file, int line) noexcept {
    if (traceback_globals == nullptr) {
        return;
    }
    // The pending exception is set aside while the entry is made. Whatever
    // step fails (the code object, the frame, or adding the frame to the
    // traceback), the entry is left out and the exception set aside is put
    // back as it was: the failure being reported is the one that matters.
    Ref pending = Ref::steal(PyErr_GetRaisedException());
    PyCodeObject* code = nullptr;
    try {
        code = code_for_entry(function, file, line);
    } catch (...) {
        code = nullptr;  // the cache could not grow
    }
    Ref frame = code ? Ref::steal(reinterpret_cast<PyObject*>(
                           PyFrame_New(PyThreadState_Get(), code, traceback_globals, nullptr)))
                     : Ref();
    PyErr_Clear();
    PyErr_SetRaisedException(Ref::borrow(pending.get()).release());
    if (frame && PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get())) < 0) {
        PyErr_Clear();
        PyErr_SetRaisedException(pending.release());
    }
}

void add_note_to_pending_exception(PyObject* note) noexcept {
    PyObject* raised = PyErr_GetRaisedException();
    if (!raised) {
        return;
    }
    static PyObject* notes_key = nullptr;  // "__notes__", interned on first use
    if (!notes_key) {
        notes_key = PyUnicode_InternFromString("__notes__");
    }
    auto* exception = reinterpret_cast<PyBaseExceptionObject*>(raised);
    if (notes_key && !exception->dict) {
        exception->dict = PyDict_New();
    }
    if (notes_key && exception->dict) {
        PyObject* notes = PyDict_GetItemWithError(exception->dict, notes_key);  // borrowed
        if (notes && PyList_CheckExact(notes)) {
            PyList_Append(notes, note);
        } else if (!notes && !PyErr_Occurred()) {
            Ref list = Ref::steal(PyList_New(1));
            if (list) {
                PyList_SET_ITEM(list.get(), 0, Py_NewRef(note));
                PyDict_SetItem(exception->dict, notes_key, list.get());
            }
        }
    }
    // A note that cannot be added is left out; the exception stays as it was.
    PyErr_Clear();
    PyErr_SetRaisedException(raised);
}

void raise_exception(PyObject* exception) noexcept {
    if (PyExceptionInstance_Check(exception)) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
        return;
    }
    if (PyExceptionClass_Check(exception)) {
        Ref instance = Ref::steal(PyObject_CallNoArgs(exception));
        if (!instance) {
            return;
        }
        if (!PyExceptionInstance_Check(instance.get())) {
            PyErr_Format(PyExc_TypeError, "calling %R should have returned an instance of BaseException, not %R",
                         exception, Py_TYPE(instance.get()));
            return;
        }
        PyErr_SetObject(exception, instance.get());
        return;
    }
    PyErr_SetString(PyExc_TypeError, "raise: exception class must be a subclass of BaseException");
}

bool exception_matches(PyObject* classes) noexcept { return PyErr_ExceptionMatches(classes) != 0; }

Ref fetch_handled_exception(const char* function, const char* file, int line) noexcept {
    add_traceback_entry(function, file, line);
    Ref exception = Ref::steal(PyErr_GetRaisedException());
    PyErr_SetHandledException(exception.get());
    return exception;
}

void translate_native_exception() noexcept {
    if (PyErr_Occurred()) {
        return;
    }
    const CppException thrown = current_cpp_exception();
    PyErr_SetString(python_exception_for(thrown.type), thrown.what ? thrown.what : "Unknown exception");
}

}  // namespace corvane::bonds

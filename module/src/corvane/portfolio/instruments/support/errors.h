// Failure reporting: traceback entries, raising the module's own
// exceptions, except clauses inside native code, and the translation of
// native (C++) exceptions into Python exceptions.
#pragma once

#include <Python.h>

#include "reference.h"

namespace corvane::bonds {

// The namespace dictionary that traceback frames use as their globals.
// Set once by module initialisation; while it is unset no entry is added.
// It and the cache of code objects for the entries are the process-wide
// state of this file (support/ reads nothing of the module state).
void set_traceback_globals(PyObject* globals) noexcept;

// Adds one entry (function name, file, line) to the traceback of the
// pending exception. When the entry cannot be made (no memory for its code
// object, its frame or the traceback) it is left out and the pending
// exception stays as it was.
void add_traceback_entry(const char* function, const char* file, int line) noexcept;

// Makes `exception` the pending exception. An instance is raised as it is;
// a class is called with no arguments first; anything else is a TypeError.
void raise_exception(PyObject* exception) noexcept;

// Adds `note` (a str) to the notes of the pending exception, as
// BaseException.add_note does, but without running any Python code: the
// note goes straight into the exception's own `__notes__` list (made when
// there is none), so no overridden add_note or attribute hook of a subclass
// sees it. When `__notes__` is not a list, or the note cannot be added, the
// pending exception stays as it was and has no note.
void add_note_to_pending_exception(PyObject* note) noexcept;

// True when the pending exception is `classes` (a class or a tuple of
// classes) or derives from one of them.
bool exception_matches(PyObject* classes) noexcept;

// One native except clause: saves the exception being handled when it
// begins and makes it the handled exception again when it ends, whether the
// pending exception was caught or passed on.
class HandledExceptionScope {
public:
    HandledExceptionScope() noexcept : saved_(Ref::steal(PyErr_GetHandledException())) {}
    HandledExceptionScope(const HandledExceptionScope&) = delete;
    HandledExceptionScope& operator=(const HandledExceptionScope&) = delete;
    ~HandledExceptionScope() { PyErr_SetHandledException(saved_.get()); }

private:
    Ref saved_;
};

// Takes the pending exception into the except clause of the calling
// function: adds the function's traceback entry, clears the pending
// exception and makes it the one being handled (`sys.exc_info()`).
// Returns the exception instance.
Ref fetch_handled_exception(const char* function, const char* file, int line) noexcept;

// Sets the Python exception that stands for the native exception in flight.
// Call only inside a catch handler. A Python exception already pending
// stands and the native one is dropped.
void translate_native_exception() noexcept;

// Runs `call`; a native exception escaping it is translated and false is
// returned. No native exception leaves this function.
template <class Call>
bool guard_native_call(Call&& call) noexcept {
    try {
        call();
        return true;
    } catch (...) {
        translate_native_exception();
        return false;
    }
}

}  // namespace corvane::bonds

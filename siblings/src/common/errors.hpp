// Python exceptions for the failures of native code: the C++ exception being
// handled turned into a Python one, and the guard around a call into QuantLib.
#pragma once

#include <Python.h>

#include <corvane/python/cpp_exceptions.h>

#include <type_traits>

namespace corvane::siblings {

// Turns the C++ exception being handled into a Python exception, unless one
// is pending already (it stands). A failure of QuantLib (or any std::exception
// of no more specific class) becomes `type` with the exception's own message;
// the standard classes become the collection's exceptions for them
// (MemoryError, IndexError, ValueError, ...); anything else is RuntimeError
// "Unknown exception". The message is prefixed by `where: ` if given.
inline void set_error_from_exception(PyObject* type = PyExc_RuntimeError, const char* where = nullptr) noexcept {
    if (PyErr_Occurred()) return;
    const CppException thrown = current_cpp_exception();
    PyObject* python_type = thrown.type == CppExceptionClass::other ? type : python_exception_for(thrown.type);
    const char* what = thrown.what ? thrown.what : "Unknown exception";
    if (where)
        PyErr_Format(python_type, "%s: %s", where, what);
    else
        PyErr_SetString(python_type, what);
}

// Runs `call`, which may throw, and returns what it returns: a PyObject*
// (null with an exception set for a failure), a bool, or for a call that
// returns nothing, true. A C++ exception escaping it becomes a Python
// exception, as set_error_from_exception(type, where) words it, and the
// result is the empty value (null, false). No C++ exception leaves this
// function.
template <class Call>
auto call_quantlib(Call&& call, PyObject* type = PyExc_RuntimeError, const char* where = nullptr) noexcept {
    using Result = std::invoke_result_t<Call&>;
    try {
        if constexpr (std::is_void_v<Result>) {
            call();
            return true;
        } else {
            return call();
        }
    } catch (...) {
        set_error_from_exception(type, where);
        if constexpr (std::is_void_v<Result>)
            return false;
        else
            return Result{};
    }
}

}  // namespace corvane::siblings

// Python exceptions for the failures of native code: the C++ exception being
// handled turned into a Python one, and the guard around a call into QuantLib.
#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <type_traits>

namespace corvane::siblings {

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

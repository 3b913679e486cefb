// The C++ exception in flight, named: which of the standard classes it is
// and its what() text, and the Python exception that stands for each class.
// Used by the module and by the stand-ins alike; each words its own message
// for an exception of no known class.
#pragma once

#include <Python.h>

#include <exception>
#include <ios>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace corvane {

// The classes are tried in this order and the first that the thrown object
// is (or derives from) names it. QuantLib::Error derives from std::exception
// alone, so a QuantLib failure is `other`.
enum class CppExceptionClass {
    bad_alloc,
    bad_cast,
    bad_typeid,
    domain_error,
    invalid_argument,
    ios_failure,
    out_of_range,
    overflow_error,
    range_error,
    underflow_error,
    other,    // any other std::exception
    unknown,  // not a std::exception: there is no what()
};

struct CppException {
    CppExceptionClass type;
    // The thrown object's what(), null for `unknown`. It lives as long as
    // the exception: until the handler that called current_cpp_exception ends.
    const char* what;
};

// Names the exception being handled. Call only inside a catch handler.
inline CppException current_cpp_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc& e) {
        return {CppExceptionClass::bad_alloc, e.what()};
    } catch (const std::bad_cast& e) {
        return {CppExceptionClass::bad_cast, e.what()};
    } catch (const std::bad_typeid& e) {
        return {CppExceptionClass::bad_typeid, e.what()};
    } catch (const std::domain_error& e) {
        return {CppExceptionClass::domain_error, e.what()};
    } catch (const std::invalid_argument& e) {
        return {CppExceptionClass::invalid_argument, e.what()};
    } catch (const std::ios_base::failure& e) {
        return {CppExceptionClass::ios_failure, e.what()};
    } catch (const std::out_of_range& e) {
        return {CppExceptionClass::out_of_range, e.what()};
    } catch (const std::overflow_error& e) {
        return {CppExceptionClass::overflow_error, e.what()};
    } catch (const std::range_error& e) {
        return {CppExceptionClass::range_error, e.what()};
    } catch (const std::underflow_error& e) {
        return {CppExceptionClass::underflow_error, e.what()};
    } catch (const std::exception& e) {
        return {CppExceptionClass::other, e.what()};
    } catch (...) {
        return {CppExceptionClass::unknown, nullptr};
    }
}

// The Python exception class that stands for a C++ exception class.
inline PyObject* python_exception_for(CppExceptionClass type) noexcept {
    switch (type) {
        case CppExceptionClass::bad_alloc:
            return PyExc_MemoryError;
        case CppExceptionClass::bad_cast:
        case CppExceptionClass::bad_typeid:
            return PyExc_TypeError;
        case CppExceptionClass::domain_error:
        case CppExceptionClass::invalid_argument:
            return PyExc_ValueError;
        case CppExceptionClass::ios_failure:
            return PyExc_IOError;
        case CppExceptionClass::out_of_range:
            return PyExc_IndexError;
        case CppExceptionClass::overflow_error:
            return PyExc_OverflowError;
        case CppExceptionClass::range_error:
        case CppExceptionClass::underflow_error:
            return PyExc_ArithmeticError;
        case CppExceptionClass::other:
        case CppExceptionClass::unknown:
            break;
    }
    return PyExc_RuntimeError;
}

}  // namespace corvane

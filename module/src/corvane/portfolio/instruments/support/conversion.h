// Type tests, conversion of Python values to native scalars, and the
// services for calls and subscription that the module's code uses
// everywhere.
//
// Every operation runs with the interpreter lock held and reports failure
// by leaving a Python exception set. Scalar conversions return a failure
// value that is also a legal value, so a caller that receives it asks
// PyErr_Occurred() before treating it as a failure.
#pragma once

#include <Python.h>

#include <cstdint>
#include <initializer_list>

#include "reference.h"

namespace corvane::bonds {

// Subtype test of a value against a declared extension type: the value's
// type is the declared one or has it in its method resolution order (or,
// without one, in its chain of bases). None passes check_argument_type.
bool is_subtype(PyTypeObject* value_type, PyTypeObject* declared) noexcept;
bool check_argument_type(PyObject* value, PyTypeObject* declared, const char* name) noexcept;
bool check_value_type(PyObject* value, PyTypeObject* declared) noexcept;

inline constexpr std::uint32_t natural_failure = 0xFFFFFFFFu;
inline constexpr std::uint32_t convention_failure = 0xFFFFFFFFu;

// QuantLib::Natural: 0 to 2^32 - 1.
std::uint32_t to_natural(PyObject* value) noexcept;
// The range check of to_natural for a value that already is a native
// integer (an int64 array element read directly).
std::uint32_t int64_to_natural(std::int64_t value) noexcept;
// The raw 32-bit value of a QuantLib::BusinessDayConvention: 0 to 2^32 - 1,
// not only the defined conventions.
std::uint32_t to_business_day_convention(PyObject* value) noexcept;
// A signed 64-bit integer (-1 on failure).
std::int64_t to_int64(PyObject* value) noexcept;
// A double (-1.0 on failure).
double to_double(PyObject* value) noexcept;
// A new Python float equal to float(value).
PyObject* to_float_object(PyObject* value) noexcept;

// obj[key], by the interpreter's subscription rules.
PyObject* get_item(PyObject* object, PyObject* key) noexcept;
// An ordinary call with positional arguments.
PyObject* call_object(PyObject* callable, std::initializer_list<PyObject*> args) noexcept;

}  // namespace corvane::bonds

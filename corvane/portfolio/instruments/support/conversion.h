// Argument binding, type tests, conversion of Python values to native
// scalars, and the small services for lookups, calls, subscription and
// message text that the module's code uses everywhere.
//
// Every operation runs with the interpreter lock held and reports failure
// by leaving a Python exception set. Scalar conversions return a failure
// value that is also a legal value, so a caller that receives it asks
// PyErr_Occurred() before treating it as a failure.
#pragma once

#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <span>

#include "reference.h"

namespace corvane::bonds {

// The parameters of a callable: the name shown in messages, the ordered
// parameter names (interned strings), and how many leading ones are
// required. A parameter past the required ones that the caller does not
// supply stays empty in the bound values; the caller fills its default.
struct ParameterList {
    const char* function_name;
    std::span<PyObject* const* const> names;
    Py_ssize_t required;
};

// Binds `args` and `kwargs` (may be null) to the parameters. `values` has
// one slot per parameter; on success each supplied parameter holds a strong
// reference to its value. On failure nothing is kept.
bool bind_arguments(const ParameterList& parameters, PyObject* args, PyObject* kwargs,
                    std::span<Ref> values) noexcept;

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
// A name of the module namespace, else of builtins; NameError otherwise.
PyObject* lookup_global(PyObject* name) noexcept;
// An attribute of whatever `np` is bound to in the module namespace now.
PyObject* numpy_attribute(PyObject* name) noexcept;
// An ordinary call with positional arguments.
PyObject* call_object(PyObject* callable, std::initializer_list<PyObject*> args) noexcept;
// callable(value, dtype=dtype)
PyObject* call_with_dtype(PyObject* callable, PyObject* value, PyObject* dtype) noexcept;

// n in plain decimal: a "-" for negative values, no padding or grouping.
PyObject* decimal_text(std::int64_t n) noexcept;
// Concatenates strings into one new string of the given total length whose
// widest code point is `max_char`.
PyObject* join_text(std::span<PyObject* const> pieces, Py_ssize_t total_length,
                    Py_UCS4 max_char) noexcept;
// join_text with the total length and widest code point worked out here.
PyObject* join_pieces(std::initializer_list<PyObject*> pieces) noexcept;

}  // namespace corvane::bonds

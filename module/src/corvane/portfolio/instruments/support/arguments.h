// Binding the positional and keyword arguments of a call to a callable's
// parameters, with the interpreter's messages for a wrong count, a repeated
// or an unknown keyword.
#pragma once

#include <Python.h>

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
bool bind_arguments(const ParameterList& parameters, PyObject* args, PyObject* kwargs, std::span<Ref> values) noexcept;

}  // namespace corvane::bonds

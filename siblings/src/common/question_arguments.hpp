// The arguments of the questions that bonds and curves answer, bound to
// their parameters as the collection binds its constructor's.
#pragma once

#include <Python.h>

#include <corvane/python/keyword_binding.h>

#include "common/types.hpp"

namespace corvane::siblings {

// A METH_FASTCALL | METH_KEYWORDS function as a method table entry.
template <class F>
PyCFunction fastcall(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// Interned copies of a question's argument names, made at module init and
// kept for the life of the process.
template <int N>
struct ArgumentNames {
    const char* names[N];
    PyObject* interned[N] = {};
    PyObject* const* slots[N] = {};
    bool intern() {
        if (interned[N - 1]) return true;  // a second import of the module
        for (int i = 0; i < N; ++i) {
            if (!(interned[i] = PyUnicode_InternFromString(names[i]))) return false;
            slots[i] = &interned[i];
        }
        return true;
    }
};

// Binds vectorcall arguments to the parameters' names: the first `positional`
// may be given by position, the rest by keyword only, and the first
// `required` must be given. `out` gets borrowed references (the caller's
// arguments), nullptr for an argument not given. A TypeError in the
// collection's wording otherwise.
template <int count>
bool bind(const char* function, PyObject* const* args, size_t nargsf, PyObject* kwnames,
          const ArgumentNames<count>& parameters, int positional, int required, PyObject** out) noexcept {
    const Parameters shape{parameters.slots, positional, required};
    Ref values[count];
    const BindingResult result = bind_with_names(shape, args, nargsf, kwnames, values);
    if (result.status != Binding::bound) {
        set_binding_error(function, shape, result);
        return false;
    }
    for (int i = 0; i < count; ++i) out[i] = values[i].get();
    return true;
}

}  // namespace corvane::siblings

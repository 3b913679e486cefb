// Binding the positional and keyword arguments of a call to its parameters,
// with the interpreter's messages for what the binding reports.
#include "arguments.h"

#include <corvane/python/keyword_binding.h>

namespace corvane::bonds {

bool bind_arguments(const ParameterList& parameters, PyObject* args, PyObject* kwargs, std::span<Ref> values) noexcept {
    const Parameters shape{parameters.names, static_cast<Py_ssize_t>(parameters.names.size()), parameters.required};
    const BindingResult result =
        bind_with_dict(shape, &PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), kwargs, values);
    if (result.status == Binding::bound) {
        return true;
    }
    set_binding_error(parameters.function_name, shape, result);
    return false;
}

}  // namespace corvane::bonds

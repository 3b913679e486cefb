// The kernel's risk and curve functions, added to the module when it runs.
#pragma once

#include <Python.h>

namespace corvane::bonds_kernel {

// Adds the risk functions to the kernel module; -1 with an exception set.
int add_risk_functions(PyObject* module);

}  // namespace corvane::bonds_kernel

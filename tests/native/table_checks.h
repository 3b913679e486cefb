// Test hooks of corvane.portfolio.instruments._bonds_tests for the date
// tables of the shared headers, each checked against QuantLib.
#pragma once

#include <Python.h>

namespace corvane::bonds_tests {

// fill_business_days(kind, spans) -> (known, wrong, missing).
PyObject* fill_business_days(PyObject* self, PyObject* args);

// adjust_on_table(kind, serials, convention) -> (same, unknown, differ).
PyObject* adjust_on_table(PyObject* self, PyObject* args);

// adjust_while_filling(kind, spans, convention, threads) -> (wrong, passes,
// answered).
PyObject* adjust_while_filling(PyObject* self, PyObject* args);

// date_stamps_checked() -> (checked, differ).
PyObject* date_stamps_checked(PyObject* self, PyObject* args);

}  // namespace corvane::bonds_tests

// The pieces of the element path (FixedRateBonds.__getitem__ with an int)
// that live in files of their own.
#pragma once

#include <Python.h>

#include "support/reference.h"

namespace corvane::bonds {

// The index counted from the end when negative, then range-checked against
// the instance's own length. An empty Ref with the exception set and the
// __getitem__ entry added on failure. `position` is the index as a machine
// word when the key is an exact int that fits one (what every in-place
// array read needs), else -1 (element_index.cpp).
Ref normalised_index(PyObject* self, PyObject* key, Py_ssize_t& position);

// [coupons[i]] for 1-D coupons; the entries of row i that np.isnan does not
// flag for 2-D ones. Adds its own entry on failure (coupon_list.cpp).
Ref coupon_list(PyObject* coupons, PyObject* index, Py_ssize_t position);

}  // namespace corvane::bonds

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
// array read needs), else -1. `out_of_range_raised` becomes true when the
// failure is the out-of-range IndexError (element_index.cpp).
Ref normalised_index(PyObject* self, PyObject* key, Py_ssize_t& position, bool& out_of_range_raised);

// What an element access tells the sequence item bridge about its failure.
struct ElementOutcome {
    bool out_of_range = false;  // the IndexError of an index outside the collection: the end of a walk
    Py_ssize_t position = -1;   // the position of the bond being built, once known
};

// FixedRateBonds.__getitem__ (mp_subscript) that also reports its outcome
// (element_access.cpp).
PyObject* subscript_with_outcome(PyObject* self, PyObject* index, ElementOutcome& outcome);

// [coupons[i]] for 1-D coupons; the entries of row i that np.isnan does not
// flag for 2-D ones. Adds its own entry on failure (coupon_list.cpp).
Ref coupon_list(PyObject* coupons, PyObject* index, Py_ssize_t position);

}  // namespace corvane::bonds

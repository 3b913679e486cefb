// The risk questions of a FixedRateBond (bond_risk.cpp), added to the type
// by the module that makes it.
#pragma once

#include <Python.h>

namespace corvane::siblings {

// Adds duration, convexity, basis_point_value, clean_price_on_curve,
// dirty_price_on_curve and z_spread to the ready type FixedRateBond. Returns
// -1 with an exception set on failure.
int add_risk_questions(PyTypeObject* fixed_rate_bond_type);

}  // namespace corvane::siblings

// What the questions of a FixedRateBond defined outside fixedratebond.cpp
// (risk measures and prices on a curve, bond_risk.cpp) share with the price
// questions defined in it.
#pragma once

#include "instruments/bond_terms.hpp"

namespace corvane::siblings {

// Defined in fixedratebond.cpp.

// The QuantLib bond of a FixedRateBond, built from its terms on first use;
// nullptr with an exception set if the terms do not make one. The bond's
// record owns the QuantLib bond, so the pointer is good for as long as the
// caller keeps the FixedRateBond alive; the caller never deletes it.
const QuantLib::FixedRateBond* quantlib_bond_of(PyObject* bond);
// A settlement date argument, as the price questions take it.
bool settlement_date_argument(PyObject* value, QuantLib::Date& out);
// True when a bond settles on `settlement`; otherwise false with a ValueError
// naming both dates. Nothing settles before a bond's issue date (a bond
// without an issue date settles on any date).
bool settles_after_issue(const QuantLib::FixedRateBond& bond, const QuantLib::Date& settlement);
// The options day_counter, compounding and frequency (nullptr: not given), as
// the price questions take them.
bool yield_quote_arguments(PyObject* const* options, YieldQuote& quote);

// Defined in bond_risk.cpp: adds duration, convexity, basis_point_value,
// clean_price_on_curve, dirty_price_on_curve and z_spread to the ready type
// FixedRateBond. Returns -1 with an exception set on failure.
int add_risk_questions(PyTypeObject* fixed_rate_bond_type);

}  // namespace corvane::siblings

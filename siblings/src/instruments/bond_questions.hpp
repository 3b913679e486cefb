// What the questions of a FixedRateBond share, defined in bond_questions.cpp
// below both files that ask them: the price questions of fixedratebond.cpp and
// the risk measures and prices on a curve of bond_risk.cpp.
#pragma once

#include "instruments/bond_terms.hpp"

namespace corvane::siblings {

// The types of a bond's terms, imported by import_bond_term_types (false with
// an exception set if one does not import) before any other function here runs.
extern TermTypes bond_term_types;
bool import_bond_term_types();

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

}  // namespace corvane::siblings

// The pieces of a FixedRateBond's questions that fixedratebond.cpp (the
// prices, the yield, the accrued amount, the cash flows) and bond_risk.cpp
// (risk measures and prices on a curve) share: the types a bond's terms are
// checked against, the QuantLib bond built from the terms, and the reading of
// a settlement date and a yield quote.
#include "instruments/bond_questions.hpp"

#include <memory>

namespace cs = corvane::siblings;
using cs::InstrumentObject;

cs::TermTypes cs::bond_term_types;

bool cs::import_bond_term_types() {
    return (bond_term_types.schedule = import_type("corvane.time.schedule", "Schedule")) &&
           (bond_term_types.day_counter = import_type("corvane.time.daycounter", "DayCounter")) &&
           (bond_term_types.date = import_type("corvane.time.date", "Date"));
}

namespace {

const cs::TermTypes& term_types = cs::bond_term_types;

InstrumentObject* as_instrument(PyObject* op) { return reinterpret_cast<InstrumentObject*>(op); }

// ---- the QuantLib bond ------------------------------------------------------------

constexpr const char capsule_name[] = "corvane.instruments.bonds.fixedratebond.QuantLibBond";

void delete_quantlib_bond(PyObject* capsule) {
    delete static_cast<QuantLib::FixedRateBond*>(PyCapsule_GetPointer(capsule, capsule_name));
}

// The bond's QuantLib bond, built from its terms on first use; nullptr with an
// exception set if the terms do not make one. The capsule in the record's
// `native` owns it: the pointer is good for as long as the caller keeps the
// FixedRateBond alive (once set, `native` is replaced only by a first build
// that finishes after a re-entrant one, whose caller is done with it by then,
// and cleared only when the bond is collected). The caller never deletes it.
const QuantLib::FixedRateBond* quantlib_bond(PyObject* op) {
    InstrumentObject* self = as_instrument(op);
    if (self->native)
        return static_cast<const QuantLib::FixedRateBond*>(PyCapsule_GetPointer(self->native, capsule_name));
    if (!self->terms) {
        PyErr_SetString(PyExc_AttributeError, "FixedRateBond has no terms");
        return nullptr;
    }
    std::unique_ptr<QuantLib::FixedRateBond> bond = cs::build_bond(self->terms, term_types);
    if (!bond) return nullptr;
    PyObject* capsule = PyCapsule_New(bond.get(), capsule_name, delete_quantlib_bond);
    if (!capsule) return nullptr;
    // Building may have run Python code (a term's __float__) that asked first.
    Py_XSETREF(self->native, capsule);
    return bond.release();
}

// ---- arguments of the questions ---------------------------------------------------

bool to_settlement_date(PyObject* value, QuantLib::Date& out) {
    if (!cs::to_date_argument(value, term_types.date, "settlement_date", out)) return false;
    if (out == QuantLib::Date()) {
        PyErr_SetString(PyExc_ValueError, "settlement_date must not be the null date");
        return false;
    }
    return true;
}

// Nothing settles before a bond's issue date: a settlement date before it is
// refused (a bond without an issue date settles on any date).
bool settles_after_issue(const QuantLib::FixedRateBond& bond, const QuantLib::Date& settlement) {
    const QuantLib::Date& issue = bond.issueDate();
    if (issue == QuantLib::Date() || settlement >= issue) return true;
    PyErr_Format(PyExc_ValueError, "settlement_date %s is before the bond's issue date %s",
                 cs::date_text(settlement).text, cs::date_text(issue).text);
    return false;
}

// day_counter, compounding and frequency, given as arguments 2 to 4.
bool to_yield_quote(PyObject* const* arg, cs::YieldQuote& quote) {
    if (arg[0] && arg[0] != Py_None) {
        if (!PyObject_TypeCheck(arg[0], term_types.day_counter)) {
            PyErr_Format(PyExc_TypeError, "day_counter must be a DayCounter or None, not %.100s",
                         Py_TYPE(arg[0])->tp_name);
            return false;
        }
        quote.day_counter = &cs::day_counter_of(arg[0]);
    }
    if (arg[1] && !cs::to_compounding(arg[1], quote.compounding)) return false;
    if (arg[2] && !cs::to_frequency(arg[2], quote.frequency)) return false;
    return true;
}

}  // namespace

const QuantLib::FixedRateBond* cs::quantlib_bond_of(PyObject* bond) { return quantlib_bond(bond); }
bool cs::settlement_date_argument(PyObject* value, QuantLib::Date& out) { return to_settlement_date(value, out); }
bool cs::yield_quote_arguments(PyObject* const* options, YieldQuote& quote) { return to_yield_quote(options, quote); }
bool cs::settles_after_issue(const QuantLib::FixedRateBond& bond, const QuantLib::Date& settlement) {
    return ::settles_after_issue(bond, settlement);
}

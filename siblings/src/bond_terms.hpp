// The eight terms of a FixedRateBond turned into the QuantLib bond they
// describe, and the keyword options of the questions a bond answers.
#pragma once

#include "quantlib_values.hpp"

#include <ql/compounding.hpp>
#include <ql/instruments/bonds/fixedratebond.hpp>
#include <ql/time/frequency.hpp>

#include <memory>
#include <vector>

namespace corvane::siblings {

// Positions of the terms in Instrument.terms, the constructor's order.
enum Term : Py_intptr_t {
    SettlementDays,
    FaceAmount,
    ScheduleTerm,
    Coupons,
    AccrualDayCounter,
    PaymentConvention,
    Redemption,
    IssueDate,
    term_count,
};

// The terms as errors name them.
inline constexpr const char* qualified_term_names[term_count] = {
    "FixedRateBond.settlement_days", "FixedRateBond.face_amount", "FixedRateBond.schedule",
    "FixedRateBond.coupons", "FixedRateBond.accrual_day_counter", "FixedRateBond.payment_convention",
    "FixedRateBond.redemption", "FixedRateBond.issue_date",
};

// The corvane types a bond's terms are checked against, imported once.
struct TermTypes {
    PyTypeObject* date = nullptr;
    PyTypeObject* day_counter = nullptr;
    PyTypeObject* schedule = nullptr;
};

inline bool term_type_error(Term term, const char* expected, PyObject* value) {
    PyErr_Format(PyExc_TypeError, "%s must be %s, not %.100s", qualified_term_names[term], expected,
                 Py_TYPE(value)->tp_name);
    return false;
}

inline bool term_is(PyObject* value, PyTypeObject* type, Term term, const char* expected) {
    return PyObject_TypeCheck(value, type) || term_type_error(term, expected, value);
}

// A float term, or item `item` of the coupons when item >= 0.
inline bool term_double(PyObject* value, Term term, double& out, Py_ssize_t item = -1) {
    return to_float(value, out, qualified_term_names[term], item);
}

// The QuantLib bond that `terms` (the eight constructor arguments) describe,
// or nullptr with an exception set: TypeError or ValueError for a term that is
// not what the bond needs, RuntimeError with QuantLib's message for a bond
// that QuantLib refuses.
inline std::unique_ptr<QuantLib::FixedRateBond> build_bond(PyObject* terms, const TermTypes& types) {
    PyObject* const* term = &PyTuple_GET_ITEM(terms, 0);
    // settlement days: an int in QuantLib's Natural range
    if (!PyLong_Check(term[SettlementDays])) {
        term_type_error(SettlementDays, "an int", term[SettlementDays]);
        return nullptr;
    }
    int overflow = 0;
    const long long days = PyLong_AsLongLongAndOverflow(term[SettlementDays], &overflow);
    if (days == -1 && PyErr_Occurred()) return nullptr;
    if (overflow || days < 0 || days > 4294967295LL) {
        PyErr_Format(PyExc_ValueError, "FixedRateBond.settlement_days must be in [0, 4294967295], not %R",
                     term[SettlementDays]);
        return nullptr;
    }
    double face = 0.0, redemption = 0.0;
    if (!term_double(term[FaceAmount], FaceAmount, face) ||
        !term_double(term[Redemption], Redemption, redemption))
        return nullptr;
    if (!term_is(term[ScheduleTerm], types.schedule, ScheduleTerm, "a Schedule") ||
        !term_is(term[AccrualDayCounter], types.day_counter, AccrualDayCounter, "a DayCounter") ||
        !term_is(term[IssueDate], types.date, IssueDate, "a Date"))
        return nullptr;
    QuantLib::BusinessDayConvention convention;
    if (!to_convention(term[PaymentConvention], "FixedRateBond.payment_convention", convention)) return nullptr;
    PyObject* coupons = term[Coupons];
    if (!PyList_Check(coupons) && !PyTuple_Check(coupons)) {
        term_type_error(Coupons, "a list of floats", coupons);
        return nullptr;
    }
    const QuantLib::Schedule& schedule = schedule_of(term[ScheduleTerm]);
    // QuantLib reads past the end of a schedule with fewer than two dates.
    if (schedule.size() < 2) {
        PyErr_Format(PyExc_RuntimeError,
                     "a bond's schedule needs at least two dates, this one has %zd",
                     static_cast<Py_ssize_t>(schedule.size()));
        return nullptr;
    }
    // Converting an item that is not a float may run Python code that changes
    // a list, so such a list is read through a copy.
    Ref copy;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(coupons); ++i) {
        if (!PyFloat_CheckExact(PySequence_Fast_GET_ITEM(coupons, i))) {
            if (!(copy = Ref(PySequence_Tuple(coupons)))) return nullptr;
            coupons = copy.get();
            break;
        }
    }
    try {
        std::vector<QuantLib::Rate> rates(static_cast<size_t>(PySequence_Fast_GET_SIZE(coupons)));
        PyObject** items = PySequence_Fast_ITEMS(coupons);
        for (size_t i = 0; i < rates.size(); ++i)
            if (!term_double(items[i], Coupons, rates[i], static_cast<Py_ssize_t>(i))) return nullptr;
        return std::make_unique<QuantLib::FixedRateBond>(
            static_cast<QuantLib::Natural>(days), face, schedule, rates,
            day_counter_of(term[AccrualDayCounter]), convention, redemption, date_of(term[IssueDate]));
    } catch (...) {
        set_error_from_exception();
        return nullptr;
    }
}

// ---- keyword options of the pricing questions ----------------------------------------

// How a yield is quoted: its day counter (nullptr: the bond's accrual day
// counter), compounding and frequency.
struct YieldQuote {
    const QuantLib::DayCounter* day_counter = nullptr;
    QuantLib::Compounding compounding = QuantLib::Compounded;
    QuantLib::Frequency frequency = QuantLib::Annual;
};

inline bool to_compounding(PyObject* value, QuantLib::Compounding& out) {
    long v = 0;
    if (!int_in_range(value, QuantLib::Simple, QuantLib::CompoundedThenSimple, "compounding", v)) return false;
    out = static_cast<QuantLib::Compounding>(v);
    return true;
}

inline bool to_frequency(PyObject* value, QuantLib::Frequency& out) {
    long v = 0;
    if (!int_in_range(value, QuantLib::NoFrequency, QuantLib::OtherFrequency, "frequency", v)) return false;
    out = static_cast<QuantLib::Frequency>(v);
    return true;
}

}  // namespace corvane::siblings

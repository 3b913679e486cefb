// The eight terms of a FixedRateBond turned into the QuantLib bond they
// describe, and the keyword options of the questions a bond answers.
#pragma once

#include "common/native_values.hpp"
#include "common/float_arguments.hpp"

#include <ql/compounding.hpp>
#include <ql/instruments/bonds/fixedratebond.hpp>
#include <ql/time/frequency.hpp>

#include <cmath>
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
    "FixedRateBond.settlement_days", "FixedRateBond.face_amount",         "FixedRateBond.schedule",
    "FixedRateBond.coupons",         "FixedRateBond.accrual_day_counter", "FixedRateBond.payment_convention",
    "FixedRateBond.redemption",      "FixedRateBond.issue_date",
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

// No bond has a schedule with the null date or with dates out of order:
// QuantLib would accrue from 1899, or answer some questions and fail others.
inline bool schedule_dates_increase(const QuantLib::Schedule& schedule) {
    const std::vector<QuantLib::Date>& dates = schedule.dates();
    long long previous = 0;
    for (size_t i = 0; i < dates.size(); ++i) {
        long long serial = 0;
        if (!serial_of(dates[i], serial) || serial == 0) {
            PyErr_Format(PyExc_ValueError, "FixedRateBond.schedule holds %s at position %zd",
                         serial == 0 ? "the null date" : "a date outside QuantLib's range", static_cast<Py_ssize_t>(i));
            return false;
        }
        if (i > 0 && serial <= previous) {
            PyErr_Format(PyExc_ValueError, "FixedRateBond.schedule dates must increase: %s at position %zd follows %s",
                         serial_text(serial).text, static_cast<Py_ssize_t>(i), serial_text(previous).text);
            return false;
        }
        previous = serial;
    }
    return true;
}

// The settlement days term: an int in QuantLib's Natural range, refused as
// the collection refuses settlement days it cannot store.
inline bool settlement_days_term(PyObject* value, QuantLib::Natural& out) {
    if (!PyLong_Check(value)) return term_type_error(SettlementDays, "an int", value);
    int overflow = 0;
    const long long days = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (days == -1 && PyErr_Occurred()) return false;
    if (overflow < 0 || (!overflow && days < quantlib_values::natural_min)) {
        PyErr_SetString(PyExc_OverflowError, "FixedRateBond.settlement_days: " CORVANE_NATURAL_NEGATIVE);
        return false;
    }
    if (overflow > 0 || days > quantlib_values::natural_max) {
        PyErr_SetString(PyExc_OverflowError, "FixedRateBond.settlement_days: " CORVANE_NATURAL_TOO_LARGE);
        return false;
    }
    out = static_cast<QuantLib::Natural>(days);
    return true;
}

// The schedule term as a bond's schedule: at least two dates (QuantLib reads
// past the end of a shorter one), each a real date after the one before.
inline const QuantLib::Schedule* bond_schedule(PyObject* value) {
    const QuantLib::Schedule& schedule = schedule_of(value);
    if (schedule.size() < 2) {
        PyErr_Format(PyExc_RuntimeError, "a bond's schedule needs at least two dates, this one has %zd",
                     static_cast<Py_ssize_t>(schedule.size()));
        return nullptr;
    }
    return schedule_dates_increase(schedule) ? &schedule : nullptr;
}

// The coupons term (a list or tuple) as a sequence safe to read while its
// items are converted: converting an item that is not a float may run Python
// code that changes a list, so such a list is read through a copy, held by
// `copy`.
inline PyObject* readable_coupons(PyObject* coupons, Ref& copy) {
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(coupons); ++i) {
        if (!PyFloat_CheckExact(PySequence_Fast_GET_ITEM(coupons, i))) {
            copy = Ref::steal(PySequence_Tuple(coupons));
            return copy.get();
        }
    }
    return coupons;
}

// The QuantLib bond of checked terms; the coupons are converted here.
inline std::unique_ptr<QuantLib::FixedRateBond> make_bond(PyObject* const* term, QuantLib::Natural days, double face,
                                                          const QuantLib::Schedule& schedule, PyObject* coupons,
                                                          QuantLib::BusinessDayConvention convention,
                                                          double redemption) {
    return call_quantlib([&]() -> std::unique_ptr<QuantLib::FixedRateBond> {
        std::vector<QuantLib::Rate> rates(static_cast<size_t>(PySequence_Fast_GET_SIZE(coupons)));
        PyObject** items = PySequence_Fast_ITEMS(coupons);
        for (size_t i = 0; i < rates.size(); ++i)
            if (!term_double(items[i], Coupons, rates[i], static_cast<Py_ssize_t>(i))) return nullptr;
        auto bond = std::make_unique<QuantLib::FixedRateBond>(days, face, schedule, rates,
                                                              day_counter_of(term[AccrualDayCounter]), convention,
                                                              redemption, date_of(term[IssueDate]));
        const QuantLib::Date& issue = bond->issueDate();
        if (issue != QuantLib::Date() && issue >= bond->maturityDate()) {
            PyErr_Format(PyExc_ValueError, "FixedRateBond.issue_date %s is not before the maturity date %s",
                         date_text(issue).text, date_text(bond->maturityDate()).text);
            return nullptr;
        }
        return bond;
    });
}

// The QuantLib bond that `terms` (the eight constructor arguments) describe,
// or nullptr with an exception set: TypeError or ValueError for a term that is
// not what the bond needs, RuntimeError with QuantLib's message for a bond
// that QuantLib refuses.
inline std::unique_ptr<QuantLib::FixedRateBond> build_bond(PyObject* terms, const TermTypes& types) {
    PyObject* const* term = &PyTuple_GET_ITEM(terms, 0);
    QuantLib::Natural days = 0;
    if (!settlement_days_term(term[SettlementDays], days)) return nullptr;
    double face = 0.0, redemption = 0.0;
    if (!term_double(term[FaceAmount], FaceAmount, face) || !term_double(term[Redemption], Redemption, redemption))
        return nullptr;
    if (!term_is(term[ScheduleTerm], types.schedule, ScheduleTerm, "a Schedule") ||
        !term_is(term[AccrualDayCounter], types.day_counter, AccrualDayCounter, "a DayCounter") ||
        !term_is(term[IssueDate], types.date, IssueDate, "a Date"))
        return nullptr;
    QuantLib::BusinessDayConvention convention;
    if (!to_convention(term[PaymentConvention], "FixedRateBond.payment_convention", convention)) return nullptr;
    if (!PyList_Check(term[Coupons]) && !PyTuple_Check(term[Coupons])) {
        term_type_error(Coupons, "a list of floats", term[Coupons]);
        return nullptr;
    }
    const QuantLib::Schedule* schedule = bond_schedule(term[ScheduleTerm]);
    if (!schedule) return nullptr;
    Ref copy;
    PyObject* coupons = readable_coupons(term[Coupons], copy);
    if (!coupons) return nullptr;
    return make_bond(term, days, face, *schedule, coupons, convention, redemption);
}

// ---- keyword options of the pricing questions ----------------------------------------

// How a yield is quoted: its day counter (nullptr: the bond's accrual day
// counter), compounding and frequency.
struct YieldQuote {
    const QuantLib::DayCounter* day_counter = nullptr;
    QuantLib::Compounding compounding = QuantLib::Compounded;
    QuantLib::Frequency frequency = QuantLib::Annual;
};

// A float argument that must be finite: ValueError naming it otherwise.
inline bool to_finite_float(PyObject* value, double& out, const char* what) {
    if (!to_float(value, out, what)) return false;
    if (!std::isfinite(out)) {
        PyErr_Format(PyExc_ValueError, "%s must be finite, not %R", what, value);
        return false;
    }
    return true;
}

}  // namespace corvane::siblings

// The instance layout of the curves of corvane.termstructures.curves, shared
// with the bond questions that price on a curve.
#pragma once

#include "common/errors.hpp"
#include "common/types.hpp"

#include <ql/compounding.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>
#include <ql/time/frequency.hpp>

#include <cstdio>
#include <string>

namespace corvane::siblings {

inline constexpr const char curves_module_name[] = "corvane.termstructures.curves";
inline constexpr const char yield_curve_type_name[] = "YieldCurve";

// A YieldCurve (a ZeroCurve or a DiscountCurve): the QuantLib curve, built once
// at construction and never changed, and the arguments it was built from, kept
// for the properties and for pickling. The curve's reference date is its own,
// so nothing about it depends on QuantLib's global evaluation date.
struct CurveObject {
    PyObject_HEAD QuantLib::ext::shared_ptr<QuantLib::YieldTermStructure> curve;
    PyObject* reference_date;           // Date
    PyObject* dates;                    // read-only datetime64[D] array, as given
    PyObject* values;                   // read-only float64 array: zero rates or discount factors
    PyObject* day_counter;              // DayCounter
    QuantLib::Compounding compounding;  // of the zero rates given; Continuous for discount factors
    QuantLib::Frequency frequency;
};

// "YYYY-MM-DD", for the messages about a curve's dates.
inline std::string iso_text(const QuantLib::Date& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year(), static_cast<int>(date.month()), date.dayOfMonth());
    return text;
}

inline CurveObject* as_curve(PyObject* op) noexcept { return reinterpret_cast<CurveObject*>(op); }

inline const QuantLib::ext::shared_ptr<QuantLib::YieldTermStructure>& curve_of(PyObject* op) noexcept {
    return as_curve(op)->curve;
}

}  // namespace corvane::siblings

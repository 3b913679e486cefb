// Prices of one bond on a yield curve, with or without a z-spread, and the
// z-spread that gives a price, as QuantLib's BondFunctions computes them on
// its ZeroCurve (linear on continuous zero rates) and DiscountCurve
// (log-linear on discount factors). The curve is read once into plain
// arrays; the bonds never touch a QuantLib curve.
#pragma once

#include <vector>

#include "book.h"
#include "pricing.h"

namespace corvane::bonds_kernel {

// The interpolation data of a curve, as InterpolatedZeroCurve<Linear> or
// InterpolatedDiscountCurve<LogLinear> holds them after initialisation.
struct CurveNodes {
    bool discounts = false;  // a DiscountCurve: `values` are log discount factors
    int day_counter = qv::Actual365Fixed;
    Serial reference = 0;
    Serial max_date = 0;
    std::vector<double> times;
    std::vector<double> values;  // continuous zero rates, or log discount factors
    std::vector<double> slopes;  // LinearInterpolation's s_

    // The curve's time of `date`; `ok` turns false where QuantLib would fail.
    double time(Serial date, bool& ok) const { return year_fraction(day_counter, reference, date, ok); }
    // The curve's discount factor at time `t` within its nodes; false past
    // the last node (extrapolation, which the kernel leaves to QuantLib).
    bool discount(double t, double& out) const;
};

// Builds the nodes from the curve's dates (serials, the reference date
// first) and values (zero rates quoted as `quote`, or discount factors).
// False where the kernel cannot reproduce QuantLib's curve.
bool build_curve(bool discounts, int day_counter, const Serial* dates, const double* values, std::int64_t size,
                 const YieldQuote& quote, CurveNodes& out);

// Whether the curve serves a question at `settlement` as QuantLib does:
// it starts on or before settlement and reaches the last payment.
bool curve_reaches(const CurveNodes& curve, const std::vector<Flow>& flows, Serial settlement);

// Clean and dirty prices per 100 of face on the curve, with `spread` added
// to its zero rates quoted as `quote` when `spreaded`; dirty is the clean
// price plus the accrued amount.
bool curve_prices(const std::vector<Flow>& flows, const Book& book, std::int64_t i, Serial settlement,
                  const CurveNodes& curve, bool spreaded, double spread, const YieldQuote& quote, BondAnswer& out);

// The z-spread that gives clean price `clean`, found by QuantLib's Brent
// solver on the same objective as BondFunctions::zSpread.
bool z_spread(const std::vector<Flow>& flows, const Book& book, std::int64_t i, Serial settlement,
              const CurveNodes& curve, double clean, const YieldQuote& quote, double accuracy, int max_iterations,
              double& out);

}  // namespace corvane::bonds_kernel

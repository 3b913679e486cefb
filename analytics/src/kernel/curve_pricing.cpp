// Discounting on a curve's nodes in QuantLib's order of operations:
// InterpolatedZeroCurve, InterpolatedDiscountCurve, ZeroSpreadedTermStructure
// and InterestRate's compound factors and implied rates.
#include "curve_pricing.h"

#include <ql/math/solvers1d/brent.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "discounting.h"

namespace corvane::bonds_kernel {
namespace {

// InterestRate::impliedRate(compound, ..., t) in `quote`'s compounding;
// false where QuantLib refuses (a compound factor not positive, a time not
// positive).
bool implied_rate(double compound, const YieldQuote& quote, double t, double& out) {
    // Negated so that a NaN factor is refused along with zero and negative ones; `out` is left
    // untouched on each refusal.
    if (!(compound > 0.0)) return false;
    // A factor of exactly one means a zero rate at any non-negative time. This must come before
    // the stricter test below, which would refuse t = 0.
    if (compound == 1.0) {
        if (!(t >= 0.0)) return false;
        out = 0.0;
        return true;
    }
    // The formulas below divide by t, so zero has to be out of the way first.
    if (!(t > 0.0)) return false;
    const double f = quote.frequency;
    // Lambdas, so that just the chosen formula is evaluated. For a factor of 1.1025 over t = 2
    // with f = 1, simple gives 0.1025 / 2 = 0.05125 and compounded gives 1.1025^(1/2) - 1 = 0.05.
    auto simple = [&] { return (compound - 1.0) / t; };
    auto compounded = [&] { return (std::pow(compound, 1.0 / (f * t)) - 1.0) * f; };
    switch (quote.compounding) {
        case qv::Simple:
            out = simple();
            return true;
        case qv::Compounded:
            out = compounded();
            return true;
        case qv::Continuous:
            out = std::log(compound) / t;
            return true;
        case qv::SimpleThenCompounded:
            // The same t <= 1 / f test as in compound_factor, so a rate turned into a factor and
            // back at the same t stays on one branch.
            out = t <= 1.0 / f ? simple() : compounded();
            return true;
        case qv::CompoundedThenSimple:
            out = t <= 1.0 / f ? compounded() : simple();
            return true;
    }
    return false;
}

// InterestRate(rate, quote).equivalentRate(Continuous, NoFrequency, t).
bool continuous_rate(double rate, const YieldQuote& quote, double t, double& out) {
    if (!(t >= 0.0)) return false;  // compoundFactor refuses a negative time
    // Goes through the growth factor over t: 5% compounded yearly for 2 years gives 1.1025, and
    // log(1.1025) / 2 is about 0.04879. A factor that is not positive, such as 1 - 0.6 * 2 for a
    // simple rate of -60%, is refused by implied_rate.
    const YieldQuote continuous{quote.day_counter, qv::Continuous, quote.frequency};
    return implied_rate(compound_factor(rate, quote, t), continuous, t, out);
}

// The curve's discount factor at time t with the spread added to its zero
// rate quoted as `quote` (ZeroSpreadedTermStructure::discountImpl).
bool spreaded_discount(const CurveNodes& curve, double t, double spread, const YieldQuote& quote, double& out) {
    // The factor is one here whatever the spread. Going on would fail wherever the curve's own
    // factor at zero is not exactly one, as implied_rate has no rate for it.
    if (t == 0.0) {
        out = 1.0;
        return true;
    }
    double base = 0.0, zero = 0.0, continuous = 0.0;
    // The spread is added in the quote's compounding, not to the continuous rate: 5% yearly plus
    // 1% is 6% yearly, so two years discount by 1 / 1.06^2, about 0.89. Each step reads what the
    // one before it wrote, which the short-circuit order guarantees.
    if (!curve.discount(t, base) || !implied_rate(1.0 / base, quote, t, zero) ||
        !continuous_rate(zero + spread, quote, t, continuous))
        return false;
    out = std::exp(-continuous * t);
    return true;
}

// The bond's payments after settlement and their curve times.
struct Payments {
    // Parallel arrays: times[k] is the curve time of amounts[k].
    std::vector<double> amounts, times;
    double settlement_time = 0.0;
};

// Clears the vectors before filling them, because the callers pass one object again for bond after
// bond. On false the contents are incomplete or meaningless.
bool payments(const std::vector<Flow>& flows, const CurveNodes& curve, Serial settlement, Payments& out) {
    out.amounts.clear();
    out.times.clear();
    bool ok = true;
    out.settlement_time = curve.time(settlement, ok);
    for (const Flow& flow : flows) {
        // A flow paid on the settlement date itself is left out.
        if (flow.payment <= settlement) continue;
        out.amounts.push_back(flow.amount);
        out.times.push_back(curve.time(flow.payment, ok));
    }
    return ok;
}

// CashFlows::npv on the curve (spreaded or not): the discounted amounts
// over the discount factor of the settlement date.
template <class Discount>
bool curve_npv(const Payments& p, const Discount& discount, double& out) {
    // A payment that cannot be discounted fails the whole sum, so no partial value is returned.
    double total = 0.0, d = 0.0;
    for (size_t k = 0; k < p.amounts.size(); ++k) {
        if (!discount(p.times[k], d)) return false;
        total += p.amounts[k] * d;
    }
    if (!discount(p.settlement_time, d)) return false;
    // The sum is a value at the curve's reference date; the division moves it to settlement. A
    // payment of 105 at 0.90, with 0.99 at settlement, is worth 94.5 / 0.99, about 95.45.
    out = total / d;
    return true;
}

struct Unanswered {};  // thrown out of the solver's objective to leave the bond to QuantLib

}  // namespace

bool CurveNodes::discount(double t, double& out) const {
    // Also refuses a NaN time. A time before the first node passes and is carried on the first
    // segment's line.
    if (!(t <= times.back())) return false;
    // Interpolation::locate, then LinearInterpolationImpl::value.
    size_t i;
    // The search leaves out the last node, so a time equal to it uses the last real segment: with
    // times 0, 1, 3, t = 3 gives i = 1 and t = 1 gives i = 1 too.
    if (t < times.front())
        i = 0;
    else
        i = static_cast<size_t>(std::upper_bound(times.begin(), times.end() - 1, t) - times.begin()) - 1;
    const double value = values[i] + (t - times[i]) * slopes[i];
    if (discounts) {
        out = std::exp(value);
    } else {
        // The interpolated value is a continuous zero rate here, whereas the other branch
        // interpolates the logarithm of the factor.
        out = t == 0.0 ? 1.0 : std::exp(-value * t);
    }
    return true;
}

bool build_curve(bool discounts, int day_counter, const Serial* dates, const double* values, std::int64_t size,
                 const YieldQuote& quote, CurveNodes& out) {
    // Two nodes are the least that make a segment with a slope.
    if (size < 2 || day_counter < 0 || day_counter >= qv::day_counter_count) return false;
    out.discounts = discounts;
    out.day_counter = day_counter;
    out.reference = dates[0];
    out.max_date = dates[size - 1];
    out.times.assign(static_cast<size_t>(size), 0.0);
    out.values.assign(values, values + size);
    out.slopes.assign(static_cast<size_t>(size), 0.0);
    bool ok = true;
    for (std::int64_t k = 0; k < size; ++k) {
        // Dates must rise strictly: the search in discount needs ordered times, and a repeated
        // date would make dx zero below.
        if (k > 0 && !(dates[k] > dates[k - 1])) return false;
        out.times[k] = year_fraction(day_counter, dates[0], dates[k], ok);
    }
    if (!ok) return false;
    if (discounts) {
        for (double& v : out.values) {
            // Refuses zero, negative and NaN factors, which have no usable logarithm.
            if (!(v > 0.0)) return false;
            v = std::log(v);
        }
    } else if (quote.compounding != qv::Continuous) {
        // The zero rates as continuous ones; the first at about one day.
        const double dt = 1.0 / 365;
        // The first node lies at time zero, where compound_factor gives exactly one for a finite
        // rate and implied_rate would answer 0, losing the quoted rate. The short dt keeps it.
        if (!continuous_rate(values[0], quote, dt, out.values[0])) return false;
        for (std::int64_t k = 1; k < size; ++k)
            if (!continuous_rate(values[k], quote, out.times[k], out.values[k])) return false;
    }
    // Runs after the conversion above, since the slopes belong to the converted values. slopes[k -
    // 1] covers nodes k - 1 to k, and the last entry stays 0 as padding.
    for (std::int64_t k = 1; k < size; ++k) {
        const double dx = out.times[k] - out.times[k - 1];
        out.slopes[k - 1] = (out.values[k] - out.values[k - 1]) / dx;
    }
    return true;
}

// Reads the last flow as the latest payment, so `flows` must not be empty.
bool curve_reaches(const CurveNodes& curve, const std::vector<Flow>& flows, Serial settlement) {
    const Serial last_payment = flows.back().payment;
    // The curve's end matters just while the last payment is still to come.
    return settlement >= curve.reference && !(last_payment > settlement && last_payment > curve.max_date);
}

bool curve_prices(const std::vector<Flow>& flows, const Book& book, std::int64_t i, Serial settlement,
                  const CurveNodes& curve, bool spreaded, double spread, const YieldQuote& quote, BondAnswer& out) {
    if (!tradable(flows, settlement) || !curve_reaches(curve, flows, settlement) || !std::isfinite(spread))
        return false;
    // Kept per thread so that the vectors' storage is reused from bond to bond.
    thread_local Payments p;
    if (!payments(flows, curve, settlement, p)) return false;
    double value = 0.0;
    const bool priced =
        spreaded ? curve_npv(
                       p, [&](double t, double& d) { return spreaded_discount(curve, t, spread, quote, d); }, value)
                 : curve_npv(
                       p, [&](double t, double& d) { return curve.discount(t, d); }, value);
    if (!priced) return false;
    // From the bond's own face to 100: a value of 1,050,000 on a face of 1,000,000 is 105.
    const double dirty = value * 100.0 / face_of(flows);
    if (!accrued_amount(flows, book, i, settlement, out.accrued)) return false;
    out.clean = dirty - out.accrued;
    // Rebuilt from the clean price, so it may differ from `dirty` in the last bit.
    out.dirty = out.clean + out.accrued;
    return true;
}

bool z_spread(const std::vector<Flow>& flows, const Book& book, std::int64_t i, Serial settlement,
              const CurveNodes& curve, double clean, const YieldQuote& quote, double accuracy, int max_iterations,
              double& out) {
    if (!tradable(flows, settlement) || !curve_reaches(curve, flows, settlement) || !std::isfinite(clean)) return false;
    double accrued = 0.0;
    if (!accrued_amount(flows, book, i, settlement, accrued)) return false;
    // The npv the spread must give, as BondFunctions::zSpread scales it.
    double target = clean + accrued;
    // The reverse of the scaling in curve_prices: 98 clean plus 2 accrued on a face of 1,000,000
    // gives a target of 1,000,000.
    target /= 100.0 / face_of(flows);
    thread_local Payments p;
    if (!payments(flows, curve, settlement, p)) return false;
    // The curve's own zero rates at the payments do not depend on the spread.
    thread_local std::vector<double> zeros;
    // One slot more than the payments; the last holds the zero rate at settlement.
    zeros.resize(p.times.size() + 1);
    // At time zero `z` is not written and may hold an earlier bond's rate; `discount` below
    // returns 1 there without reading it.
    auto zero_at = [&](double t, double& z) {
        double base = 0.0;
        return t == 0.0 || (curve.discount(t, base) && implied_rate(1.0 / base, quote, t, z));
    };
    for (size_t k = 0; k < p.times.size(); ++k)
        if (!zero_at(p.times[k], zeros[k])) return false;
    if (!zero_at(p.settlement_time, zeros.back())) return false;
    auto discount = [&](double t, double zero, double spread) {
        if (t == 0.0) return 1.0;
        double continuous = 0.0;
        // The objective can return nothing but a number, so a trial spread with no continuous rate
        // leaves by exception and ends the solve.
        if (!continuous_rate(zero + spread, quote, t, continuous)) throw Unanswered{};
        return std::exp(-continuous * t);
    };
    // The same sum and division as curve_npv, subtracted from the target; with positive payments
    // it rises as the spread grows and is zero at the answer.
    auto objective = [&](double spread) {
        double total = 0.0;
        for (size_t k = 0; k < p.amounts.size(); ++k) total += p.amounts[k] * discount(p.times[k], zeros[k], spread);
        return target - total / discount(p.settlement_time, zeros.back(), spread);
    };
    try {
        QuantLib::Brent solver;
        solver.setMaxEvaluations(static_cast<QuantLib::Size>(max_iterations));
        // Starts from a spread of 0 and looks for a bracket in steps that begin at 0.01.
        out = solver.solve(objective, accuracy, 0.0, 0.01);
    } catch (...) {  // no bracket, or a step QuantLib refuses: the bond answers
        return false;
    }
    return std::isfinite(out);
}

}  // namespace corvane::bonds_kernel

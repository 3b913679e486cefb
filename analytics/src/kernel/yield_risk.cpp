// CashFlows::duration, convexity and basisPointValue at one interest rate,
// term by term in QuantLib's order of operations: the times are the running
// sums of the stepwise times, each flow discounted over its whole time.
#include "yield_risk.h"

#include <cmath>

#include "discounting.h"

namespace corvane::bonds_kernel {
namespace {

// CashFlows' sums over the flows after settlement, each in QuantLib's order
// of operations: the price P at the running time, its time-weighted sum
// (Simple duration), its first and second derivatives by the rate, and the
// stepwise-discounted npv (which QuantLib computes on its own pass), in one
// pass over the flows.
struct Sums {
    double price = 0.0;
    double weighted_time = 0.0;
    double first = 0.0;
    double second = 0.0;
    double npv = 0.0;
};

// The compounding of one term: Simple and Continuous as they are, the mixed
// ones Simple up to one period and Compounded after it.
int term_compounding(const YieldQuote& quote, double t) {
    const double n = quote.frequency;
    switch (quote.compounding) {
        case qv::SimpleThenCompounded:
            return t <= 1.0 / n ? qv::Simple : qv::Compounded;
        case qv::CompoundedThenSimple:
            return t <= 1.0 / n ? qv::Compounded : qv::Simple;
        default:
            return quote.compounding;
    }
}

bool sums(const std::vector<Flow>& flows, Serial settlement, double r, const YieldQuote& quote, bool with_npv,
          Sums& out) {
    const double n = quote.frequency;  // QuantLib's Natural N, as a double in every product
    double p = 0.0, w = 0.0, d1 = 0.0, d2 = 0.0, t = 0.0, npv = 0.0, discount = 1.0;
    Serial last_date = settlement;
    bool ok = true;
    for (const Flow& flow : flows) {
        if (flow.payment <= settlement) continue;
        const double c = flow.amount;
        const double step = stepwise_time(flow, quote.day_counter, last_date, ok);
        t += step;
        // InterestRate refuses a negative time: the running one, and the step of the npv.
        if (!(t >= 0.0) || (with_npv && !(step >= 0.0))) return false;
        const double b = 1.0 / compound_factor(r, quote, t);
        p += c * b;
        w += t * c * b;
        switch (term_compounding(quote, t)) {
            case qv::Simple:
                d1 -= c * b * b * t;
                d2 += c * 2.0 * b * b * b * t * t;
                break;
            case qv::Compounded:
                d1 -= c * t * b / (1 + r / n);
                d2 += c * b * t * (n * t + 1) / (n * (1 + r / n) * (1 + r / n));
                break;
            default:
                d1 -= c * b * t;
                d2 += c * b * t * t;
        }
        if (with_npv) {
            discount *= 1.0 / compound_factor(r, quote, step);
            npv += c * discount;
        }
        last_date = flow.payment;
    }
    out = {p, w, d1, d2, npv};
    return ok;
}

}  // namespace

bool yield_risk(const std::vector<Flow>& flows, const Book& book, std::int64_t i, Serial settlement, double yield,
                const YieldQuote& quote, RiskMeasure measure, double& out) {
    if (!tradable(flows, settlement) || !std::isfinite(yield) || !quote_is_valid(yield, quote)) return false;
    if (measure == RiskMeasure::macaulay_duration && quote.compounding != qv::Compounded) return false;
    Sums s;
    if (!sums(flows, settlement, yield, quote, measure == RiskMeasure::basis_point_value, s)) return false;
    // Each measure is 0 without a price to divide by.
    const double modified = s.price == 0.0 ? 0.0 : -s.first / s.price;
    const double convexity = s.price == 0.0 ? 0.0 : s.second / s.price;
    switch (measure) {
        case RiskMeasure::simple_duration:
            out = s.price == 0.0 ? 0.0 : s.weighted_time / s.price;
            return true;
        case RiskMeasure::macaulay_duration:
            out = (1.0 + yield / quote.frequency) * modified;
            return true;
        case RiskMeasure::modified_duration:
            out = modified;
            return true;
        case RiskMeasure::convexity:
            out = convexity;
            return true;
        case RiskMeasure::basis_point_value: {
            double delta = -modified * s.npv;
            double gamma = (convexity / 100.0) * s.npv;
            const double shift = 0.0001;
            delta *= shift;
            gamma *= shift * shift;
            // QuantLib's value is for the face amount; the question is per 100 of it.
            out = (delta + 0.5 * gamma) * 100.0 / face_of(flows);
            return true;
        }
    }
    return false;
}

}  // namespace corvane::bonds_kernel

// CashFlows::duration, convexity and basisPointValue at one interest rate,
// term by term in QuantLib's order of operations: the times are the running
// sums of the stepwise times, each flow discounted over its whole time.
#include "yield_risk.h"

#include <cmath>

#include "discounting.h"

namespace corvane::bonds_kernel {
namespace {

struct Sums {
    double price = 0.0;       // P
    double derivative = 0.0;  // dP/dy (Simple: the time-weighted sum), or d2P/dy2
};

// Which sum a term adds to: the time-weighted price, the first or the second
// derivative by the rate.
enum class Sum { weighted_time, first, second };

// The compounding of one term: Simple and Continuous as they are, the mixed
// ones Simple up to one period and Compounded after it.
int term_compounding(const YieldQuote& quote, double t) {
    const double n = quote.frequency;
    switch (quote.compounding) {
        case qv::SimpleThenCompounded: return t <= 1.0 / n ? qv::Simple : qv::Compounded;
        case qv::CompoundedThenSimple: return t <= 1.0 / n ? qv::Compounded : qv::Simple;
        default: return quote.compounding;
    }
}

bool sums(const std::vector<Flow>& flows, Serial settlement, double r, const YieldQuote& quote, Sum sum,
          Sums& out) {
    const double n = quote.frequency;  // QuantLib's Natural N, as a double in every product
    double p = 0.0, d = 0.0, t = 0.0;
    Serial last_date = settlement;
    bool ok = true;
    for (const Flow& flow : flows) {
        if (flow.payment <= settlement) continue;
        const double c = flow.amount;
        t += stepwise_time(flow, quote.day_counter, last_date, ok);
        if (!(t >= 0.0)) return false;  // InterestRate refuses a negative time
        const double b = 1.0 / compound_factor(r, quote, t);
        p += c * b;
        const int comp = term_compounding(quote, t);
        if (sum == Sum::weighted_time) {
            d += t * c * b;
        } else if (sum == Sum::first) {
            if (comp == qv::Simple)
                d -= c * b * b * t;
            else if (comp == qv::Compounded)
                d -= c * t * b / (1 + r / n);
            else
                d -= c * b * t;
        } else {
            if (comp == qv::Simple)
                d += c * 2.0 * b * b * b * t * t;
            else if (comp == qv::Compounded)
                d += c * b * t * (n * t + 1) / (n * (1 + r / n) * (1 + r / n));
            else
                d += c * b * t * t;
        }
        last_date = flow.payment;
    }
    out = {p, d};
    return ok;
}

bool modified_duration(const std::vector<Flow>& flows, Serial settlement, double r, const YieldQuote& quote,
                       double& out) {
    Sums s;
    if (!sums(flows, settlement, r, quote, Sum::first, s)) return false;
    out = s.price == 0.0 ? 0.0 : -s.derivative / s.price;
    return true;
}

bool convexity(const std::vector<Flow>& flows, Serial settlement, double r, const YieldQuote& quote, double& out) {
    Sums s;
    if (!sums(flows, settlement, r, quote, Sum::second, s)) return false;
    out = s.price == 0.0 ? 0.0 : s.derivative / s.price;
    return true;
}

}  // namespace

bool yield_risk(const std::vector<Flow>& flows, const Book& book, std::int64_t i, Serial settlement, double yield,
                const YieldQuote& quote, RiskMeasure measure, double& out) {
    if (!tradable(flows, settlement) || !std::isfinite(yield) || !quote_is_valid(yield, quote)) return false;
    switch (measure) {
        case RiskMeasure::simple_duration: {
            Sums s;
            if (!sums(flows, settlement, yield, quote, Sum::weighted_time, s)) return false;
            out = s.price == 0.0 ? 0.0 : s.derivative / s.price;
            return true;
        }
        case RiskMeasure::macaulay_duration: {
            double modified = 0.0;
            if (quote.compounding != qv::Compounded || !modified_duration(flows, settlement, yield, quote, modified))
                return false;
            out = (1.0 + yield / quote.frequency) * modified;
            return true;
        }
        case RiskMeasure::modified_duration: return modified_duration(flows, settlement, yield, quote, out);
        case RiskMeasure::convexity: return convexity(flows, settlement, yield, quote, out);
        case RiskMeasure::basis_point_value: {
            double value = 0.0, modified = 0.0, convex = 0.0;
            if (!npv(flows, settlement, yield, quote, value, nullptr) ||
                !modified_duration(flows, settlement, yield, quote, modified) ||
                !convexity(flows, settlement, yield, quote, convex))
                return false;
            double delta = -modified * value;
            double gamma = (convex / 100.0) * value;
            const double shift = 0.0001;
            delta *= shift;
            gamma *= shift * shift;
            // QuantLib's value is for the face amount; the question is per 100 of it.
            out = (delta + 0.5 * gamma) * 100.0 / book.face[i];
            return true;
        }
    }
    return false;
}

}  // namespace corvane::bonds_kernel

// The pieces of QuantLib's discounting at one interest rate that the price
// and the risk questions share.
#pragma once

#include <cmath>
#include <vector>

#include "book.h"
#include "pricing.h"

namespace corvane::bonds_kernel {

// InterestRate::compoundFactor(t) for `rate` quoted as `quote`.
inline double compound_factor(double rate, const YieldQuote& quote, double t) {
    const double f = quote.frequency;
    switch (quote.compounding) {
        case qv::Simple:
            return 1.0 + rate * t;
        case qv::Compounded:
            return std::pow(1.0 + rate / f, f * t);
        case qv::Continuous:
            return std::exp(rate * t);
        case qv::SimpleThenCompounded:
            return t <= 1.0 / f ? 1.0 + rate * t : std::pow(1.0 + rate / f, f * t);
        case qv::CompoundedThenSimple:
            return t <= 1.0 / f ? std::pow(1.0 + rate / f, f * t) : 1.0 + rate * t;
    }
    return NAN;
}

// compound_factor at one rate for many times, with what depends on the rate
// alone worked out once: the same operations on the same numbers.
struct CompoundFactor {
    int compounding;
    double rate, frequency, base, one_period;
    CompoundFactor(double r, const YieldQuote& quote)
        : compounding(quote.compounding),
          rate(r),
          frequency(quote.frequency),
          base(1.0 + r / quote.frequency),
          one_period(1.0 / quote.frequency) {}
    // The factor when the compounding is known to be qv::Compounded.
    double compounded(double t) const { return std::pow(base, frequency * t); }
    double operator()(double t) const {
        switch (compounding) {
            case qv::Simple:
                return 1.0 + rate * t;
            case qv::Compounded:
                return std::pow(base, frequency * t);
            case qv::Continuous:
                return std::exp(rate * t);
            case qv::SimpleThenCompounded:
                return t <= one_period ? 1.0 + rate * t : std::pow(base, frequency * t);
            case qv::CompoundedThenSimple:
                return t <= one_period ? std::pow(base, frequency * t) : 1.0 + rate * t;
        }
        return NAN;
    }
};

// The time from the last discounted date to the flow's payment, as
// CashFlows' stepwise discounting measures it.
double stepwise_time(const Flow& flow, int dc, Serial last_date, bool& ok);

// CashFlows::npv of the flows after `settlement` at `rate`, and its
// derivative by the rate when `slope` is given. False on a negative time.
bool npv(const std::vector<Flow>& flows, Serial settlement, double rate, const YieldQuote& quote, double& out,
         double* slope);

// Whether QuantLib takes the yield as a rate (not its Null<Rate>()).
bool quote_is_valid(double yield, const YieldQuote& quote);

}  // namespace corvane::bonds_kernel

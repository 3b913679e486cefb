// Prices, accrued amounts and yields of one bond from its cash flows, as
// QuantLib's CashFlows and BondFunctions compute them.
#pragma once

#include <vector>

#include "book.h"

namespace corvane::bonds_kernel {

// How a yield is quoted, as QuantLib's InterestRate holds it.
struct YieldQuote {
    int day_counter = qv::Actual365Fixed;
    int compounding = qv::Compounded;
    double frequency = 1.0;  // events per year, as a double
};

// What the kernel answers for one bond at one settlement date.
struct BondAnswer {
    double dirty = 0.0;
    double accrued = 0.0;
    double clean = 0.0;
};

// Whether the bond still has its notional at `settlement`: before the
// redemption's date (Bond::notional is zero from then on, and QuantLib
// refuses to price or to find a yield: "non tradable at ...").
inline bool tradable(const std::vector<Flow>& flows, Serial settlement) { return settlement < flows.back().payment; }

// Accrued amount per 100 of face at `settlement`, as Bond::accruedAmount
// gives it; false where the kernel cannot answer.
bool accrued_amount(const std::vector<Flow>& flows, const Book& book, std::int64_t i, Serial settlement, double& out);

// Dirty, accrued and clean prices per 100 of face at `yield`; false where
// QuantLib would fail (not tradable at settlement, a negative time) or the
// kernel cannot answer.
bool prices(const std::vector<Flow>& flows, const Book& book, std::int64_t i, Serial settlement, double yield,
            const YieldQuote& quote, BondAnswer& out);

// The yield at which the clean price is `clean`, found as BondFunctions::yield
// finds it (the same solver, evaluations and numbers); false where QuantLib
// refuses the price or its solver gives up within `max_iterations`
// evaluations, or where the kernel cannot follow it.
bool yield_from_clean(const std::vector<Flow>& flows, const Book& book, std::int64_t i, Serial settlement, double clean,
                      const YieldQuote& quote, double accuracy, int max_iterations, double& out);

// The yield at which the flows after settlement (their amounts, stepwise
// times and running times) are worth `target`, as BondFunctions::yield finds
// it; false where QuantLib refuses the flows or its solver gives up.
bool irr(const std::vector<double>& amounts, const std::vector<double>& steps, const std::vector<double>& times,
         double target, const YieldQuote& quote, double accuracy, int max_iterations, double& out);

}  // namespace corvane::bonds_kernel

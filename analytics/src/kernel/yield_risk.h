// Durations, convexities and basis-point values of one bond at one yield,
// as QuantLib's CashFlows computes them for BondFunctions.
#pragma once

#include <vector>

#include "book.h"
#include "pricing.h"

namespace corvane::bonds_kernel {

// What is asked: Duration::Simple, Macaulay and Modified keep QuantLib's
// numbers (0, 1, 2).
enum class RiskMeasure : int {
    simple_duration = 0,
    macaulay_duration = 1,
    modified_duration = 2,
    convexity = 3,
    basis_point_value = 4
};

// The measure for the bond's flows after `settlement` at `yield`; the
// basis-point value per 100 of face. False where QuantLib would fail (not
// tradable, a negative time, a Macaulay duration of a rate not Compounded)
// or the kernel cannot answer.
bool yield_risk(const std::vector<Flow>& flows, const Book& book, std::int64_t i, Serial settlement, double yield,
                const YieldQuote& quote, RiskMeasure measure, double& out);

}  // namespace corvane::bonds_kernel

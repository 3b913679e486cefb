// Clean prices, accrued amounts and yields of one bond in one pass over its
// schedule: the payment dates, the coupons' day fractions and the stepwise
// discounting together, each date's calendar form looked up once, and only
// the periods after settlement worked out. Every answer and status is the
// one bond_flows and pricing.h give (their slow twin).
#pragma once

#include <cstdint>

#include "pricing.h"

namespace corvane::bonds_kernel {

// The status (row_answers.h) and accrued amount per 100 of face at a
// settlement date inside QuantLib's dates.
std::uint8_t one_pass_accrued(const Book& book, std::int64_t i, Serial settlement, double& out);

// The status and the dirty, accrued and clean prices at `yield`.
std::uint8_t one_pass_prices(const Book& book, std::int64_t i, Serial settlement, double yield, const YieldQuote& quote,
                             BondAnswer& out);

// The status and the yield from the clean price.
std::uint8_t one_pass_yield(const Book& book, std::int64_t i, Serial settlement, double clean, const YieldQuote& quote,
                            double accuracy, int max_iterations, double& out);

}  // namespace corvane::bonds_kernel

// The adjusted date of every day of QuantLib's date range under one
// business-day convention on one calendar's business-day table, so that a
// schedule's adjustments are single lookups. Header-only, no QuantLib: each
// entry is business_days::adjust of its day, -1 where that steps outside
// QuantLib's dates.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/dates/business_days.h"

namespace corvane::adjusted_days {

namespace bd = corvane::business_days;
namespace qv = corvane::quantlib_values;
using bd::Serial;

// The conventions, Following (0) to Nearest (6), as QuantLib numbers them.
inline constexpr int convention_count = 7;

struct AdjustedDays {
    std::vector<Serial> adjusted;  // one per day from min_serial to max_serial

    // `d` adjusted; `d` within QuantLib's range.
    Serial operator()(Serial d) const noexcept { return adjusted[static_cast<size_t>(d - qv::min_serial)]; }
};

// The table of `convention` on `days`. May throw std::bad_alloc.
inline AdjustedDays make_adjusted_days(const bd::BusinessDays& days, int convention) {
    AdjustedDays made;
    made.adjusted.resize(static_cast<size_t>(qv::max_serial - qv::min_serial + 1));
    for (std::int64_t s = qv::min_serial; s <= qv::max_serial; ++s)
        made.adjusted[static_cast<size_t>(s - qv::min_serial)] = bd::adjust(days, static_cast<Serial>(s), convention);
    return made;
}

}  // namespace corvane::adjusted_days

// The adjusted date of every day of QuantLib's date range under one
// business-day convention on one calendar's business-day table, so that a
// schedule's adjustments are single lookups. Header-only, no QuantLib: each
// entry is business_days::adjust of its day, kept as the days it moves (a
// byte, so that the table stays in a core's cache); a day that moves
// further, or that adjusts outside QuantLib's dates, is adjusted again by
// business_days::adjust when asked for.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "corvane/dates/business_days.h"

namespace corvane::adjusted_days {

namespace bd = corvane::business_days;
namespace qv = corvane::quantlib_values;
using bd::Serial;

// The conventions, Following (0) to Nearest (6), as QuantLib numbers them.
inline constexpr int convention_count = 7;

struct AdjustedDays {
    static constexpr std::int8_t elsewhere = std::numeric_limits<std::int8_t>::min();
    const bd::BusinessDays* days = nullptr;
    int convention = qv::Following;
    std::vector<std::int8_t> moves;  // one per day from min_serial to max_serial, or `elsewhere`

    // `d` adjusted; `d` within QuantLib's range.
    Serial operator()(Serial d) const noexcept {
        const std::int8_t move = moves[static_cast<size_t>(d - qv::min_serial)];
        return move != elsewhere ? d + move : bd::adjust(*days, d, convention);
    }
};

// The table of `convention` on `days`, which must outlive it. May throw
// std::bad_alloc.
inline AdjustedDays make_adjusted_days(const bd::BusinessDays& days, int convention) {
    AdjustedDays made;
    made.days = &days;
    made.convention = convention;
    made.moves.resize(static_cast<size_t>(qv::max_serial - qv::min_serial + 1));
    for (std::int64_t s = qv::min_serial; s <= qv::max_serial; ++s) {
        const Serial adjusted = bd::adjust(days, static_cast<Serial>(s), convention);
        const std::int64_t move = adjusted - s;
        made.moves[static_cast<size_t>(s - qv::min_serial)] =
            adjusted >= 0 && move > AdjustedDays::elsewhere && move <= std::numeric_limits<std::int8_t>::max()
                ? static_cast<std::int8_t>(move)
                : AdjustedDays::elsewhere;
    }
    return made;
}

}  // namespace corvane::adjusted_days

// The adjusted date of the days of QuantLib's date range under one
// business-day convention on one calendar's business-day table, so that a
// schedule's adjustments are single lookups. Header-only, no QuantLib: each
// entry is business_days::adjust of its day, kept as the days it moves (a
// byte, so that the table stays in a core's cache). Like the business-day
// table it is filled only where a caller needs it, by the interpreter
// lock's holder; a day not filled, one whose adjustment reads a day the
// business-day table did not know when it was filled, one that moves
// further, or one that adjusts outside QuantLib's dates is adjusted again
// by business_days::adjust when asked for (which answers -1 on a day the
// business-day table does not know: the caller then asks QuantLib).
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

#include "corvane/dates/business_days.h"

namespace corvane::adjusted_days {

namespace bd = corvane::business_days;
namespace qv = corvane::quantlib_values;
using bd::Serial;

// The conventions, Following (0) to Nearest (6), as QuantLib numbers them.
inline constexpr int convention_count = 7;

class AdjustedDays {
public:
    static constexpr std::int8_t elsewhere = std::numeric_limits<std::int8_t>::min();

    // The table of `convention` on `days`, which must outlive it, with no
    // day filled. May throw std::bad_alloc.
    AdjustedDays(const bd::BusinessDays& days, int convention)
        : days_(&days), convention_(convention), moves_(new std::atomic<std::int8_t>[bd::BusinessDays::days]) {
        for (std::int64_t i = 0; i < bd::BusinessDays::days; ++i) moves_[i].store(elsewhere, std::memory_order_relaxed);
    }

    // `d` adjusted; `d` within QuantLib's range. Any thread may call it
    // while the table is filled: it reads each day's move either not yet
    // filled or as it stays.
    Serial operator()(Serial d) const noexcept {
        const std::int8_t move = moves_[d - qv::min_serial].load(std::memory_order_relaxed);
        return move != elsewhere ? d + move : bd::adjust(*days_, d, convention_);
    }

    // Fills the days from `first` to `last` (within QuantLib's range) whose
    // adjustment the business-day table knows now. With the interpreter
    // lock held, after the business-day table was filled there.
    void fill(Serial first, Serial last) noexcept {
        for (std::int64_t s = first; s <= last; ++s) {
            std::atomic<std::int8_t>& entry = moves_[s - qv::min_serial];
            if (entry.load(std::memory_order_relaxed) != elsewhere) continue;
            const Serial adjusted = bd::adjust(*days_, static_cast<Serial>(s), convention_);
            const std::int64_t move = adjusted - s;
            if (adjusted >= 0 && move > elsewhere && move <= std::numeric_limits<std::int8_t>::max())
                entry.store(static_cast<std::int8_t>(move), std::memory_order_relaxed);
        }
    }

    int convention() const noexcept { return convention_; }

private:
    const bd::BusinessDays* days_;
    int convention_;
    std::unique_ptr<std::atomic<std::int8_t>[]> moves_;  // one per day from min_serial to max_serial
};

}  // namespace corvane::adjusted_days

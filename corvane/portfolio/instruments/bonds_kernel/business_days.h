// Business days of the calendars known by name, as a table of every day of
// QuantLib's date range, and the adjustment of a date by a business-day
// convention on that table.
#pragma once

#include <cstdint>
#include <vector>

#include "day_counts.h"

namespace corvane::bonds_kernel {

// Whether each serial number from min_serial to max_serial is a business day.
struct BusinessDays {
    std::vector<std::uint8_t> open;
    bool is_business(Serial d) const noexcept { return open[static_cast<size_t>(d - qv::min_serial)] != 0; }
};

// The table of calendar `kind`, built from QuantLib's calendar on first use
// and kept for the process. Call with the interpreter lock held, never from
// a worker thread: it runs QuantLib. May throw std::bad_alloc.
const BusinessDays& business_days(qv::CalendarKind kind);

// `date` adjusted by `convention` as QuantLib's Calendar::adjust does it; -1
// where QuantLib would step outside its dates.
inline Serial adjust(const BusinessDays& days, Serial date, int convention) noexcept {
    auto holiday = [&](Serial d) { return !days.is_business(d); };
    auto inside = [](Serial d) { return d >= qv::min_serial && d <= qv::max_serial; };
    if (!inside(date)) return -1;
    switch (convention) {
        case qv::Unadjusted: return date;
        case qv::Following:
        case qv::ModifiedFollowing:
        case qv::HalfMonthModifiedFollowing: {
            Serial d1 = date;
            while (holiday(d1)) {
                if (++d1 > qv::max_serial) return -1;
            }
            if (convention != qv::Following && d1 != date) {
                const qv::CivilDate from = civil_of(date), to = civil_of(d1);
                if (to.month != from.month) return adjust(days, date, qv::Preceding);
                if (convention == qv::HalfMonthModifiedFollowing && from.day <= 15 && to.day > 15)
                    return adjust(days, date, qv::Preceding);
            }
            return d1;
        }
        case qv::Preceding:
        case qv::ModifiedPreceding: {
            Serial d1 = date;
            while (holiday(d1)) {
                if (--d1 < qv::min_serial) return -1;
            }
            if (convention == qv::ModifiedPreceding && d1 != date && civil_of(d1).month != civil_of(date).month)
                return adjust(days, date, qv::Following);
            return d1;
        }
        case qv::Nearest: {
            Serial d1 = date, d2 = date;
            while (holiday(d1) && holiday(d2)) {
                if (++d1 > qv::max_serial || --d2 < qv::min_serial) return -1;
            }
            return holiday(d1) ? d2 : d1;
        }
    }
    return -1;
}

}  // namespace corvane::bonds_kernel

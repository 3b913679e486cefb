// Dates as serial numbers without QuantLib objects: calendar dates by table,
// month arithmetic, and the business days of a calendar as a table of every
// day of QuantLib's date range, with the adjustment of a date by a
// business-day convention on that table. Header-only, no QuantLib: the
// tables are filled from QuantLib by quantlib_calendars.h.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/dates/quantlib_values.h"

namespace corvane::business_days {

namespace qv = corvane::quantlib_values;
using Serial = std::int32_t;

// ---- calendar dates of serial numbers, by table ----------------------------

// Serials of 1 January of the years 1900 to 2201, and the month of each day
// of the year (ordinary and leap years): the kernel's date questions are
// table lookups instead of divisions.
struct CivilTables {
    static constexpr int first_year = 1900, last_year = 2201;
    std::int32_t year_start[last_year - first_year + 1] = {};
    std::uint8_t month_of_day[2][366] = {};
    std::int16_t month_start[2][13] = {};
    constexpr CivilTables() {
        for (int y = first_year; y <= last_year; ++y)
            year_start[y - first_year] = static_cast<std::int32_t>(qv::serial_from_civil(y, 1, 1));
        for (int leap = 0; leap < 2; ++leap) {
            int day = 0;
            for (int m = 1; m <= 12; ++m) {
                month_start[leap][m - 1] = static_cast<std::int16_t>(day);
                for (int k = 0; k < qv::month_length(m, leap != 0); ++k)
                    month_of_day[leap][day++] = static_cast<std::uint8_t>(m);
            }
            month_start[leap][12] = static_cast<std::int16_t>(day);
        }
    }
};
inline constexpr CivilTables civil_tables{};

// The year of a serial within QuantLib's range.
inline int year_of(std::int32_t serial) noexcept {
    // 1 January 1900 is serial 2; a year is at least 365 days.
    int y = CivilTables::first_year + (serial - 2) / 366;
    while (y < CivilTables::last_year && civil_tables.year_start[y + 1 - CivilTables::first_year] <= serial) ++y;
    return y;
}

inline qv::CivilDate civil_of(std::int32_t serial) noexcept {
    const int y = year_of(serial);
    const int leap = qv::is_leap(y) ? 1 : 0;
    const int day = serial - civil_tables.year_start[y - CivilTables::first_year];
    const int m = civil_tables.month_of_day[leap][day];
    return {y, m, day - civil_tables.month_start[leap][m - 1] + 1};
}

inline std::int32_t year_start(int year) noexcept { return civil_tables.year_start[year - CivilTables::first_year]; }

// The date `months` months after `date` (before, when negative), on the same
// day of the month or the month's last day; -1 outside QuantLib's dates.
inline Serial add_months(Serial date, int months) noexcept {
    const qv::CivilDate c = civil_of(date);
    int m = c.month + months % 12;
    int y = c.year + months / 12;
    if (m > 12) {
        m -= 12;
        ++y;
    }
    if (m < 1) {
        m += 12;
        --y;
    }
    if (y < 1901 || y > 2199) return -1;
    const int length = qv::month_length(m, qv::is_leap(y));
    return static_cast<Serial>(qv::serial_from_civil(y, m, c.day > length ? length : c.day));
}

// Whether each serial number from min_serial to max_serial is a business day.
struct BusinessDays {
    std::vector<std::uint8_t> open;
    bool is_business(Serial d) const noexcept { return open[static_cast<size_t>(d - qv::min_serial)] != 0; }
};

// `date` adjusted by `convention` as QuantLib's Calendar::adjust does it; -1
// where QuantLib would step outside its dates.
inline Serial adjust(const BusinessDays& days, Serial date, int convention) noexcept {
    auto holiday = [&](Serial d) { return !days.is_business(d); };
    auto inside = [](Serial d) { return d >= qv::min_serial && d <= qv::max_serial; };
    if (!inside(date)) return -1;
    switch (convention) {
        case qv::Unadjusted:
            return date;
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

}  // namespace corvane::business_days

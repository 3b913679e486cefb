// Year fractions of the day counters known by name, and month arithmetic,
// computed on serial numbers exactly as QuantLib computes them.
#pragma once

#include <cstdint>

#include "corvane/quantlib_values.h"

namespace corvane::bonds_kernel {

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
                for (int k = 0; k < qv::month_length(m, leap != 0); ++k) month_of_day[leap][day++] = static_cast<std::uint8_t>(m);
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

// Days between two dates as QuantLib's daysBetween gives them.
inline double days_between(Serial d1, Serial d2) noexcept { return static_cast<double>(d2 - d1); }

// 30/360 (Bond Basis): the day count of QuantLib's ISMA rule.
inline std::int64_t thirty360_bond_basis_days(Serial d1, Serial d2) noexcept {
    const qv::CivilDate a = civil_of(d1), b = civil_of(d2);
    int dd1 = a.day, dd2 = b.day;
    if (dd1 == 31) dd1 = 30;
    if (dd2 == 31 && dd1 == 30) dd2 = 30;
    return 360 * static_cast<std::int64_t>(b.year - a.year) + 30 * static_cast<std::int64_t>(b.month - a.month) +
           (dd2 - dd1);
}

// Actual/Actual (ISDA): whole years between, and the days of the first and
// last years over their lengths. QuantLib builds 1 January of the year after
// d1, which it cannot do for a d1 in its last year: `ok` turns false there.
inline double actual_actual_isda(Serial d1, Serial d2, bool& ok) noexcept {
    if (d1 == d2) return 0.0;
    if (d1 > d2) return -actual_actual_isda(d2, d1, ok);
    const int y1 = year_of(d1), y2 = year_of(d2);
    if (y1 + 1 > 2199) {
        ok = false;
        return 0.0;
    }
    const double dib1 = qv::is_leap(y1) ? 366.0 : 365.0;
    const double dib2 = qv::is_leap(y2) ? 366.0 : 365.0;
    double sum = y2 - y1 - 1;
    sum += days_between(d1, year_start(y1 + 1)) / dib1;
    sum += days_between(year_start(y2), d2) / dib2;
    return sum;
}

// The year fraction between d1 and d2 on day counter `kind` (none of these
// reads a reference period). `ok` turns false where QuantLib would fail.
inline double year_fraction(int kind, Serial d1, Serial d2, bool& ok) noexcept {
    switch (kind) {
        case qv::Actual360: return days_between(d1, d2) / 360.0;
        case qv::Actual365Fixed: return days_between(d1, d2) / 365.0;
        case qv::Thirty360BondBasis: return static_cast<double>(thirty360_bond_basis_days(d1, d2)) / 360.0;
        case qv::ActualActualISDA: return actual_actual_isda(d1, d2, ok);
    }
    ok = false;
    return 0.0;
}

// The date `months` months after `date` (before, when negative), on the same
// day of the month or the month's last day; -1 outside QuantLib's dates.
inline Serial add_months(Serial date, int months) noexcept {
    const qv::CivilDate c = civil_of(date);
    int m = c.month + months % 12;
    int y = c.year + months / 12;
    if (m > 12) { m -= 12; ++y; }
    if (m < 1) { m += 12; --y; }
    if (y < 1901 || y > 2199) return -1;
    const int length = qv::month_length(m, qv::is_leap(y));
    return static_cast<Serial>(qv::serial_from_civil(y, m, c.day > length ? length : c.day));
}

}  // namespace corvane::bonds_kernel

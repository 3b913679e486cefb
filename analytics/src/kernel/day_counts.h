// Year fractions of the day counters known by name, computed on serial
// numbers exactly as QuantLib computes them.
#pragma once

#include <cstdint>

#include "corvane/dates/business_days.h"

namespace corvane::bonds_kernel {

namespace qv = corvane::quantlib_values;
using corvane::business_days::add_months;
using corvane::business_days::adjust;
using corvane::business_days::BusinessDays;
using corvane::business_days::civil_of;
using corvane::business_days::Serial;
using corvane::business_days::year_of;
using corvane::business_days::year_start;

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
        case qv::Actual360:
            return days_between(d1, d2) / 360.0;
        case qv::Actual365Fixed:
            return days_between(d1, d2) / 365.0;
        case qv::Thirty360BondBasis:
            return static_cast<double>(thirty360_bond_basis_days(d1, d2)) / 360.0;
        case qv::ActualActualISDA:
            return actual_actual_isda(d1, d2, ok);
    }
    ok = false;
    return 0.0;
}

}  // namespace corvane::bonds_kernel

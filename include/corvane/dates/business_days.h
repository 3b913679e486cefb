// Dates as serial numbers without QuantLib objects: calendar dates by table,
// month arithmetic, and the business days of a calendar as a table over
// QuantLib's date range of which only the days a caller needs are known,
// with the adjustment of a date by a business-day convention on that table.
// Header-only, no QuantLib: the tables are filled from QuantLib by
// quantlib_calendars.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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

// What a business-day table knows of a day.
enum DayState : std::uint8_t { unknown_day = 0, holiday = 1, business_day = 2 };

// The business days of a calendar, a day of QuantLib's range to a byte,
// each unknown until the table is filled there. Only the interpreter lock's
// holder fills days (quantlib_calendars.h), and only unknown ones, each with
// its final state; any thread may read meanwhile, and sees a day either
// unknown or as it stays. A reader that meets an unknown day asks QuantLib
// instead: the table may be short, never wrong.
struct BusinessDays {
    static constexpr std::int64_t days = qv::max_serial - qv::min_serial + 1;
    BusinessDays() : state_(new std::atomic<std::uint8_t>[days]()) {}

    // The state of day `d`, within QuantLib's range.
    DayState state(Serial d) const noexcept {
        return static_cast<DayState>(state_[d - qv::min_serial].load(std::memory_order_relaxed));
    }
    // Sets an unknown day `d` once; with the interpreter lock held.
    void set(Serial d, bool business) noexcept {
        state_[d - qv::min_serial].store(business ? business_day : holiday, std::memory_order_relaxed);
    }

private:
    std::unique_ptr<std::atomic<std::uint8_t>[]> state_;
};

// The days a table must know for a set of date spans, in blocks of
// `block_days` from QuantLib's first date: each span [from, to] is widened
// by `margin` days for the adjustments that step off its ends (a walk
// beyond is still answered right, by QuantLib). Spans may overlap and come
// in any order; building the set touches no table.
class NeededDays {
public:
    static constexpr int block_shift = 8;
    static constexpr std::int64_t block_days = std::int64_t{1} << block_shift;
    static constexpr std::int64_t blocks = (BusinessDays::days + block_days - 1) / block_days;
    static constexpr std::int64_t margin = 31;

    // Adds the days from `from` to `to`; a span that is empty or outside
    // QuantLib's range adds nothing but what it holds of the range.
    void add(std::int64_t from, std::int64_t to) {
        if (from > to || to < qv::min_serial - margin || from > qv::max_serial + margin) return;
        if (marks_.empty()) marks_.assign(static_cast<size_t>(blocks) + 1, 0);
        ++marks_[static_cast<size_t>(block_of(from - margin))];
        --marks_[static_cast<size_t>(block_of(to + margin)) + 1];
    }
    bool empty() const noexcept { return marks_.empty(); }
    // Adds the spans `other` holds.
    void merge(const NeededDays& other) {
        if (other.marks_.empty()) return;
        if (marks_.empty()) marks_.assign(static_cast<size_t>(blocks) + 1, 0);
        for (size_t b = 0; b < marks_.size(); ++b) marks_[b] += other.marks_[b];
    }

    // Calls `f(first, last)` for each run of needed days, in date order.
    template <class F>
    void each_run(F&& f) const {
        if (marks_.empty()) return;
        std::int64_t open = 0, start = -1;
        for (std::int64_t b = 0; b <= blocks; ++b) {
            const std::int64_t was = open;
            open += b < blocks ? marks_[static_cast<size_t>(b)] : 0;
            if (open > 0 && was == 0) start = b;
            if ((open == 0 || b == blocks) && was > 0) f(first_of(start), last_of(b - 1));
        }
    }

private:
    static std::int64_t block_of(std::int64_t serial) noexcept {
        const std::int64_t s = serial < qv::min_serial   ? qv::min_serial
                               : serial > qv::max_serial ? qv::max_serial
                                                         : serial;
        return (s - qv::min_serial) >> block_shift;
    }
    static Serial first_of(std::int64_t block) noexcept {
        return static_cast<Serial>(qv::min_serial + block * block_days);
    }
    static Serial last_of(std::int64_t block) noexcept {
        const std::int64_t last = qv::min_serial + (block + 1) * block_days - 1;
        return static_cast<Serial>(last < qv::max_serial ? last : qv::max_serial);
    }
    std::vector<std::int32_t> marks_;  // +1 where a span's blocks begin, -1 after they end
};

namespace detail {

// The first business day from `d` on in steps of `step` (+1 or -1); -1 on
// leaving QuantLib's range or meeting a day the table does not know.
inline Serial next_business_day(const BusinessDays& days, Serial d, int step) noexcept {
    for (;;) {
        const DayState s = days.state(d);
        if (s == business_day) return d;
        if (s == unknown_day) return -1;
        d += step;
        if (d < qv::min_serial || d > qv::max_serial) return -1;
    }
}

}  // namespace detail

// `date` adjusted by `convention` as QuantLib's Calendar::adjust does it; -1
// where QuantLib would step outside its dates, or the table does not know
// a day the adjustment reads (the caller then asks QuantLib).
inline Serial adjust(const BusinessDays& days, Serial date, int convention) noexcept {
    auto inside = [](Serial d) { return d >= qv::min_serial && d <= qv::max_serial; };
    if (!inside(date)) return -1;
    switch (convention) {
        case qv::Unadjusted:
            return date;
        case qv::Following:
        case qv::ModifiedFollowing:
        case qv::HalfMonthModifiedFollowing: {
            const Serial d1 = detail::next_business_day(days, date, +1);
            if (d1 < 0) return -1;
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
            const Serial d1 = detail::next_business_day(days, date, -1);
            if (d1 < 0) return -1;
            if (convention == qv::ModifiedPreceding && d1 != date && civil_of(d1).month != civil_of(date).month)
                return adjust(days, date, qv::Following);
            return d1;
        }
        case qv::Nearest: {
            // QuantLib steps both ways while both days are holidays.
            Serial d1 = date, d2 = date;
            for (;;) {
                const DayState s1 = days.state(d1);
                if (s1 == unknown_day) return -1;
                if (s1 == business_day) return d1;
                const DayState s2 = days.state(d2);
                if (s2 == unknown_day) return -1;
                if (s2 == business_day) return d2;
                if (++d1 > qv::max_serial || --d2 < qv::min_serial) return -1;
            }
        }
    }
    return -1;
}

}  // namespace corvane::business_days

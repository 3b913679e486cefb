// The dates of a rule-based schedule (Backward, Forward and Zero rules, no
// first or next-to-last date), made on a business-day table the way
// QuantLib's Schedule constructor makes them: the rolls step in whole months
// counted as year * 12 + month, and the adjustments are lookups in tables of
// adjusted dates where the caller gives them. Header-only, no QuantLib: a
// row it cannot make with certainty (a date leaving QuantLib's range, a
// degenerate schedule) is reported so that the caller asks QuantLib.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "corvane/dates/adjusted_days.h"
#include "corvane/dates/business_days.h"

namespace corvane::schedule_rules {

namespace ad = corvane::adjusted_days;
namespace bd = corvane::business_days;
namespace qv = corvane::quantlib_values;
using bd::Serial;

// DateGeneration::Rule values this generator makes.
enum Rule : int { Backward = 0, Forward = 1, Zero = 2 };

constexpr bool covers(int rule) { return rule == Backward || rule == Forward || rule == Zero; }

inline bool inside(Serial d) { return d >= qv::min_serial && d <= qv::max_serial; }

struct Generation {
    const bd::BusinessDays* calendar = nullptr;
    // The calendar's tables of adjusted dates by convention, where made:
    // a convention without one is adjusted on the business-day table.
    const ad::AdjustedDays* adjusted[ad::convention_count] = {};
    int convention = qv::Following;
    int termination_convention = qv::Following;
    int rule = Backward;
    bool end_of_month = false;  // as given; applies only to tenors in months

    // `d` adjusted by `by` as QuantLib's Calendar::adjust does it; -1 where
    // QuantLib would step outside its dates.
    Serial adjust(Serial d, int by) const noexcept {
        if (!inside(d)) return -1;
        if (by >= 0 && by < ad::convention_count && adjusted[by]) return (*adjusted[by])(d);
        return bd::adjust(*calendar, d, by);
    }
};

// A schedule's dates and the regularity of its periods: every period but
// the first and the last of a rolled schedule is regular.
struct Generated {
    std::vector<Serial> dates;
    bool first_regular = true, last_regular = true;
};

namespace detail {

inline bool is_end_of_month(Serial d) {
    const qv::CivilDate c = bd::civil_of(d);
    return c.day == qv::month_length(c.month, qv::is_leap(c.year));
}

inline Serial end_of_month(Serial d) {
    const qv::CivilDate c = bd::civil_of(d);
    return static_cast<Serial>(qv::serial_from_civil(c.year, c.month, qv::month_length(c.month, qv::is_leap(c.year))));
}

// Calendar::isEndOfMonth: the next day, adjusted Following, is in another month.
inline bool calendar_is_end_of_month(const Generation& g, Serial d, bool& ok) {
    if (d + 1 > qv::max_serial) {
        ok = false;
        return false;
    }
    const Serial next = g.adjust(d + 1, qv::Following);
    if (next < 0) {
        ok = false;
        return false;
    }
    return bd::civil_of(d).month != bd::civil_of(next).month;
}

// Calendar::endOfMonth: the month's last day, adjusted Preceding.
inline Serial calendar_end_of_month(const Generation& g, Serial d) { return g.adjust(end_of_month(d), qv::Preceding); }

// The date a rule rolls from, as a count of months (year * 12 + month - 1)
// and a day of the month, read once for all its rolls.
struct MonthSeed {
    int month_index = 0;
    int day = 1;
    bool last_day = false;  // the month's last day
};

inline MonthSeed month_seed(Serial d) {
    const qv::CivilDate c = bd::civil_of(d);
    return {c.year * 12 + c.month - 1, c.day, c.day == qv::month_length(c.month, qv::is_leap(c.year))};
}

// The serial of the first day and the length of every month of the years
// 1900 to 2201, by month count (year * 12 + month - 1).
struct MonthTables {
    static constexpr int first_index = 1900 * 12, last_index = 2201 * 12 + 11;
    std::int32_t first_day[last_index - first_index + 1] = {};
    std::uint8_t length[last_index - first_index + 1] = {};
    constexpr MonthTables() {
        for (int i = first_index; i <= last_index; ++i) {
            const int y = i / 12, m = i % 12 + 1;
            first_day[i - first_index] = static_cast<std::int32_t>(qv::serial_from_civil(y, m, 1));
            length[i - first_index] = static_cast<std::uint8_t>(qv::month_length(m, qv::is_leap(y)));
        }
    }
};
inline constexpr MonthTables month_tables{};

// NullCalendar's advance of the seed by `months` (QuantLib's Date + Period
// in months): the same day of the target month or its last day, and from a
// month's last day to the target month's last day under the end-of-month
// rule; -1 outside QuantLib's years.
inline Serial advance(const MonthSeed& seed, int months, bool end_of_month_rule) {
    const int index = seed.month_index + months;
    if (index < 1901 * 12 || index > 2199 * 12 + 11) return -1;
    const int at = index - MonthTables::first_index;
    const int length = month_tables.length[at];
    const int day = end_of_month_rule && seed.last_day ? length : std::min(seed.day, length);
    return month_tables.first_day[at] + day - 1;
}

// The Backward or Forward rule's dates, from `from` (termination for
// Backward, effective for Forward) towards `to` every tenor, the irregular
// period at `to`'s end; in date order, with the regularity of the end
// periods. `adjusted`: the dates as QuantLib adjusts them without the
// end-of-month rule (each by the convention, the last by the termination
// convention), otherwise as rolled. False where the caller must ask
// QuantLib.
inline bool roll_dates(const Generation& g, Serial from, Serial to, int tenor_months, bool adjusted, Generated& out) {
    const bool backward = g.rule == Backward;
    const int step = backward ? -tenor_months : tenor_months;
    const int closing_convention = backward ? g.convention : g.termination_convention;
    // Generated dates are bounded: a schedule of more periods than days is not one.
    const int limit = static_cast<int>(backward ? from - to : to - from) + 2;
    std::vector<Serial>& dates = out.dates;
    const MonthSeed seed = month_seed(from);
    // A rolled date is within QuantLib's years: its table is read directly.
    const ad::AdjustedDays* table =
        g.convention >= 0 && g.convention < ad::convention_count ? g.adjusted[g.convention] : nullptr;
    auto adjust_rolled = [&](Serial d) { return table ? (*table)(d) : g.adjust(d, g.convention); };
    // The last date kept, as rolled and adjusted (a row that cannot be
    // adjusted is QuantLib's).
    Serial last_rolled = from, last = g.adjust(from, g.convention);
    if (last < 0) return false;
    dates.push_back(adjusted ? last : from);
    for (int periods = 1;; ++periods) {
        if (periods > limit) return false;
        const Serial temp = advance(seed, periods * step, g.end_of_month);
        if (temp < 0) return false;
        if (backward ? temp < to : temp > to) break;
        const Serial a = adjust_rolled(temp);
        if (a < 0) return false;
        if (last != a) {
            dates.push_back(adjusted ? a : temp);
            last = a;
            last_rolled = temp;
        }
    }
    const Serial closing = g.adjust(last_rolled, closing_convention), end = g.adjust(to, closing_convention);
    if (closing < 0 || end < 0) return false;
    const bool stub = closing != end;
    if (stub) dates.push_back(adjusted ? end : to);
    if (adjusted) {
        // The last date in date order takes the termination convention.
        if (backward) {
            dates.front() = g.adjust(from, g.termination_convention);
        } else if (!stub) {
            dates.back() = closing;
        }
    }
    const bool single = dates.size() == 2;
    out.first_regular = !(stub && (backward || single));
    out.last_regular = !(stub && (!backward || single));
    if (backward) std::reverse(dates.begin(), dates.end());
    return true;
}

// The rolled dates adjusted as QuantLib adjusts them under the end-of-month
// rule when `seed` (the date the rule rolled from) is a month's last
// business day: every one to the month's last business day.
inline void adjust_to_month_ends(const Generation& g, std::vector<Serial>& dates) {
    const size_t n = dates.size();
    for (size_t i = 1; i + 1 < n; ++i)
        dates[i] = g.convention == qv::Unadjusted ? end_of_month(dates[i]) : calendar_end_of_month(g, dates[i]);
    Serial d1 = dates.front(), d2 = dates.back();
    if (g.termination_convention != qv::Unadjusted) {
        d1 = calendar_end_of_month(g, dates.front());
        d2 = calendar_end_of_month(g, dates.back());
    } else if (g.rule == Backward) {
        d2 = end_of_month(dates.back());
    } else {
        d1 = end_of_month(dates.front());
    }
    if (d1 != d2) {
        dates.front() = d1;
        dates.back() = d2;
    }
}

// QuantLib's final checks: a next-to-last date on or after the last, or a
// second date on or before the first, is merged into it; the period that
// takes it over is regular when the dates were equal.
inline void merge_crowded_ends(Generated& out) {
    std::vector<Serial>& dates = out.dates;
    if (dates.size() >= 2 && dates[dates.size() - 2] >= dates.back()) {
        const bool regular = dates[dates.size() - 2] == dates.back();
        // With two periods, the one left is both the first and the last.
        if (dates.size() >= 3) out.last_regular = regular;
        if (dates.size() == 3) out.first_regular = regular;
        dates[dates.size() - 2] = dates.back();
        dates.pop_back();
    }
    if (dates.size() >= 2 && dates[1] <= dates.front()) {
        const bool regular = dates[1] == dates.front();
        if (dates.size() >= 3) out.first_regular = regular;
        if (dates.size() == 3) out.last_regular = regular;
        dates[1] = dates.front();
        dates.erase(dates.begin());
    }
}

}  // namespace detail

// The dates of the schedule from `effective` to `termination` every
// `tenor_months`; false where the caller must ask QuantLib (which then gives
// its own answer or its own error).
inline bool generate(const Generation& g, Serial effective, Serial termination, int tenor_months, Generated& out) {
    using namespace detail;
    out.dates.clear();
    out.first_regular = out.last_regular = true;
    if (!g.calendar || !covers(g.rule) || tenor_months <= 0 || !inside(effective) || !inside(termination) ||
        effective >= termination)
        return false;
    if (g.rule == Zero) {
        const Serial last =
            g.termination_convention != qv::Unadjusted ? g.adjust(termination, g.termination_convention) : termination;
        out.dates = {g.adjust(effective, g.convention), last};
    } else {
        const bool backward = g.rule == Backward;
        const Serial seed = backward ? termination : effective;  // the date the rule rolls from
        bool ok = true;
        const bool month_ends = g.end_of_month && calendar_is_end_of_month(g, seed, ok);
        if (!ok || !roll_dates(g, seed, backward ? effective : termination, tenor_months, !month_ends, out))
            return false;
        if (month_ends) adjust_to_month_ends(g, out.dates);
    }
    for (Serial d : out.dates)
        if (d < 0 || !inside(d)) return false;
    merge_crowded_ends(out);
    return out.dates.size() > 1;
}

}  // namespace corvane::schedule_rules

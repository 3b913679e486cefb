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

struct Generated {
    std::vector<Serial> dates;
    std::vector<bool> regular;  // one per period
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

// NullCalendar's advance of the seed by `months` (QuantLib's Date + Period
// in months): the same day of the target month or its last day, and from a
// month's last day to the target month's last day under the end-of-month
// rule; -1 outside QuantLib's years.
inline Serial advance(const MonthSeed& seed, int months, bool end_of_month_rule) {
    const int index = seed.month_index + months;  // positive: the seed is in QuantLib's years
    const int y = index / 12, m = index % 12 + 1;
    if (y < 1901 || y > 2199) return -1;
    const int leap = qv::is_leap(y) ? 1 : 0;
    const int length = qv::month_length(m, leap != 0);
    const int day = end_of_month_rule && seed.last_day ? length : std::min(seed.day, length);
    return static_cast<Serial>(bd::year_start(y) + bd::civil_tables.month_start[leap][m - 1] + day - 1);
}

// The Backward or Forward rule's dates, from `from` (termination for
// Backward, effective for Forward) towards `to` every tenor, the irregular
// period at `to`'s end; in date order, with each period's regularity. False
// where the caller must ask QuantLib.
inline bool roll_dates(const Generation& g, Serial from, Serial to, int tenor_months,
                       Generated& out) {
    const bool backward = g.rule == Backward;
    const int step = backward ? -tenor_months : tenor_months;
    const int closing_convention = backward ? g.convention : g.termination_convention;
    // Generated dates are bounded: a schedule of more periods than days is not one.
    const int limit = static_cast<int>(backward ? from - to : to - from) + 2;
    std::vector<Serial>& dates = out.dates;
    std::vector<bool>& regular = out.regular;
    const MonthSeed seed = month_seed(from);
    dates.push_back(from);
    // The last date kept, adjusted (a row that cannot be is QuantLib's).
    Serial last = g.adjust(from, g.convention);
    if (last < 0) return false;
    for (int periods = 1;; ++periods) {
        if (periods > limit) return false;
        const Serial temp = advance(seed, periods * step, g.end_of_month);
        if (temp < 0) return false;
        if (backward ? temp < to : temp > to) break;
        const Serial adjusted = g.adjust(temp, g.convention);
        if (adjusted < 0) return false;
        if (last != adjusted) {
            dates.push_back(temp);
            regular.push_back(true);
            last = adjusted;
        }
    }
    const Serial closing = g.adjust(dates.back(), closing_convention), end = g.adjust(to, closing_convention);
    if (closing < 0 || end < 0) return false;
    if (closing != end) {
        dates.push_back(to);
        regular.push_back(false);
    }
    if (backward) {
        std::reverse(dates.begin(), dates.end());
        std::reverse(regular.begin(), regular.end());
    }
    return true;
}

// The dates adjusted as QuantLib adjusts them: every one to the month's last
// business day under the end-of-month rule when `seed` (the date the rule
// rolled from) is one, otherwise each by its convention. False where a date
// leaves the business-day table.
inline bool adjust_dates(const Generation& g, Serial seed, std::vector<Serial>& dates) {
    bool ok = true;
    auto adjust = [&](Serial d, int convention) {
        const Serial a = g.adjust(d, convention);
        if (a < 0) ok = false;
        return a;
    };
    const size_t n = dates.size();
    if (g.rule != Zero && g.end_of_month && calendar_is_end_of_month(g, seed, ok)) {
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
    } else {
        dates[0] = adjust(dates[0], g.convention);
        for (size_t i = 1; i + 1 < n; ++i) dates[i] = adjust(dates[i], g.convention);
        if (g.termination_convention != qv::Unadjusted) dates.back() = adjust(dates.back(), g.termination_convention);
    }
    return ok;
}

// QuantLib's final checks: a next-to-last date on or after the last, or a
// second date on or before the first, is merged into it.
inline void merge_crowded_ends(Generated& out) {
    std::vector<Serial>& dates = out.dates;
    std::vector<bool>& regular = out.regular;
    if (dates.size() >= 2 && dates[dates.size() - 2] >= dates.back()) {
        if (regular.size() >= 2) regular[regular.size() - 2] = dates[dates.size() - 2] == dates.back();
        dates[dates.size() - 2] = dates.back();
        dates.pop_back();
        regular.pop_back();
    }
    if (dates.size() >= 2 && dates[1] <= dates.front()) {
        if (regular.size() >= 2) regular[1] = dates[1] == dates.front();
        dates[1] = dates.front();
        dates.erase(dates.begin());
        regular.erase(regular.begin());
    }
}

}  // namespace detail

// The dates of the schedule from `effective` to `termination` every
// `tenor_months`; false where the caller must ask QuantLib (which then gives
// its own answer or its own error).
inline bool generate(const Generation& g, Serial effective, Serial termination, int tenor_months, Generated& out) {
    using namespace detail;
    out.dates.clear();
    out.regular.clear();
    if (!g.calendar || !covers(g.rule) || tenor_months <= 0 || !inside(effective) || !inside(termination) ||
        effective >= termination)
        return false;
    Serial seed = 0;  // the date the rule rolls from
    if (g.rule == Zero) {
        out.dates = {effective, termination};
        out.regular = {true};
    } else {
        const bool backward = g.rule == Backward;
        seed = backward ? termination : effective;
        if (!roll_dates(g, seed, backward ? effective : termination, tenor_months, out)) return false;
    }
    if (!adjust_dates(g, seed, out.dates)) return false;
    for (Serial d : out.dates)
        if (d < 0 || !inside(d)) return false;
    merge_crowded_ends(out);
    return out.dates.size() > 1;
}

}  // namespace corvane::schedule_rules

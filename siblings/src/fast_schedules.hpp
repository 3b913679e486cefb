// Rule-based schedules made on a business-day table of the calendar (built
// once from QuantLib's calendar) instead of by QuantLib's date arithmetic,
// for Schedules.generate. The dates, regularity and rule facts are those
// QuantLib's Schedule constructor gives; a row the table generator does not
// cover (another rule, a calendar not known by name, a date at the edge of
// QuantLib's range) is made by QuantLib itself.
#pragma once

#include "date_stamps.hpp"
#include "quantlib_values.hpp"

#include "corvane/quantlib_calendars.h"
#include "corvane/schedule_rules.h"

#include <vector>

namespace corvane::siblings {

class FastSchedules {
public:
    // `rows`: how many schedules the call makes. A table costs about as
    // much as a thousand schedules, so small calls use QuantLib unless the
    // table is already there.
    FastSchedules(const GenerationRule& rule, Py_ssize_t rows) : rule_(rule) {
        namespace qv = corvane::quantlib_values;
        namespace sr = corvane::schedule_rules;
        const char* name = calendar_name(rule.calendar);
        const int kind = name ? qv::index_of(qv::calendar_names, name) : -1;
        // Zero with end-of-month reads an unset seed date in QuantLib.
        if (kind < 0 || !sr::covers(rule.rule) || (rule.rule == QuantLib::DateGeneration::Zero && rule.end_of_month))
            return;
        static bool built[qv::calendar_count] = {};
        if (rows < 1000 && !built[kind]) return;
        try {
            generation_.calendar = &qv::business_day_table(static_cast<qv::CalendarKind>(kind));
        } catch (...) {
            return;  // QuantLib makes every row
        }
        built[kind] = true;
        generation_.convention = rule.convention;
        generation_.termination_convention = rule.termination_convention;
        generation_.rule = rule.rule;
        generation_.end_of_month = rule.end_of_month;
    }

    QuantLib::Schedule generate(const QuantLib::Date& effective, const QuantLib::Date& termination, long months) {
        namespace sr = corvane::schedule_rules;
        if (generation_.calendar &&
            sr::generate(generation_, date_stamps()(effective), date_stamps()(termination), static_cast<int>(months),
                         made_)) {
            dates_.clear();
            const DateStamps& stamps = date_stamps();
            for (sr::Serial s : made_.dates) dates_.push_back(stamps.date(s));
            const QuantLib::Period tenor = rule_.rule == QuantLib::DateGeneration::Zero
                                               ? QuantLib::Period(0, QuantLib::Years)
                                               : QuantLib::Period(static_cast<QuantLib::Integer>(months), QuantLib::Months);
            return QuantLib::Schedule(dates_, rule_.calendar, rule_.convention, rule_.termination_convention, tenor,
                                      rule_.rule, rule_.end_of_month, made_.regular);
        }
        return rule_.generate(effective, termination, months);
    }

private:
    const GenerationRule& rule_;
    corvane::schedule_rules::Generation generation_;
    corvane::schedule_rules::Generated made_;
    std::vector<QuantLib::Date> dates_;
};

}  // namespace corvane::siblings

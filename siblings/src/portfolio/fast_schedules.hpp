// Rule-based schedules made on a business-day table of the calendar and its
// tables of adjusted dates (built once from QuantLib's calendar) instead of
// by QuantLib's date arithmetic, for Schedules.generate, and the QuantLib
// schedule of such a row made again from its dates when it is asked for.
// The dates, regularity and rule facts are those QuantLib's Schedule
// constructor gives; a row the table generator does not cover (another
// rule, a calendar not known by name, a date at the edge of QuantLib's
// range) is made by QuantLib itself.
#pragma once

#include "common/date_stamps.hpp"
#include "common/native_values.hpp"

#include "corvane/dates/adjusted_days.h"
#include "corvane/dates/quantlib_calendars.h"
#include "corvane/dates/schedule_rules.h"
#include "corvane/layout/schedule_columns.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace corvane::siblings {

namespace detail {

// The table of adjusted dates of calendar `kind` under `convention`, built
// on first use and kept for the process; nullptr until built when `build`
// is false. With the interpreter lock held. May throw std::bad_alloc.
inline const corvane::adjusted_days::AdjustedDays* adjusted_day_table(corvane::quantlib_values::CalendarKind kind,
                                                                      int convention, bool build) {
    namespace ad = corvane::adjusted_days;
    namespace qv = corvane::quantlib_values;
    static std::unique_ptr<ad::AdjustedDays> tables[qv::calendar_count][ad::convention_count];
    if (convention < 0 || convention >= ad::convention_count) return nullptr;
    std::unique_ptr<ad::AdjustedDays>& table = tables[kind][convention];
    if (!table && build)
        table = std::make_unique<ad::AdjustedDays>(ad::make_adjusted_days(qv::business_day_table(kind), convention));
    return table.get();
}

}  // namespace detail

// Everything of a generated row's QuantLib schedule but its dates and its
// tenor: the rule of the call that made it.
class RowRule {
public:
    explicit RowRule(const GenerationRule& rule) : rule_(rule) {}

    // The schedule of the dates `serials[0, count)` (count >= 2) that the
    // table generator made for a tenor of `months`, with the regularity its
    // `flags` give (schedule_columns.h): the same QuantLib schedule, fact
    // for fact, that the table generator's row stands for. Runs QuantLib.
    QuantLib::Schedule schedule(const std::int32_t* serials, std::int64_t count, std::uint8_t flags,
                                long months) const {
        namespace sc = corvane::schedule_columns;
        const DateStamps& stamps = date_stamps();
        std::vector<QuantLib::Date> dates;
        dates.reserve(static_cast<size_t>(count));
        for (std::int64_t k = 0; k < count; ++k) dates.push_back(stamps.date(serials[k]));
        // Only the first and last periods of a rolled schedule can be irregular.
        std::vector<bool> regular(static_cast<size_t>(count - 1), true);
        regular.front() = (flags & sc::first_regular) != 0;
        regular.back() = (flags & sc::last_regular) != 0;
        const QuantLib::Period tenor = rule_.rule == QuantLib::DateGeneration::Zero
                                           ? QuantLib::Period(0, QuantLib::Years)
                                           : QuantLib::Period(static_cast<QuantLib::Integer>(months), QuantLib::Months);
        return QuantLib::Schedule(dates, rule_.calendar, rule_.convention, rule_.termination_convention, tenor,
                                  rule_.rule, rule_.end_of_month, regular);
    }

    const GenerationRule& rule() const noexcept { return rule_; }

private:
    GenerationRule rule_;
};

class FastSchedules {
public:
    // `rows`: how many schedules the call makes. The tables cost about as
    // much as a thousand schedules, so small calls use QuantLib unless the
    // business-day table is already there. Runs QuantLib: call with the
    // interpreter lock held.
    FastSchedules(const GenerationRule& rule, Py_ssize_t rows) : rule_(rule) {
        namespace qv = corvane::quantlib_values;
        namespace sr = corvane::schedule_rules;
        const char* name = calendar_name(rule.calendar);
        kind_ = name ? qv::index_of(qv::calendar_names, name) : -1;
        // Zero with end-of-month reads an unset seed date in QuantLib.
        if (kind_ < 0 || !sr::covers(rule.rule) || (rule.rule == QuantLib::DateGeneration::Zero && rule.end_of_month))
            return;
        static bool built[qv::calendar_count] = {};
        const bool large = rows >= 1000;
        if (!large && !built[kind_]) return;
        const auto kind = static_cast<qv::CalendarKind>(kind_);
        try {
            generation_.calendar = &qv::business_day_table(kind);
            // The adjustments a row makes: by its conventions, and Following
            // and Preceding for the end-of-month rule.
            for (int convention : {static_cast<int>(rule.convention), static_cast<int>(rule.termination_convention),
                                   static_cast<int>(qv::Following), static_cast<int>(qv::Preceding)})
                if (convention >= 0 && convention < corvane::adjusted_days::convention_count)
                    generation_.adjusted[convention] = detail::adjusted_day_table(kind, convention, large);
            date_stamps();  // made here, before any other thread reads it
        } catch (...) {
            generation_.calendar = nullptr;
            return;  // QuantLib makes every row
        }
        built[kind_] = true;
        generation_.convention = rule.convention;
        generation_.termination_convention = rule.termination_convention;
        generation_.rule = rule.rule;
        generation_.end_of_month = rule.end_of_month;
    }

    // Whether rows are made on the table (the others are QuantLib's).
    bool on_table() const noexcept { return generation_.calendar != nullptr; }

    // The calendar's kind (quantlib_values.h), -1 for a calendar not known by name.
    int calendar_kind() const noexcept { return kind_; }

    // The dates of the schedule from serial `effective` to serial
    // `termination` on the table, into `made`; false when QuantLib must
    // make it. Touches no Python object and nothing another thread writes:
    // any thread may call it, each with a `made` of its own.
    bool make_on_table(corvane::schedule_rules::Serial effective, corvane::schedule_rules::Serial termination,
                       long months, corvane::schedule_rules::Generated& made) const {
        return generation_.calendar &&
               corvane::schedule_rules::generate(generation_, effective, termination, static_cast<int>(months), made);
    }

    // The row by QuantLib. With the interpreter lock held.
    QuantLib::Schedule generate(const QuantLib::Date& effective, const QuantLib::Date& termination, long months) const {
        return rule_.generate(effective, termination, months);
    }

    const GenerationRule& rule() const noexcept { return rule_; }

private:
    const GenerationRule& rule_;
    int kind_ = -1;
    corvane::schedule_rules::Generation generation_;
};

}  // namespace corvane::siblings

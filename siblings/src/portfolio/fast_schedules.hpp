// Rule-based schedules made on a business-day table of the calendar (filled
// from QuantLib's calendar for the days the rows span) instead of by
// QuantLib's date arithmetic, for Schedules.generate. The dates, regularity
// and rule facts are those QuantLib's Schedule constructor gives; a row the
// table generator does not cover (another rule, a calendar not known by
// name, a date at the edge of QuantLib's range or one the table does not
// know) is made by QuantLib itself.
#pragma once

#include "common/date_stamps.hpp"
#include "common/native_values.hpp"

#include "corvane/dates/quantlib_calendars.h"
#include "corvane/dates/schedule_rules.h"

#include <vector>

namespace corvane::siblings {

// A row's working space on the table: one per thread that makes rows.
struct TableScratch {
    corvane::schedule_rules::Generated made;
    std::vector<QuantLib::Date> dates;
};

// The days the rows from effective[i] to termination[i] (day counts since
// 1970-01-01, as Int64Column or any array of them) read on a table; rows
// outside QuantLib's range add nothing. Without the memory for the set,
// none: every row then goes to QuantLib.
template <class DayCounts>
corvane::business_days::NeededDays needed_days(const DayCounts& effective, const DayCounts& termination,
                                               Py_ssize_t rows) noexcept {
    namespace qv = corvane::quantlib_values;
    auto in_range = [](long long days) { return days >= qv::min_day_count && days <= qv::max_day_count; };
    try {
        corvane::business_days::NeededDays needed;
        for (Py_ssize_t i = 0; i < rows; ++i) {
            const long long from = effective[i], to = termination[i];
            if (in_range(from) && in_range(to)) needed.add(from + qv::epoch_serial, to + qv::epoch_serial);
        }
        return needed;
    } catch (...) {
        return {};
    }
}

class FastSchedules {
public:
    // `rows`: how many schedules the call makes; `needed`: the days they
    // span (needed_days). A row that QuantLib makes costs about as much as
    // filling `row_days` days of the table, so a call whose rows cost less
    // than the table's days still to fill uses QuantLib. Runs QuantLib:
    // call with the interpreter lock held.
    static constexpr std::int64_t row_days = 128;
    FastSchedules(const GenerationRule& rule, Py_ssize_t rows, const corvane::business_days::NeededDays& needed)
        : rule_(rule) {
        namespace qv = corvane::quantlib_values;
        namespace sr = corvane::schedule_rules;
        const char* name = calendar_name(rule.calendar);
        const int kind = name ? qv::index_of(qv::calendar_names, name) : -1;
        // Zero with end-of-month reads an unset seed date in QuantLib.
        if (kind < 0 || !sr::covers(rule.rule) || (rule.rule == QuantLib::DateGeneration::Zero && rule.end_of_month))
            return;
        try {
            if (qv::days_to_fill(static_cast<qv::CalendarKind>(kind), needed) > rows * row_days) return;
            generation_.calendar = &qv::business_day_table(static_cast<qv::CalendarKind>(kind), needed);
            date_stamps();  // made here, before any other thread reads it
        } catch (...) {
            generation_.calendar = nullptr;
            return;  // QuantLib makes every row
        }
        generation_.convention = rule.convention;
        generation_.termination_convention = rule.termination_convention;
        generation_.rule = rule.rule;
        generation_.end_of_month = rule.end_of_month;
    }

    // Whether rows are made on the table (the others are QuantLib's).
    bool on_table() const noexcept { return generation_.calendar != nullptr; }

    // The schedule from serial `effective` to serial `termination` on the
    // table, its dates made into `scratch`; false when QuantLib must make
    // it. Touches no Python object and nothing another thread writes: any
    // thread may call it, each with a scratch of its own.
    bool make_on_table(corvane::schedule_rules::Serial effective, corvane::schedule_rules::Serial termination,
                       long months, TableScratch& scratch) const {
        namespace sr = corvane::schedule_rules;
        if (!generation_.calendar ||
            !sr::generate(generation_, effective, termination, static_cast<int>(months), scratch.made))
            return false;
        scratch.dates.clear();
        const DateStamps& stamps = date_stamps();
        for (sr::Serial s : scratch.made.dates) scratch.dates.push_back(stamps.date(s));
        return true;
    }

    // The QuantLib schedule of the dates make_on_table made: the rule's
    // facts as QuantLib's Schedule constructor records them, on `calendar`,
    // the rule's calendar or a handle to it (calendar_handle.hpp). Any
    // thread, as make_on_table: QuantLib's date-list constructor copies the
    // dates and keeps a copy of the calendar, which adds to its atomic count.
    QuantLib::Schedule table_schedule(const TableScratch& scratch, long months,
                                      const QuantLib::Calendar& calendar) const {
        const QuantLib::Period tenor = rule_.rule == QuantLib::DateGeneration::Zero
                                           ? QuantLib::Period(0, QuantLib::Years)
                                           : QuantLib::Period(static_cast<QuantLib::Integer>(months), QuantLib::Months);
        return QuantLib::Schedule(scratch.dates, calendar, rule_.convention, rule_.termination_convention, tenor,
                                  rule_.rule, rule_.end_of_month, scratch.made.regular);
    }

    const QuantLib::Calendar& calendar() const noexcept { return rule_.calendar; }

    // On the table when it can, by QuantLib otherwise. With the interpreter
    // lock held.
    QuantLib::Schedule generate(const QuantLib::Date& effective, const QuantLib::Date& termination, long months) {
        if (on_table() && make_on_table(date_stamps()(effective), date_stamps()(termination), months, scratch_))
            return table_schedule(scratch_, months, rule_.calendar);
        return rule_.generate(effective, termination, months);
    }

private:
    const GenerationRule& rule_;
    corvane::schedule_rules::Generation generation_;
    TableScratch scratch_;
};

}  // namespace corvane::siblings

// Rule-based schedules made on a business-day table of the calendar and its
// tables of adjusted dates (both filled from QuantLib's calendar for the
// days the rows span) instead of by QuantLib's date arithmetic, for
// Schedules.generate, and the QuantLib schedule of such a row made again
// from its dates when it is asked for. The dates, regularity and rule facts
// are those QuantLib's Schedule constructor gives; a row the table
// generator does not cover (another rule, a calendar not known by name, a
// date at the edge of QuantLib's range or one the table does not know) is
// made by QuantLib itself.
#pragma once

#include "common/date_stamps.hpp"
#include "common/native_values.hpp"

#include "corvane/dates/adjusted_days.h"
#include "corvane/dates/quantlib_calendars.h"
#include "corvane/dates/schedule_rules.h"
#include "corvane/layout/schedule_columns.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvane::siblings {

namespace detail {

namespace ad = corvane::adjusted_days;
namespace bd = corvane::business_days;

// Calls `f(block)` for each block (bd::NeededDays) of the days of `needed`.
template <class F>
void each_block(const bd::NeededDays& needed, F&& f) {
    namespace qv = corvane::quantlib_values;
    needed.each_run([&](bd::Serial first, bd::Serial last) {
        for (std::int64_t block = (first - qv::min_serial) >> bd::NeededDays::block_shift,
                          end = ((last - qv::min_serial) >> bd::NeededDays::block_shift) + 1;
             block < end; ++block)
            f(block);
    });
}

// The table of adjusted dates of a calendar under a convention, made on
// first use and kept for the process, with which of its blocks are filled;
// only the interpreter lock's holder reads or writes `filled`.
struct AdjustedTable {
    std::unique_ptr<ad::AdjustedDays> moves;
    bool filled[bd::NeededDays::blocks] = {};
};

// The table of adjusted dates of calendar `kind` under `convention` on
// `days` (its business-day table, already filled for `needed`), with the
// days of `needed` filled where they were not; nullptr when more than
// `budget` days are still to fill (the rows then adjust on the business-day
// table). With the interpreter lock held, before the threads that read it
// start. May throw std::bad_alloc.
inline const ad::AdjustedDays* adjusted_day_table(corvane::quantlib_values::CalendarKind kind, int convention,
                                                  const bd::BusinessDays& days, const bd::NeededDays& needed,
                                                  std::int64_t budget) {
    namespace qv = corvane::quantlib_values;
    static std::unique_ptr<AdjustedTable> tables[qv::calendar_count][ad::convention_count];
    if (convention < 0 || convention >= ad::convention_count) return nullptr;
    std::unique_ptr<AdjustedTable>& table = tables[kind][convention];
    std::int64_t to_fill = 0;
    each_block(needed, [&](std::int64_t block) {
        if (!table || !table->filled[block]) to_fill += bd::NeededDays::block_days;
    });
    if (to_fill > budget) return table ? table->moves.get() : nullptr;
    if (!table) {
        auto made = std::make_unique<AdjustedTable>();
        made->moves = std::make_unique<ad::AdjustedDays>(days, convention);
        table = std::move(made);
    }
    each_block(needed, [&](std::int64_t block) {
        if (table->filled[block]) return;
        const std::int64_t from = qv::min_serial + block * bd::NeededDays::block_days;
        const std::int64_t to = std::min<std::int64_t>(from + bd::NeededDays::block_days - 1, qv::max_serial);
        table->moves->fill(static_cast<bd::Serial>(from), static_cast<bd::Serial>(to));
        table->filled[block] = true;
    });
    return table->moves.get();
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
    // filling `row_days` days of the business-day table, or `row_moves` of
    // a table of adjusted dates, so a call whose rows cost less than the
    // tables' days still to fill uses QuantLib (or adjusts on the
    // business-day table). Runs QuantLib: call with the interpreter lock
    // held.
    static constexpr std::int64_t row_days = 128, row_moves = 1024;
    FastSchedules(const GenerationRule& rule, Py_ssize_t rows, const corvane::business_days::NeededDays& needed)
        : rule_(rule) {
        namespace qv = corvane::quantlib_values;
        namespace sr = corvane::schedule_rules;
        const char* name = calendar_name(rule.calendar);
        kind_ = name ? qv::index_of(qv::calendar_names, name) : -1;
        // Zero with end-of-month reads an unset seed date in QuantLib.
        if (kind_ < 0 || !sr::covers(rule.rule) || (rule.rule == QuantLib::DateGeneration::Zero && rule.end_of_month))
            return;
        const auto kind = static_cast<qv::CalendarKind>(kind_);
        try {
            if (qv::days_to_fill(kind, needed) > rows * row_days) return;
            generation_.calendar = &qv::business_day_table(kind, needed);
            // The adjustments a row makes: by its conventions, and Following
            // and Preceding for the end-of-month rule.
            for (int convention : {static_cast<int>(rule.convention), static_cast<int>(rule.termination_convention),
                                   static_cast<int>(qv::Following), static_cast<int>(qv::Preceding)})
                if (convention >= 0 && convention < corvane::adjusted_days::convention_count &&
                    !generation_.adjusted[convention])
                    generation_.adjusted[convention] =
                        detail::adjusted_day_table(kind, convention, *generation_.calendar, needed, rows * row_moves);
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

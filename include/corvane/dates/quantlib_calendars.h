// The QuantLib calendar of each calendar known by name (see
// quantlib_values.h), for code that links QuantLib.
#pragma once

#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/calendars/target.hpp>
#include <ql/time/calendars/unitedkingdom.hpp>
#include <ql/time/calendars/unitedstates.hpp>
#include <ql/time/calendars/weekendsonly.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "corvane/dates/business_days.h"
#include "corvane/dates/quantlib_values.h"

namespace corvane::quantlib_values {

inline QuantLib::Calendar quantlib_calendar(CalendarKind kind) {
    switch (kind) {
        case NullCalendar:
            return QuantLib::NullCalendar();
        case Target:
            return QuantLib::TARGET();
        case UnitedStatesGovernmentBond:
            return QuantLib::UnitedStates(QuantLib::UnitedStates::GovernmentBond);
        case UnitedStatesSettlement:
            return QuantLib::UnitedStates(QuantLib::UnitedStates::Settlement);
        case UnitedKingdomExchange:
            return QuantLib::UnitedKingdom(QuantLib::UnitedKingdom::Exchange);
        case WeekendsOnly:
            return QuantLib::WeekendsOnly();
    }
    return QuantLib::Calendar();
}

namespace detail {

// QuantLib's weekday of a serial number (Sunday 1 to Saturday 7).
inline QuantLib::Weekday weekday_of(std::int64_t serial) {
    const auto w = static_cast<int>(serial % 7);
    return static_cast<QuantLib::Weekday>(w == 0 ? 7 : w);
}

// The table of each calendar, made on first use and kept for the process
// (one per shared object that uses it), with which of its blocks are
// filled; only the interpreter lock's holder reads or writes `filled`.
struct CalendarTable {
    business_days::BusinessDays days;
    bool filled[business_days::NeededDays::blocks] = {};
};

inline CalendarTable& calendar_table_of(CalendarKind kind) {
    static std::unique_ptr<CalendarTable> tables[calendar_count];
    std::unique_ptr<CalendarTable>& table = tables[kind];
    if (!table) table = std::make_unique<CalendarTable>();
    return *table;
}

}  // namespace detail

// The business-day table of calendar `kind`, with every day of `needed`
// known, filled from QuantLib's calendar where it was not yet: the days of
// earlier calls stay known, and threads that read the table meanwhile see
// each day unknown or known for good (business_days.h). Call with the
// interpreter lock held, never from a worker thread: it runs QuantLib; the
// workers a call starts afterwards read every day it asked for. May throw
// std::bad_alloc; a table left part-filled is still right where it knows.
inline const business_days::BusinessDays& business_day_table(CalendarKind kind,
                                                             const business_days::NeededDays& needed) {
    using business_days::NeededDays;
    detail::CalendarTable& table = detail::calendar_table_of(kind);
    if (needed.empty()) return table.days;
    const QuantLib::Calendar calendar = quantlib_calendar(kind);
    // A day of the calendar's weekend is a holiday unless it was removed
    // from the holidays: without removed holidays QuantLib is not asked.
    const bool weekends_closed = calendar.removedHolidays().empty();
    needed.each_run([&](business_days::Serial first, business_days::Serial last) {
        for (std::int64_t block = (first - min_serial) >> NeededDays::block_shift,
                          end = ((last - min_serial) >> NeededDays::block_shift) + 1;
             block < end; ++block) {
            if (table.filled[block]) continue;
            const std::int64_t from = min_serial + block * NeededDays::block_days;
            const std::int64_t to = std::min<std::int64_t>(from + NeededDays::block_days - 1, max_serial);
            for (std::int64_t s = from; s <= to; ++s) {
                const auto serial = static_cast<business_days::Serial>(s);
                if (table.days.state(serial) != business_days::unknown_day) continue;
                if (weekends_closed && calendar.isWeekend(detail::weekday_of(s)))
                    table.days.set(serial, false);
                else
                    table.days.set(serial,
                                   calendar.isBusinessDay(QuantLib::Date(static_cast<QuantLib::Date::serial_type>(s))));
            }
            table.filled[block] = true;
        }
    });
    return table.days;
}

// How many days of `needed` the table of calendar `kind` would still fill
// from QuantLib (an estimate of its cost). With the interpreter lock held.
inline std::int64_t days_to_fill(CalendarKind kind, const business_days::NeededDays& needed) {
    using business_days::NeededDays;
    const detail::CalendarTable& table = detail::calendar_table_of(kind);
    std::int64_t count = 0;
    needed.each_run([&](business_days::Serial first, business_days::Serial last) {
        for (std::int64_t block = (first - min_serial) >> NeededDays::block_shift,
                          end = ((last - min_serial) >> NeededDays::block_shift) + 1;
             block < end; ++block)
            if (!table.filled[block]) count += NeededDays::block_days;
    });
    return count;
}

// The table of calendar `kind` with every day of QuantLib's range known.
inline const business_days::BusinessDays& business_day_table(CalendarKind kind) {
    business_days::NeededDays all;
    all.add(min_serial, max_serial);
    return business_day_table(kind, all);
}

}  // namespace corvane::quantlib_values

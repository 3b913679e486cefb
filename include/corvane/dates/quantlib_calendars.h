// The QuantLib calendar of each calendar known by name (see
// quantlib_values.h), for code that links QuantLib.
#pragma once

#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/calendars/target.hpp>
#include <ql/time/calendars/unitedkingdom.hpp>
#include <ql/time/calendars/unitedstates.hpp>
#include <ql/time/calendars/weekendsonly.hpp>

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

// The business-day table of calendar `kind`, built from QuantLib's calendar on
// first use and kept for the process (one per shared object that uses it).
// Call with the interpreter lock held, never from a worker thread: it runs
// QuantLib. May throw std::bad_alloc.
inline const business_days::BusinessDays& business_day_table(CalendarKind kind) {
    static std::unique_ptr<business_days::BusinessDays> tables[calendar_count];
    std::unique_ptr<business_days::BusinessDays>& table = tables[kind];
    if (!table) {
        auto made = std::make_unique<business_days::BusinessDays>();
        made->open.resize(static_cast<size_t>(max_serial - min_serial + 1));
        const QuantLib::Calendar calendar = quantlib_calendar(kind);
        for (std::int64_t s = min_serial; s <= max_serial; ++s)
            made->open[static_cast<size_t>(s - min_serial)] =
                calendar.isBusinessDay(QuantLib::Date(static_cast<QuantLib::Date::serial_type>(s))) ? 1 : 0;
        table = std::move(made);
    }
    return *table;
}

}  // namespace corvane::quantlib_values

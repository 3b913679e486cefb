// The QuantLib calendar of each calendar known by name (see
// quantlib_values.h), for code that links QuantLib.
#pragma once

#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/calendars/target.hpp>
#include <ql/time/calendars/unitedkingdom.hpp>
#include <ql/time/calendars/unitedstates.hpp>
#include <ql/time/calendars/weekendsonly.hpp>

#include "corvane/quantlib_values.h"

namespace corvane::quantlib_values {

inline QuantLib::Calendar quantlib_calendar(CalendarKind kind) {
    switch (kind) {
        case NullCalendar: return QuantLib::NullCalendar();
        case Target: return QuantLib::TARGET();
        case UnitedStatesGovernmentBond: return QuantLib::UnitedStates(QuantLib::UnitedStates::GovernmentBond);
        case UnitedStatesSettlement: return QuantLib::UnitedStates(QuantLib::UnitedStates::Settlement);
        case UnitedKingdomExchange: return QuantLib::UnitedKingdom(QuantLib::UnitedKingdom::Exchange);
        case WeekendsOnly: return QuantLib::WeekendsOnly();
    }
    return QuantLib::Calendar();
}

}  // namespace corvane::quantlib_values

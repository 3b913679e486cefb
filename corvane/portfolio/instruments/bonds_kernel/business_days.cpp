// The business-day tables, each built once from QuantLib's calendar.
#include "business_days.h"

#include <memory>

#include <ql/time/date.hpp>

#include "corvane/quantlib_calendars.h"

namespace corvane::bonds_kernel {

const BusinessDays& business_days(qv::CalendarKind kind) {
    // Filled under the interpreter lock only, so no lock of its own.
    static std::unique_ptr<BusinessDays> tables[qv::calendar_count];
    std::unique_ptr<BusinessDays>& table = tables[kind];
    if (!table) {
        auto made = std::make_unique<BusinessDays>();
        made->open.resize(static_cast<size_t>(qv::max_serial - qv::min_serial + 1));
        const QuantLib::Calendar calendar = qv::quantlib_calendar(kind);
        for (std::int64_t s = qv::min_serial; s <= qv::max_serial; ++s)
            made->open[static_cast<size_t>(s - qv::min_serial)] =
                calendar.isBusinessDay(QuantLib::Date(static_cast<QuantLib::Date::serial_type>(s))) ? 1 : 0;
        table = std::move(made);
    }
    return *table;
}

}  // namespace corvane::bonds_kernel

// The layout of a book's schedules as flat columns, shared by the stand-ins'
// Schedules.date_columns (which writes them) and the bond kernel (which
// reads them): one row per schedule, its dates as serial numbers in one
// flat array from offsets[i] to offsets[i + 1].
#pragma once

#include <cstdint>

namespace corvane::schedule_columns {

// Bits of a row's flags.
enum Flag : std::uint8_t {
    has_regularity = 1,    // the schedule knows which of its periods are regular
    first_regular = 2,     // its first period is regular
    last_regular = 4,      // its last period is regular
    not_a_schedule = 128,  // the row holds no Schedule; it has no dates
};

// Columns, in the order of the tuple Schedules.date_columns returns, each a
// bytearray of native-endian values: offsets (int64, rows + 1), serials
// (int32), calendar (int8: a CalendarKind of quantlib_values.h, or -1 for a
// calendar not known by name), convention (int8), tenor_months (int32: the
// tenor in months, 0 without one or in other units), flags (uint8).
inline constexpr int column_count = 6;

}  // namespace corvane::schedule_columns

// Filling a book's date tables.
#include "date_tables.h"

#include <algorithm>

namespace corvane::bonds_kernel {

void make_date_tables(Serial low, Serial high, const BusinessDays* const* calendars, int convention, DateTables& out) {
    low = std::max<Serial>(low, qv::min_serial);
    high = std::min<Serial>(high, qv::max_serial);
    if (high < low) return;
    // A payment date lies at most a few days after its date; a settlement
    // date beyond the table is worked out as it comes.
    const Serial civil_high = std::min<Serial>(high + 64, qv::max_serial);
    out.first = low;
    out.civil.resize(static_cast<size_t>(civil_high - low + 1));
    for (Serial s = low; s <= civil_high; ++s) {
        const qv::CivilDate c = civil_of(s);
        out.civil[static_cast<size_t>(s - low)] = {
            static_cast<std::int16_t>(c.year), static_cast<std::uint8_t>(c.month), static_cast<std::uint8_t>(c.day)};
    }
    out.paid_count = high - low + 1;
    for (int k = 0; k < qv::calendar_count; ++k) {
        if (!calendars[k]) continue;
        auto& row = out.paid[k];
        row.resize(static_cast<size_t>(out.paid_count));
        for (Serial s = low; s <= high; ++s) row[static_cast<size_t>(s - low)] = adjust(*calendars[k], s, convention);
    }
}

}  // namespace corvane::bonds_kernel

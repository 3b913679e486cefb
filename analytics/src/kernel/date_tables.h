// The dates of one book as tables by serial, made when its Book is made: each
// date's calendar form, and its payment date on each calendar the book uses
// (the book's payment convention), so that the one-pass answers look them
// up instead of working them out for every period of every bond.
#pragma once

#include <cstdint>
#include <vector>

#include "day_counts.h"

namespace corvane::bonds_kernel {

struct DateTables {
    // A calendar form in four bytes: the tables stay small enough for the
    // processor's caches.
    struct Packed {
        std::int16_t year;
        std::uint8_t month;
        std::uint8_t day;
    };
    // Calendar forms of serials first .. first + civil.size() - 1.
    Serial first = 0;
    std::vector<Packed> civil;
    // Payment dates (-1 where QuantLib would step outside its dates) of
    // serials first .. first + paid_count - 1, one row per calendar kind;
    // empty rows for calendars the book does not use.
    std::int64_t paid_count = 0;
    std::vector<Serial> paid[qv::calendar_count];

    qv::CivilDate civil_form(Serial s) const noexcept {
        const std::uint64_t at = static_cast<std::uint64_t>(s - first);
        if (at >= civil.size()) return civil_of(s);
        const Packed c = civil[at];
        return {c.year, c.month, c.day};
    }
    Serial payment(const BusinessDays& days, int kind, int convention, Serial s) const noexcept {
        const std::uint64_t at = static_cast<std::uint64_t>(s - first);
        const auto& row = paid[kind];
        return at < row.size() ? row[at] : adjust(days, s, convention);
    }
};

// The tables of the dates from `low` to `high` (inside QuantLib's dates),
// the calendar forms reaching a little further for the payment dates.
void make_date_tables(Serial low, Serial high, const BusinessDays* const* calendars, int convention, DateTables& out);

}  // namespace corvane::bonds_kernel

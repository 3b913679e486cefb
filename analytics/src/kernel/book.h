// The whole book as plain arrays, read by the kernel without the interpreter
// lock, and the cash flows of one bond rebuilt from them as QuantLib's
// FixedRateBond builds its leg.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/dates/business_days.h"
#include "corvane/layout/schedule_columns.h"
#include "date_tables.h"
#include "day_counts.h"

namespace corvane::bonds_kernel {

// Per-schedule flags of the schedule columns.
using corvane::schedule_columns::first_regular;
using corvane::schedule_columns::has_regularity;
using corvane::schedule_columns::last_regular;
using corvane::schedule_columns::not_a_schedule;

// Borrowed pointers into arrays that the caller keeps alive for the whole
// call. Row i of every per-bond array is bond i. Another Python thread may
// write the caller's value arrays meanwhile: bond_flows reads each value of
// a bond once, and the bond's answers come from that reading.
struct Book {
    std::int64_t size = 0;
    // schedules: dates of bond i are serials[offsets[i]] .. serials[offsets[i+1]-1]
    const std::int64_t* offsets = nullptr;
    const std::int32_t* serials = nullptr;
    const std::int8_t* calendar = nullptr;       // CalendarKind, or -1
    const std::int8_t* convention = nullptr;     // the schedule's convention
    const std::int32_t* tenor_months = nullptr;  // 0 without a tenor in months
    const std::uint8_t* flags = nullptr;         // schedule_columns::Flag bits
    const double* face = nullptr;
    const double* redemption = nullptr;
    const double* coupons = nullptr;  // size * coupon_columns
    std::int64_t coupon_columns = 1;
    bool drop_nan_coupons = false;          // 2-D coupons: NaN entries are no rate
    const std::uint8_t* refused = nullptr;  // nonzero: a value the kernel does not take
    // Read at every question, as the bond reads them: settlement days out of
    // a Natural's range, and issue dates (days from 1970, NaT for none)
    // outside QuantLib's dates, leave the bond to itself. Null: not checked.
    const std::int64_t* settlement_days = nullptr;
    const std::int64_t* issue_days = nullptr;
    int payment_convention = qv::Following;
    int accrual_day_counter = qv::Actual365Fixed;
    const BusinessDays* calendars[qv::calendar_count] = {};
    const DateTables* tables = nullptr;  // the book's dates by table; null: none made
    // Per bond, whether it is not refused, its schedule passes
    // schedule_checks and its payment dates are QuantLib's and never go
    // back: what no value of the bond changes, made with the tables. Null:
    // not made.
    const std::uint8_t* schedule_ok = nullptr;
    bool one_pass = true;  // prices, accrued amounts and yields in one pass a bond
};

// What every answer of bond i reads of it, once, after the checks that decide
// whether the kernel builds what QuantLib builds.
struct BondTerms {
    const Serial* date = nullptr;  // the schedule's dates
    std::int64_t dates = 0;
    double face = 0.0;
    double redemption = 0.0;
    const double* rates = nullptr;  // coupon rates, NaN entries of 2-D coupons dropped
    std::int64_t rate_count = 0;
    const BusinessDays* days = nullptr;  // the schedule's calendar
    double stack_rates[64];
    std::vector<double> heap_rates;

    double rate(std::int64_t period) const { return rates[period < rate_count ? period : rate_count - 1]; }
};

// The checks of bond_flows that read the schedule and the book's terms
// alone, but the payment dates'.
bool schedule_checks(const Book& book, std::int64_t i);

// The checks of bond_flows but the payment dates', and the values read once;
// false where the kernel leaves the bond to QuantLib. `schedule_checked`:
// the schedule's checks, payment dates' included, are book.schedule_ok's.
bool read_terms(const Book& book, std::int64_t i, BondTerms& terms, bool schedule_checked);

struct Flow {
    Serial payment;
    Serial accrual_start;  // coupons only
    Serial accrual_end;
    bool coupon;
    double rate;  // coupons only
    double amount;
    double face;  // the bond's face amount, as read once for all its flows
};

// The face amount the flows were built with: every answer of a bond scales
// by this one reading, never by the book's array again, which another
// thread may write meanwhile.
inline double face_of(const std::vector<Flow>& flows) { return flows.back().face; }

// The cash flows of bond `i` (coupons, then the redemption), in payment
// order; false where the kernel cannot prove it builds what QuantLib builds
// (the caller then asks QuantLib). Coupons paid on or before `amounts_after`
// get no amount (NaN): a question at that settlement date never reads them.
bool bond_flows(const Book& book, std::int64_t i, std::vector<Flow>& flows, Serial amounts_after = INT32_MIN);

}  // namespace corvane::bonds_kernel

// The cash flows of one bond, as QuantLib's FixedRateLeg and
// Bond::addRedemptionsToCashflows make them.
#include "book.h"

#include <cmath>

namespace corvane::bonds_kernel {
namespace {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's runtime: reads of this thread between the two calls are
// not recorded.
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

// One reading of a value of the caller's arrays, which another Python thread
// may write meanwhile: the compiler may not read it again in place of the
// copy. That race is the writer's own, between its state and the next one,
// and every answer of the bond comes from this one reading; ThreadSanitizer
// is told to leave these reads, and only these, alone.
double read_once(const double& value) {
#if defined(__SANITIZE_THREAD__)
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    const double copy = *static_cast<const volatile double*>(&value);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    return copy;
#else
    return *static_cast<const volatile double*>(&value);
#endif
}

std::int64_t read_once(const std::int64_t& value) {
#if defined(__SANITIZE_THREAD__)
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    const std::int64_t copy = *static_cast<const volatile std::int64_t*>(&value);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    return copy;
#else
    return *static_cast<const volatile std::int64_t*>(&value);
#endif
}

// The values the bond checks when it is built, as they are now.
bool values_taken(const Book& book, std::int64_t i) {
    if (book.settlement_days) {
        const std::int64_t days = read_once(book.settlement_days[i]);
        if (days < qv::natural_min || days > qv::natural_max) return false;
    }
    if (book.issue_days) {
        const std::int64_t day = read_once(book.issue_days[i]);
        if (day != INT64_MIN && (day < qv::min_day_count || day > qv::max_day_count)) return false;
    }
    return true;
}

// The coupon rates of bond i: a row of the coupon array, NaN entries dropped
// for 2-D coupons. Returns the count; rates are written to `rates`.
std::int64_t coupon_rates(const Book& book, std::int64_t i, double* rates) {
    const double* row = book.coupons + i * book.coupon_columns;
    std::int64_t count = 0;
    for (std::int64_t j = 0; j < book.coupon_columns; ++j) {
        const double rate = read_once(row[j]);
        rates[count] = rate;
        count += !(book.drop_nan_coupons && std::isnan(rate));
    }
    return count;
}

// Whether QuantLib can make the reference date of an irregular period from
// the schedule's tenor: it needs the tenor and a date inside its range.
bool reference_date_exists(const Book& book, std::int64_t i, Serial from, int direction) {
    const std::int32_t tenor = book.tenor_months[i];
    if (tenor <= 0 || book.calendar[i] < 0) return false;
    const Serial moved = add_months(from, direction * tenor);
    // A margin keeps the calendar's adjustment of the date inside the range.
    return moved >= qv::min_serial + 31 && moved <= qv::max_serial - 31;
}

}  // namespace

bool schedule_checks(const Book& book, std::int64_t i) {
    if (book.flags[i] & not_a_schedule) return false;
    const std::int64_t first = book.offsets[i], dates = book.offsets[i + 1] - first;
    if (dates < 2 || book.calendar[i] < 0) return false;
    const Serial* date = book.serials + first;
    // The null date (serial 0) can only come first in dates that increase.
    if (date[0] < qv::min_serial) return false;
    for (std::int64_t k = 1; k < dates; ++k)
        if (date[k] <= date[k - 1]) return false;
    const std::uint8_t flags = book.flags[i];
    // An irregular first or last period takes a reference period from the tenor.
    if ((flags & has_regularity) && !(flags & first_regular) && !reference_date_exists(book, i, date[1], -1))
        return false;
    if (dates > 2 && (flags & has_regularity) && !(flags & last_regular) &&
        !reference_date_exists(book, i, date[dates - 2], +1))
        return false;
    // Actual/Actual (ISDA) makes 1 January of the year after a period's start.
    if (book.accrual_day_counter == qv::ActualActualISDA && date[dates - 2] >= year_start(2199)) return false;
    return true;
}

bool read_terms(const Book& book, std::int64_t i, BondTerms& terms, bool schedule_checked) {
    // schedule_ok holds the refusals too.
    if (schedule_checked ? !book.schedule_ok[i] : (book.refused[i] || !schedule_checks(book, i))) return false;
    if (!values_taken(book, i)) return false;
    const std::int64_t first = book.offsets[i], dates = book.offsets[i + 1] - first;
    const double face = read_once(book.face[i]), redemption = read_once(book.redemption[i]);
    if (!std::isfinite(face) || face == 0.0 || !std::isfinite(redemption)) return false;
    double* rates = terms.stack_rates;
    if (book.coupon_columns > 64) {
        terms.heap_rates.resize(static_cast<size_t>(book.coupon_columns));
        rates = terms.heap_rates.data();
    }
    const std::int64_t rate_count = coupon_rates(book, i, rates);
    if (rate_count == 0) return false;
    terms.date = book.serials + first;
    terms.dates = dates;
    terms.face = face;
    terms.redemption = redemption;
    terms.rates = rates;
    terms.rate_count = rate_count;
    terms.days = book.calendars[book.calendar[i]];
    return true;
}

bool bond_flows(const Book& book, std::int64_t i, std::vector<Flow>& flows, Serial amounts_after) {
    flows.clear();
    BondTerms terms;
    if (!read_terms(book, i, terms, false)) return false;
    const Serial* date = terms.date;
    const double face = terms.face;
    bool ok = true;
    Serial last_payment = 0;
    for (std::int64_t k = 1; k < terms.dates; ++k) {
        const Serial payment = adjust(*terms.days, date[k], book.payment_convention);
        if (payment < 0 || payment < last_payment) return false;
        last_payment = payment;
        const double rate = terms.rate(k - 1);
        double amount = NAN;
        if (payment > amounts_after) {
            const double t = year_fraction(book.accrual_day_counter, date[k - 1], date[k], ok);
            amount = face * ((1.0 + rate * t) - 1.0);
        }
        flows.push_back({payment, date[k - 1], date[k], true, rate, amount, face});
    }
    if (!ok) return false;
    flows.push_back({last_payment, 0, 0, false, 0.0, (terms.redemption / 100.0) * face, face});
    return true;
}

}  // namespace corvane::bonds_kernel

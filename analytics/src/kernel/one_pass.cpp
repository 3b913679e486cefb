// One pass over a bond's schedule for the questions at a settlement date.
// Each step is the arithmetic of bond_flows, npv, accrued_sum and
// yield_from_clean on the same values in the same order, so the bits are
// theirs; the dates' calendar forms and payment dates come from the book's
// tables.
#include "one_pass.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "discounting.h"
#include "row_answers.h"

namespace corvane::bonds_kernel {
namespace {

// A date with its calendar form.
struct Day {
    Serial serial;
    qv::CivilDate civil;
};

// year_fraction on dates whose calendar forms are known.
inline double fraction(int kind, const Day& a, const Day& b, bool& ok) noexcept {
    switch (kind) {
        case qv::Actual360:
            return days_between(a.serial, b.serial) / 360.0;
        case qv::Actual365Fixed:
            return days_between(a.serial, b.serial) / 365.0;
        case qv::Thirty360BondBasis: {
            int dd1 = a.civil.day, dd2 = b.civil.day;
            if (dd1 == 31) dd1 = 30;
            if (dd2 == 31 && dd1 == 30) dd2 = 30;
            const std::int64_t days = 360 * static_cast<std::int64_t>(b.civil.year - a.civil.year) +
                                      30 * static_cast<std::int64_t>(b.civil.month - a.civil.month) + (dd2 - dd1);
            return static_cast<double>(days) / 360.0;
        }
        case qv::ActualActualISDA:
            return actual_actual_isda(a.serial, b.serial, ok);
    }
    ok = false;
    return 0.0;
}

// What to work out in the pass besides the accrued amount.
enum class Want { accrued, npv, flows };

// The pass: the bond's checks, and at `settlement` the accrued sum (before
// scaling), and for Want::npv the npv at `rate` on `quote`, for Want::flows
// the amounts, stepwise times and running times of the flows after
// settlement. False where bond_flows is false.
struct Pass {
    double face = 0.0;
    Serial last_payment = 0;
    double accrued_sum = 0.0;
    bool ok = true;               // no day counter failed
    bool negative_time = false;   // a step of the discounting before settlement
    double npv = 0.0;
};

template <Want want>
bool walk(const Book& book, std::int64_t i, Serial settlement, double rate, const YieldQuote& quote, Pass& pass,
          std::vector<double>* amounts = nullptr, std::vector<double>* steps = nullptr,
          std::vector<double>* times = nullptr) {
    BondTerms terms;
    const bool checked = book.schedule_ok != nullptr;
    if (!read_terms(book, i, terms, checked)) return false;
    const DateTables& tables = *book.tables;
    const BusinessDays& days = *terms.days;
    const int calendar = book.calendar[i], convention = book.payment_convention;
    const int accrual = book.accrual_day_counter, discounting = quote.day_counter;
    const Serial* date = terms.date;
    const double face = terms.face;
    auto day = [&](Serial s) { return Day{s, tables.civil_form(s)}; };
    const CompoundFactor factor(rate, quote);
    const Day settle = day(settlement);
    Day last = settle;
    Day known{-1, {}};  // the end of the last period worked out: the next one's start
    Serial last_payment = 0, first_after = -1;
    double accrued = 0.0, total = 0.0, discount = 1.0, running = 0.0;
    bool ok = true, negative = false;
    auto paid_on = [&](std::int64_t k) { return tables.payment(days, calendar, convention, date[k]); };
    // The first period paid after settlement: the payment dates of a bond
    // checked already never go back.
    std::int64_t from = 1;
    if (checked) {
        last_payment = paid_on(terms.dates - 1);
        if (last_payment <= settlement) from = terms.dates;
        while (from < terms.dates - 1 && paid_on(from) <= settlement) ++from;
    }
    for (std::int64_t k = from; k < terms.dates; ++k) {
        const Serial paid = paid_on(k);
        if (!checked) {
            if (paid < 0 || paid < last_payment) return false;
            last_payment = paid;
        }
        if (paid <= settlement) continue;
        if (first_after < 0) first_after = paid;
        // The accrued amount alone needs no coupon amount (its day fraction
        // cannot fail once read_terms has passed the bond), nor any period
        // but those paid first after settlement.
        if (want == Want::accrued && paid != first_after) {
            if (checked) break;
            continue;
        }
        const Day start = known.serial == date[k - 1] ? known : day(date[k - 1]);
        const Day end = day(date[k]);
        known = end;
        const double coupon_rate = terms.rate(k - 1);
        if constexpr (want != Want::accrued) {
            const double amount = face * ((1.0 + coupon_rate * fraction(accrual, start, end, ok)) - 1.0);
            const Day payment = day(paid);
            const double step = last.serial != start.serial
                                    ? fraction(discounting, start, payment, ok) - fraction(discounting, start, last, ok)
                                    : fraction(discounting, last, payment, ok);
            if constexpr (want == Want::npv) {
                negative = negative || !(step >= 0.0);
                discount *= 1.0 / factor(step);
                total += amount * discount;
            } else {
                running += step;
                negative = negative || !(step >= 0.0) || !(running >= 0.0);
                amounts->push_back(amount);
                steps->push_back(step);
                times->push_back(running);
            }
            last = payment;
        }
        if (paid == first_after) {
            if (settlement <= start.serial) {
                accrued += 0.0;
            } else {
                const Day until = settlement < end.serial ? settle : end;
                accrued += face * ((1.0 + coupon_rate * fraction(accrual, start, until, ok)) - 1.0);
            }
        }
    }
    if (!ok) return false;
    pass.face = face;
    pass.last_payment = last_payment;
    pass.accrued_sum = accrued;
    if constexpr (want != Want::accrued) {
        if (last_payment > settlement) {
            // The redemption, paid with the last coupon.
            const double amount = (terms.redemption / 100.0) * face;
            const Day payment = day(last_payment);
            const double step = fraction(discounting, last, payment, ok);
            if constexpr (want == Want::npv) {
                negative = negative || !(step >= 0.0);
                discount *= 1.0 / factor(step);
                total += amount * discount;
            } else {
                running += step;
                negative = negative || !(step >= 0.0) || !(running >= 0.0);
                amounts->push_back(amount);
                steps->push_back(step);
                times->push_back(running);
            }
        }
    }
    pass.ok = ok;
    pass.negative_time = negative;
    pass.npv = total;
    return true;
}

// accrued_amount: 0 past the redemption's date.
inline double accrued_of(const Pass& pass, Serial settlement) {
    return settlement < pass.last_payment ? pass.accrued_sum * 100.0 / pass.face : 0.0;
}

}  // namespace

std::uint8_t one_pass_accrued(const Book& book, std::int64_t i, Serial settlement, double& out) {
    Pass pass;
    if (!walk<Want::accrued>(book, i, settlement, 0.0, YieldQuote{}, pass)) return ask_the_bond;
    out = accrued_of(pass, settlement);
    return answered;
}

std::uint8_t one_pass_prices(const Book& book, std::int64_t i, Serial settlement, double yield,
                             const YieldQuote& quote, BondAnswer& out) {
    Pass pass;
    if (!walk<Want::npv>(book, i, settlement, yield, quote, pass)) return ask_the_bond;
    if (settlement >= pass.last_payment) return not_tradable;
    if (!quote_is_valid(yield, quote) || pass.negative_time || !pass.ok) return ask_the_bond;
    out.dirty = pass.npv * 100.0 / pass.face;
    out.accrued = accrued_of(pass, settlement);
    out.clean = out.dirty - out.accrued;
    return answered;
}

std::uint8_t one_pass_yield(const Book& book, std::int64_t i, Serial settlement, double clean,
                            const YieldQuote& quote, double accuracy, int max_iterations, double& out) {
    thread_local std::vector<double> amounts, steps, times;
    amounts.clear();
    steps.clear();
    times.clear();
    Pass pass;
    if (!walk<Want::flows>(book, i, settlement, 0.0, quote, pass, &amounts, &steps, &times)) return ask_the_bond;
    if (settlement >= pass.last_payment) return not_tradable;
    if (!std::isfinite(clean) || pass.negative_time || !pass.ok) return ask_the_bond;
    // The npv the yield must give, as BondFunctions::yield scales it.
    double target = clean + accrued_of(pass, settlement);
    target /= 100.0 / pass.face;
    return irr(amounts, steps, times, target, quote, accuracy, max_iterations, out) ? answered : ask_the_bond;
}

}  // namespace corvane::bonds_kernel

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
[[gnu::always_inline]] inline double fraction(int kind, const Day& a, const Day& b, bool& ok) noexcept {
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
    bool ok = true;              // no day counter failed
    bool negative_time = false;  // a step of the discounting before settlement
    double npv = 0.0;
};

// `bond_basis`: both day counters are 30/360 (Bond Basis) and the yield is
// compounded, the book's usual terms, known to the compiler.
template <Want want, bool bond_basis>
bool walk(const Book& book, std::int64_t i, Serial settlement, double rate, const YieldQuote& quote, Pass& pass,
          std::vector<double>* amounts = nullptr, std::vector<double>* steps = nullptr,
          std::vector<double>* times = nullptr) {
    BondTerms terms;
    const bool checked = book.schedule_ok != nullptr;
    if (!read_terms(book, i, terms, checked)) return false;
    const DateTables& tables = *book.tables;
    const BusinessDays& days = *terms.days;
    const int calendar = book.calendar[i], convention = book.payment_convention;
    const int accrual = bond_basis ? qv::Thirty360BondBasis : book.accrual_day_counter;
    const int discounting = bond_basis ? qv::Thirty360BondBasis : quote.day_counter;
    const Serial* date = terms.date;
    const double face = terms.face;
    auto day = [&](Serial s) { return Day{s, tables.civil_form(s)}; };
    const CompoundFactor factor(rate, quote);
    auto discount_factor = [&](double t) { return bond_basis ? factor.compounded(t) : factor(t); };
    const Day settle = day(settlement);
    auto paid_on = [&](std::int64_t k) { return tables.payment(days, calendar, convention, date[k]); };
    const std::int64_t dates = terms.dates;
    // The first period paid after settlement, and the payment dates checked
    // as bond_flows checks them (those of a bond checked already never go
    // back).
    Serial last_payment = 0;
    std::int64_t from = dates;
    if (checked) {
        last_payment = paid_on(dates - 1);
        if (last_payment > settlement) {
            from = 1;
            while (paid_on(from) <= settlement) ++from;
        }
    } else {
        for (std::int64_t k = 1; k < dates; ++k) {
            const Serial paid = paid_on(k);
            if (paid < 0 || paid < last_payment) return false;
            last_payment = paid;
            if (from == dates && paid > settlement) from = k;
        }
    }
    bool ok = true, negative = false;
    double total = 0.0, discount = 1.0, running = 0.0;
    if constexpr (want != Want::accrued) {
        // The flows after settlement, discounted step by step.
        Day last = settle, start = from < dates ? day(date[from - 1]) : settle;
        for (std::int64_t k = from; k < dates; ++k) {
            const Day end = day(date[k]);
            const Day payment = day(paid_on(k));
            const double amount = face * ((1.0 + terms.rate(k - 1) * fraction(accrual, start, end, ok)) - 1.0);
            const double step = last.serial != start.serial
                                    ? fraction(discounting, start, payment, ok) - fraction(discounting, start, last, ok)
                                    : fraction(discounting, last, payment, ok);
            if constexpr (want == Want::npv) {
                negative = negative || !(step >= 0.0);
                discount *= 1.0 / discount_factor(step);
                total += amount * discount;
            } else {
                running += step;
                negative = negative || !(step >= 0.0) || !(running >= 0.0);
                amounts->push_back(amount);
                steps->push_back(step);
                times->push_back(running);
            }
            last = payment;
            start = end;
        }
        if (from < dates) {
            // The redemption, paid with the last coupon.
            const double amount = (terms.redemption / 100.0) * face;
            const double step = fraction(discounting, last, day(last_payment), ok);
            if constexpr (want == Want::npv) {
                negative = negative || !(step >= 0.0);
                discount *= 1.0 / discount_factor(step);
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
    // The accrued amount: the coupons paid on the first payment date after
    // settlement, in their order.
    double accrued = 0.0;
    if (from < dates) {
        const Serial first_after = paid_on(from);
        for (std::int64_t k = from; k < dates && paid_on(k) == first_after; ++k) {
            if (settlement <= date[k - 1]) {
                accrued += 0.0;
            } else {
                const Day until = settlement < date[k] ? settle : day(date[k]);
                accrued += face * ((1.0 + terms.rate(k - 1) * fraction(accrual, day(date[k - 1]), until, ok)) - 1.0);
            }
        }
    }
    if (!ok) return false;
    pass.face = face;
    pass.last_payment = last_payment;
    pass.accrued_sum = accrued;
    pass.ok = ok;
    pass.negative_time = negative;
    pass.npv = total;
    return true;
}

// accrued_amount: 0 past the redemption's date.
inline double accrued_of(const Pass& pass, Serial settlement) {
    return settlement < pass.last_payment ? pass.accrued_sum * 100.0 / pass.face : 0.0;
}

// walk, with the usual terms known to the compiler when they are the book's.
template <Want want>
bool walk_any(const Book& book, std::int64_t i, Serial settlement, double rate, const YieldQuote& quote, Pass& pass,
              std::vector<double>* amounts = nullptr, std::vector<double>* steps = nullptr,
              std::vector<double>* times = nullptr) {
    const bool bond_basis =
        book.accrual_day_counter == qv::Thirty360BondBasis &&
        (want == Want::accrued || (quote.day_counter == qv::Thirty360BondBasis && quote.compounding == qv::Compounded));
    return bond_basis ? walk<want, true>(book, i, settlement, rate, quote, pass, amounts, steps, times)
                      : walk<want, false>(book, i, settlement, rate, quote, pass, amounts, steps, times);
}

}  // namespace

std::uint8_t one_pass_accrued(const Book& book, std::int64_t i, Serial settlement, double& out) {
    Pass pass;
    if (!walk_any<Want::accrued>(book, i, settlement, 0.0, YieldQuote{}, pass)) return ask_the_bond;
    out = accrued_of(pass, settlement);
    return answered;
}

std::uint8_t one_pass_prices(const Book& book, std::int64_t i, Serial settlement, double yield, const YieldQuote& quote,
                             BondAnswer& out) {
    Pass pass;
    if (!walk_any<Want::npv>(book, i, settlement, yield, quote, pass)) return ask_the_bond;
    if (settlement >= pass.last_payment) return not_tradable;
    if (!quote_is_valid(yield, quote) || pass.negative_time || !pass.ok) return ask_the_bond;
    out.dirty = pass.npv * 100.0 / pass.face;
    out.accrued = accrued_of(pass, settlement);
    out.clean = out.dirty - out.accrued;
    return answered;
}

std::uint8_t one_pass_yield(const Book& book, std::int64_t i, Serial settlement, double clean, const YieldQuote& quote,
                            double accuracy, int max_iterations, double& out) {
    thread_local std::vector<double> amounts, steps, times;
    amounts.clear();
    steps.clear();
    times.clear();
    Pass pass;
    if (!walk_any<Want::flows>(book, i, settlement, 0.0, quote, pass, &amounts, &steps, &times)) return ask_the_bond;
    if (settlement >= pass.last_payment) return not_tradable;
    if (!std::isfinite(clean) || pass.negative_time || !pass.ok) return ask_the_bond;
    // The npv the yield must give, as BondFunctions::yield scales it.
    double target = clean + accrued_of(pass, settlement);
    target /= 100.0 / pass.face;
    return irr(amounts, steps, times, target, quote, accuracy, max_iterations, out) ? answered : ask_the_bond;
}

}  // namespace corvane::bonds_kernel

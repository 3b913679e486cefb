// Discounting of a bond's cash flows with one interest rate.
#include "pricing.h"

#include "discounting.h"

#include <ql/math/solvers1d/newtonsafe.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace corvane::bonds_kernel {

// d log(compound factor) / d rate, for the yield solver's Newton steps.
double log_factor_slope(double rate, const YieldQuote& quote, double t) {
    const double f = quote.frequency;
    auto simple = [&] { return t / (1.0 + rate * t); };
    auto compounded = [&] { return t / (1.0 + rate / f); };
    switch (quote.compounding) {
        case qv::Simple:
            return simple();
        case qv::Compounded:
            return compounded();
        case qv::Continuous:
            return t;
        case qv::SimpleThenCompounded:
            return t <= 1.0 / f ? simple() : compounded();
        case qv::CompoundedThenSimple:
            return t <= 1.0 / f ? compounded() : simple();
    }
    return NAN;
}

// The time from the last discounted date to the flow's payment, as
// CashFlows' stepwise discounting measures it.
double stepwise_time(const Flow& flow, int dc, Serial last_date, bool& ok) {
    if (flow.coupon && last_date != flow.accrual_start) {
        const double coupon_period = year_fraction(dc, flow.accrual_start, flow.payment, ok);
        const double accrued_period = year_fraction(dc, flow.accrual_start, last_date, ok);
        return coupon_period - accrued_period;
    }
    return year_fraction(dc, last_date, flow.payment, ok);
}

// CashFlows::npv of the flows after `settlement` at `rate`, and its
// derivative by the rate when `slope` is given. False on a negative time.
bool npv(const std::vector<Flow>& flows, Serial settlement, double rate, const YieldQuote& quote, double& out,
         double* slope = nullptr) {
    double total = 0.0, discount = 1.0, log_slope = 0.0, derivative = 0.0;
    Serial last_date = settlement;
    bool ok = true;
    for (const Flow& flow : flows) {
        if (flow.payment <= settlement) continue;
        const double t = stepwise_time(flow, quote.day_counter, last_date, ok);
        if (!(t >= 0.0)) return false;
        const double b = 1.0 / compound_factor(rate, quote, t);
        discount *= b;
        last_date = flow.payment;
        total += flow.amount * discount;
        if (slope) {
            log_slope += log_factor_slope(rate, quote, t);
            derivative -= flow.amount * discount * log_slope;
        }
    }
    if (slope) *slope = derivative;
    out = total;
    return ok;
}

// The flows' CashFlows::accruedAmount at `settlement`: the coupons paid on
// the first payment date after it, each FixedRateCoupon::accruedAmount.
bool accrued_sum(const std::vector<Flow>& flows, double face, int dc, Serial settlement, double& out) {
    auto next = std::find_if(flows.begin(), flows.end(), [&](const Flow& f) { return f.payment > settlement; });
    double result = 0.0;
    bool ok = true;
    for (auto flow = next; flow != flows.end() && flow->payment == next->payment; ++flow) {
        if (!flow->coupon) continue;
        if (settlement <= flow->accrual_start || settlement > flow->payment) {
            result += 0.0;
            continue;
        }
        const double t = year_fraction(dc, flow->accrual_start, std::min(settlement, flow->accrual_end), ok);
        result += face * ((1.0 + flow->rate * t) - 1.0);
    }
    out = result;
    return ok;
}

bool quote_is_valid(double yield, const YieldQuote& quote) {
    // QuantLib's Null<Rate>() means "no rate" and is refused.
    return yield != static_cast<double>(FLT_MAX) && quote.compounding >= 0 && quote.compounding < qv::compounding_count;
}

bool accrued_amount(const std::vector<Flow>& flows, const Book& book, std::int64_t i, Serial settlement, double& out) {
    if (!tradable(flows, settlement)) {
        out = 0.0;
        return true;
    }
    double sum = 0.0;
    const double face = face_of(flows);
    if (!accrued_sum(flows, face, book.accrual_day_counter, settlement, sum)) return false;
    out = sum * 100.0 / face;
    return true;
}

bool prices(const std::vector<Flow>& flows, const Book& book, std::int64_t i, Serial settlement, double yield,
            const YieldQuote& quote, BondAnswer& out) {
    if (!tradable(flows, settlement) || !quote_is_valid(yield, quote)) return false;
    double value = 0.0;
    if (!npv(flows, settlement, yield, quote, value)) return false;
    out.dirty = value * 100.0 / face_of(flows);
    if (!accrued_amount(flows, book, i, settlement, out.accrued)) return false;
    out.clean = out.dirty - out.accrued;
    return true;
}

namespace {

struct Unanswered {};  // thrown out of the solver's objective to leave the bond to QuantLib

// CashFlows::IrrFinder over the flows after settlement: their amounts, the
// stepwise times of the npv and the running times of the modified
// duration, none of which depends on the yield.
struct IrrFinder {
    const std::vector<double>& amounts;
    const std::vector<double>& steps;
    const std::vector<double>& times;
    double target;
    const YieldQuote& quote;

    // The given npv less CashFlows::npv at the yield.
    double operator()(double y) const {
        double total = 0.0, discount = 1.0;
        const CompoundFactor factor(y, quote);
        for (size_t k = 0; k < amounts.size(); ++k) {
            const double b = 1.0 / factor(steps[k]);
            discount *= b;
            total += amounts[k] * discount;
        }
        return finite(target - total);
    }

    // CashFlows::modifiedDuration at the yield, which QuantLib's solver
    // takes as the derivative.
    double derivative(double y) const {
        double p = 0.0, slope = 0.0;
        const CompoundFactor factor(y, quote);
        for (size_t k = 0; k < amounts.size(); ++k) {
            const double c = amounts[k], t = times[k];
            const double b = 1.0 / factor(t);
            p += c * b;
            int compounding = quote.compounding;
            if (compounding == qv::SimpleThenCompounded)
                compounding = t <= factor.one_period ? qv::Simple : qv::Compounded;
            if (compounding == qv::CompoundedThenSimple)
                compounding = t <= factor.one_period ? qv::Compounded : qv::Simple;
            switch (compounding) {
                case qv::Simple:
                    slope -= c * b * b * t;
                    break;
                case qv::Compounded:
                    slope -= c * t * b / factor.base;  // 1 + y / n
                    break;
                default:
                    slope -= c * b * t;
            }
        }
        return p == 0.0 ? 0.0 : finite(-slope / p);
    }

    // A step the kernel cannot follow bit for bit (QuantLib carries a
    // non-finite number on): the bond answers.
    static double finite(double value) {
        if (!std::isfinite(value)) throw Unanswered{};
        return value;
    }
};

// CashFlows::IrrFinder::checkSign: the flows must change sign from the
// opposite of the npv at least once, or QuantLib refuses the price.
bool changes_sign(const std::vector<double>& amounts, double target) {
    auto sign = [](double x) { return x > 0.0 ? 1 : (x < 0.0 ? -1 : 0); };
    int last = sign(-target), changes = 0;
    for (double amount : amounts) {
        const int s = sign(amount);
        if (last * s < 0) ++changes;
        if (s != 0) last = s;
    }
    return changes > 0;
}

}  // namespace

bool yield_from_clean(const std::vector<Flow>& flows, const Book& book, std::int64_t i, Serial settlement, double clean,
                      const YieldQuote& quote, double accuracy, int max_iterations, double& out) {
    if (!tradable(flows, settlement) || !std::isfinite(clean)) return false;
    double accrued = 0.0;
    if (!accrued_amount(flows, book, i, settlement, accrued)) return false;
    // The npv the yield must give, as BondFunctions::yield scales it.
    double target = clean + accrued;
    target /= 100.0 / face_of(flows);
    thread_local std::vector<double> amounts, steps, times;
    amounts.clear();
    steps.clear();
    times.clear();
    Serial last_date = settlement;
    double t = 0.0;
    bool ok = true;
    for (const Flow& flow : flows) {
        if (flow.payment <= settlement) continue;
        const double step = stepwise_time(flow, quote.day_counter, last_date, ok);
        t += step;
        // InterestRate refuses a negative time.
        if (!(step >= 0.0) || !(t >= 0.0)) return false;
        amounts.push_back(flow.amount);
        steps.push_back(step);
        times.push_back(t);
        last_date = flow.payment;
    }
    return ok && irr(amounts, steps, times, target, quote, accuracy, max_iterations, out);
}

bool irr(const std::vector<double>& amounts, const std::vector<double>& steps, const std::vector<double>& times,
         double target, const YieldQuote& quote, double accuracy, int max_iterations, double& out) {
    if (!changes_sign(amounts, target)) return false;
    // BondFunctions::yield: QuantLib's own NewtonSafe, from its 5% guess with
    // a first step of a tenth of it, within the caller's evaluations. Where
    // it gives up (no bracket, too many evaluations) the bond says so.
    try {
        QuantLib::NewtonSafe solver;
        solver.setMaxEvaluations(static_cast<QuantLib::Size>(max_iterations));
        const double guess = 0.05;
        out = solver.solve(IrrFinder{amounts, steps, times, target, quote}, accuracy, guess, guess / 10.0);
    } catch (...) {
        return false;
    }
    return std::isfinite(out);
}

}  // namespace corvane::bonds_kernel

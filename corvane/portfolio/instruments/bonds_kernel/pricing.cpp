// Discounting of a bond's cash flows with one interest rate.
#include "pricing.h"

#include "discounting.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace corvane::bonds_kernel {

// InterestRate::compoundFactor(t) for `rate` quoted as `quote`.
double compound_factor(double rate, const YieldQuote& quote, double t) {
    const double f = quote.frequency;
    switch (quote.compounding) {
        case qv::Simple: return 1.0 + rate * t;
        case qv::Compounded: return std::pow(1.0 + rate / f, f * t);
        case qv::Continuous: return std::exp(rate * t);
        case qv::SimpleThenCompounded:
            return t <= 1.0 / f ? 1.0 + rate * t : std::pow(1.0 + rate / f, f * t);
        case qv::CompoundedThenSimple:
            return t <= 1.0 / f ? std::pow(1.0 + rate / f, f * t) : 1.0 + rate * t;
    }
    return NAN;
}

// d log(compound factor) / d rate, for the yield solver's Newton steps.
double log_factor_slope(double rate, const YieldQuote& quote, double t) {
    const double f = quote.frequency;
    auto simple = [&] { return t / (1.0 + rate * t); };
    auto compounded = [&] { return t / (1.0 + rate / f); };
    switch (quote.compounding) {
        case qv::Simple: return simple();
        case qv::Compounded: return compounded();
        case qv::Continuous: return t;
        case qv::SimpleThenCompounded: return t <= 1.0 / f ? simple() : compounded();
        case qv::CompoundedThenSimple: return t <= 1.0 / f ? compounded() : simple();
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
    return yield != static_cast<double>(FLT_MAX) && quote.compounding >= 0 &&
           quote.compounding < qv::compounding_count;
}

bool accrued_amount(const std::vector<Flow>& flows, const Book& book, std::int64_t i, Serial settlement,
                    double& out) {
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

bool yield_from_clean(const std::vector<Flow>& flows, const Book& book, std::int64_t i, Serial settlement,
                      double clean, const YieldQuote& quote, double accuracy, int max_iterations, double& out) {
    if (!tradable(flows, settlement) || !std::isfinite(clean)) return false;
    double accrued = 0.0;
    if (!accrued_amount(flows, book, i, settlement, accrued)) return false;
    // The npv the yield must give, as BondFunctions::yield scales it.
    double target = clean + accrued;
    target /= 100.0 / face_of(flows);
    // The flows' amounts and stepwise times do not depend on the yield.
    thread_local std::vector<double> amounts, times;
    amounts.clear();
    times.clear();
    Serial last_date = settlement;
    bool ok = true;
    for (const Flow& flow : flows) {
        if (flow.payment <= settlement) continue;
        const double t = stepwise_time(flow, quote.day_counter, last_date, ok);
        if (!(t >= 0.0)) return false;
        amounts.push_back(flow.amount);
        times.push_back(t);
        last_date = flow.payment;
    }
    if (!ok) return false;
    auto f = [&](double y, double& slope) {
        double total = 0.0, discount = 1.0, log_slope = 0.0, derivative = 0.0;
        for (size_t k = 0; k < amounts.size(); ++k) {
            discount /= compound_factor(y, quote, times[k]);
            log_slope += log_factor_slope(y, quote, times[k]);
            total += amounts[k] * discount;
            derivative -= amounts[k] * discount * log_slope;
        }
        slope = derivative;
        return total - target;
    };
    // Newton's method from QuantLib's 5% guess. The npv is convex and falls
    // as the yield rises, so after the first step the iterates approach the
    // root from below; a step that leaves the numbers fails the bond, which
    // then goes to QuantLib.
    const double tolerance = std::max(accuracy * 1e-3, 1e-15);
    double y = 0.05;
    for (int step = 0; step < std::max(max_iterations, 100); ++step) {
        double slope = 0.0;
        const double value = f(y, slope);
        if (!std::isfinite(value) || !std::isfinite(slope)) return false;
        if (value == 0.0) {
            out = y;
            return true;
        }
        if (!(slope < 0.0)) return false;
        const double next = y - value / slope;
        if (!std::isfinite(next)) return false;
        const double dx = next - y;
        y = next;
        if (std::fabs(dx) <= tolerance) {
            out = y;
            return true;
        }
    }
    return false;
}

}  // namespace corvane::bonds_kernel

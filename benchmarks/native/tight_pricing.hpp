// The tight pricing of the demo's book shared by tight_portfolio.cpp and
// tight_job.cpp: the book as flat columns, the calendar's tables by serial
// (filled from QuantLib before any timed loop), 30/360 (Bond Basis), and the
// clean price, accrued amount and yield of one bond, QuantLib's stepwise
// discounting written out.
#pragma once

#include <ql/math/solvers1d/newtonsafe.hpp>
#include <ql/time/calendars/target.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tight {

template <class T>
inline std::vector<T> read_column(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot open " + path);
    const std::streamsize bytes = in.tellg();
    in.seekg(0);
    std::vector<T> values(static_cast<size_t>(bytes) / sizeof(T));
    in.read(reinterpret_cast<char*>(values.data()), bytes);
    return values;
}

// A date's calendar form, by serial.
struct Civil {
    std::int16_t year;
    std::int8_t month;
    std::int8_t day;
};

// The dates of the book from `first` on: their calendar form and their
// ModifiedFollowing payment date on TARGET.
struct Tables {
    std::int32_t first = 0;
    std::vector<Civil> civil;
    std::vector<std::int32_t> payment;

    const Civil& of(std::int32_t serial) const { return civil[static_cast<size_t>(serial - first)]; }
    std::int32_t paid(std::int32_t serial) const { return payment[static_cast<size_t>(serial - first)]; }
};

inline Tables make_tables(std::int32_t first, std::int32_t last) {
    Tables t;
    t.first = first;
    const QuantLib::Calendar target = QuantLib::TARGET();
    for (std::int32_t s = first; s <= last; ++s) {
        const QuantLib::Date date(static_cast<QuantLib::Date::serial_type>(s));
        t.civil.push_back({static_cast<std::int16_t>(date.year()), static_cast<std::int8_t>(date.month()),
                           static_cast<std::int8_t>(date.dayOfMonth())});
        // The payment table only covers the schedule's dates, which lie well inside.
        t.payment.push_back(
            s + 40 < last ? static_cast<std::int32_t>(target.adjust(date, QuantLib::ModifiedFollowing).serialNumber())
                          : s);
    }
    return t;
}

// 30/360 (Bond Basis), QuantLib's ISMA rule.
inline double thirty360(const Tables& t, std::int32_t d1, std::int32_t d2) {
    const Civil a = t.of(d1), b = t.of(d2);
    int dd1 = a.day, dd2 = b.day;
    if (dd1 == 31) dd1 = 30;
    if (dd2 == 31 && dd1 == 30) dd2 = 30;
    const std::int64_t days = 360 * static_cast<std::int64_t>(b.year - a.year) +
                              30 * static_cast<std::int64_t>(b.month - a.month) + (dd2 - dd1);
    return static_cast<double>(days) / 360.0;
}

// The book: bond i's dates are serials[offsets[i]] .. serials[offsets[i+1]-1].
struct Book {
    const std::int64_t* offsets;
    const std::int32_t* serials;
    const double* face;
    const double* rate;
    std::int32_t settlement;
    double yield;
};

// The accrued amount per 100 of face at settlement: the coupon paid first
// after it, and the coupons paid on the same date.
inline double accrued(const Book& b, const Tables& t, std::int64_t i) {
    const std::int32_t* d = b.serials + b.offsets[i];
    const std::int64_t dates = b.offsets[i + 1] - b.offsets[i];
    const std::int32_t s = b.settlement;
    if (s >= t.paid(d[dates - 1])) return 0.0;  // past redemption
    std::int64_t k = 1;
    while (t.paid(d[k]) <= s) ++k;
    const std::int32_t next = t.paid(d[k]);
    const double face = b.face[i], rate = b.rate[i];
    double sum = 0.0;
    for (; k < dates && t.paid(d[k]) == next; ++k) {
        if (s <= d[k - 1] || s > next) {
            sum += 0.0;
            continue;
        }
        const double yf = thirty360(t, d[k - 1], std::min(s, d[k]));
        sum += face * ((1.0 + rate * yf) - 1.0);
    }
    return sum * 100.0 / face;
}

// The dirty price per 100 of face at the yield, compounded annually on
// 30/360, discounted step by step from settlement as QuantLib's CashFlows do.
inline double dirty(const Book& b, const Tables& t, std::int64_t i) {
    const std::int32_t* d = b.serials + b.offsets[i];
    const std::int64_t dates = b.offsets[i + 1] - b.offsets[i];
    const double face = b.face[i], rate = b.rate[i], y = b.yield;
    double total = 0.0, discount = 1.0;
    std::int32_t last = b.settlement;
    for (std::int64_t k = 1; k < dates; ++k) {
        const std::int32_t paid = t.paid(d[k]);
        if (paid <= b.settlement) continue;
        const double amount = face * ((1.0 + rate * thirty360(t, d[k - 1], d[k])) - 1.0);
        const double step =
            last != d[k - 1] ? thirty360(t, d[k - 1], paid) - thirty360(t, d[k - 1], last) : thirty360(t, last, paid);
        discount *= 1.0 / std::pow(1.0 + y, step);
        total += amount * discount;
        last = paid;
    }
    total += face * discount;  // the redemption, on the last payment date: a step of 0
    return total * 100.0 / face;
}

inline double clean(const Book& b, const Tables& t, std::int64_t i) {
    const std::int32_t* d = b.serials + b.offsets[i];
    if (b.settlement >= t.paid(d[b.offsets[i + 1] - b.offsets[i] - 1])) return NAN;
    return dirty(b, t, i) - accrued(b, t, i);
}

// The npv at a yield and QuantLib's modified duration as its derivative, on
// the flows after settlement.
struct Irr {
    const double* amounts;
    const double* steps;
    const double* times;
    int count;
    double target;

    double operator()(double y) const {
        double total = 0.0, discount = 1.0;
        for (int k = 0; k < count; ++k) {
            discount *= 1.0 / std::pow(1.0 + y, steps[k]);
            total += amounts[k] * discount;
        }
        return target - total;
    }
    double derivative(double y) const {
        double p = 0.0, slope = 0.0;
        for (int k = 0; k < count; ++k) {
            const double b = 1.0 / std::pow(1.0 + y, times[k]);
            p += amounts[k] * b;
            slope -= amounts[k] * times[k] * b / (1 + y / 1.0);
        }
        return p == 0.0 ? 0.0 : -slope / p;
    }
};

// The yield at which bond i's clean price is `price`, as BondFunctions::yield
// finds it: NewtonSafe from 5% with a first step of 0.5%, accuracy 1e-10, at
// most 100 evaluations.
inline double yield_of(const Book& b, const Tables& t, std::int64_t i, double price, std::vector<double>& scratch) {
    const std::int32_t* d = b.serials + b.offsets[i];
    const std::int64_t dates = b.offsets[i + 1] - b.offsets[i];
    if (!std::isfinite(price) || b.settlement >= t.paid(d[dates - 1])) return NAN;
    const double face = b.face[i], rate = b.rate[i];
    double target = price + accrued(b, t, i);
    target /= 100.0 / face;
    scratch.resize(static_cast<size_t>(3 * dates));
    double* amounts = scratch.data();
    double* steps = amounts + dates;
    double* times = steps + dates;
    int count = 0;
    std::int32_t last = b.settlement;
    double time = 0.0;
    for (std::int64_t k = 1; k < dates; ++k) {
        const std::int32_t paid = t.paid(d[k]);
        if (paid <= b.settlement) continue;
        const double step =
            last != d[k - 1] ? thirty360(t, d[k - 1], paid) - thirty360(t, d[k - 1], last) : thirty360(t, last, paid);
        time += step;
        amounts[count] = face * ((1.0 + rate * thirty360(t, d[k - 1], d[k])) - 1.0);
        steps[count] = step;
        times[count++] = time;
        last = paid;
    }
    amounts[count] = face;  // the redemption: a step of 0
    steps[count] = 0.0;
    times[count++] = time;
    try {
        QuantLib::NewtonSafe solver;
        solver.setMaxEvaluations(100);
        return solver.solve(Irr{amounts, steps, times, count, target}, 1e-10, 0.05, 0.005);
    } catch (...) {
        return NAN;
    }
}

}  // namespace tight

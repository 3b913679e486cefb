// The tightest program that gives the bulk calls' bits on the demo's book:
// clean prices, accrued amounts and yields of N fixed-rate bonds read from
// flat arrays (the schedules' serials and offsets, one coupon rate a bond,
// the face amounts), with 30/360 (Bond Basis) and the ModifiedFollowing
// payment dates as tables by serial, and QuantLib's stepwise discounting
// written out. No library object is in the loop: QuantLib's TARGET calendar
// fills the payment table before it, and the yields run QuantLib's own
// NewtonSafe template on a plain functor (the solver the bond runs, whose
// steps the answer's bits depend on).
//
//   tight_portfolio <dir> <question> <threads> [<out.f8>]
//
// <dir> is a folder written by benchmarks/limit.py (meta.txt, offsets.i8,
// serials.i4, face_amounts.f8, coupons.f8 of one column); <question> is
// clean, accrued or yield. The bonds are cut into <threads> equal ranges,
// one a thread. Prints the seconds of the timed loop and the sum of the
// finite answers; writes the answers (NaN for none) to <out.f8> if given.
#include <ql/math/solvers1d/newtonsafe.hpp>
#include <ql/time/calendars/target.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

template <class T>
std::vector<T> read_column(const std::string& path) {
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

Tables make_tables(std::int32_t first, std::int32_t last) {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: tight_portfolio <dir> clean|accrued|yield <threads> [<out.f8>]\n";
        return 2;
    }
    try {
        const std::string dir = argv[1], question = argv[2];
        const int threads = std::max(1, std::stoi(argv[3]));
        std::ifstream meta(dir + "/meta.txt");
        size_t n = 0, m = 0;
        std::string calendar;
        long settlement = 0;
        double yield = 0.0;
        if (!(meta >> n >> m >> calendar >> settlement >> yield) || m != 1 || calendar != "TARGET")
            throw std::runtime_error("bad meta.txt: one coupon column on TARGET expected");
        const auto offsets = read_column<std::int64_t>(dir + "/offsets.i8");
        const auto serials = read_column<std::int32_t>(dir + "/serials.i4");
        const auto face = read_column<double>(dir + "/face_amounts.f8");
        const auto rate = read_column<double>(dir + "/coupons.f8");
        if (offsets.size() != n + 1 || face.size() != n || rate.size() != n)
            throw std::runtime_error("columns differ in length");
        const auto [low, high] = std::minmax_element(serials.begin(), serials.end());
        const Tables tables = make_tables(std::min<std::int32_t>(*low, static_cast<std::int32_t>(settlement)) - 1,
                                          std::max<std::int32_t>(*high, static_cast<std::int32_t>(settlement)) + 64);
        const Book book{offsets.data(), serials.data(), face.data(), rate.data(), static_cast<std::int32_t>(settlement),
                        yield};
        std::vector<double> out(n, NAN), prices;
        if (question == "yield") {
            prices.resize(n);
            for (size_t i = 0; i < n; ++i) prices[i] = clean(book, tables, static_cast<std::int64_t>(i));
        } else if (question != "clean" && question != "accrued") {
            throw std::runtime_error("unknown question " + question);
        }
        auto work = [&](std::int64_t begin, std::int64_t end) {
            std::vector<double> scratch;
            if (question == "clean")
                for (std::int64_t i = begin; i < end; ++i) out[static_cast<size_t>(i)] = clean(book, tables, i);
            else if (question == "accrued")
                for (std::int64_t i = begin; i < end; ++i) out[static_cast<size_t>(i)] = accrued(book, tables, i);
            else
                for (std::int64_t i = begin; i < end; ++i)
                    out[static_cast<size_t>(i)] = yield_of(book, tables, i, prices[static_cast<size_t>(i)], scratch);
        };
        const auto size = static_cast<std::int64_t>(n);
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int k = 1; k < threads; ++k) workers.emplace_back(work, size * k / threads, size * (k + 1) / threads);
        work(0, size / threads);
        for (auto& w : workers) w.join();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        double sum = 0.0;
        for (double v : out)
            if (std::isfinite(v)) sum += v;
        std::printf("%.9f %.6f\n", elapsed.count(), sum);
        if (argc == 5) {
            std::ofstream file(argv[4], std::ios::binary);
            file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(n * sizeof(double)));
        }
    } catch (const std::exception& e) {
        std::cerr << "tight_portfolio: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

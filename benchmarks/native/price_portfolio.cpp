// The physical limit of the pricing job on this stack: the same N bonds built
// and priced with QuantLib in a C++ loop, straight from the arrays the Python
// benchmarks use, with no Python in between.
//
//   price_portfolio <dir> <mode> <loops>
//
// <dir> holds the arrays as raw little-endian files written by
// benchmarks/job.py: meta.txt ("N M calendar settlement_serial yield"),
// effective.i8 and termination.i8 (days since 1970-01-01), tenor.i8,
// settlement_days.i8, face_amounts.f8, coupons.f8 (N x M, NaN-padded, M = 1
// for 1-D coupons) and issue_dates.i8 (NaT = INT64_MIN, or absent for none).
// <mode> is "schedules" (generate the N schedules) or "price" (build and
// price the N bonds from schedules generated beforehand). Prints the seconds
// the <loops> repetitions of the timed work took, and a checksum.
#include <corvane/dates/quantlib_calendars.h>
#include <corvane/dates/quantlib_values.h>

#include <ql/instruments/bonds/fixedratebond.hpp>
#include <ql/pricingengines/bond/bondfunctions.hpp>
#include <ql/time/daycounters/thirty360.hpp>
#include <ql/time/schedule.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace QuantLib;

namespace {

template <class T>
std::vector<T> read_column(const std::string& path, size_t count, bool optional = false) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (optional) return {};
        throw std::runtime_error("cannot open " + path);
    }
    std::vector<T> values(count);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(count * sizeof(T)));
    if (!in) throw std::runtime_error("short file " + path);
    return values;
}

namespace qv = corvane::quantlib_values;

Date from_days(std::int64_t days) { return Date(static_cast<Date::serial_type>(days + qv::epoch_serial)); }

Calendar calendar_named(const std::string& name) {
    const int kind = qv::index_of(qv::calendar_names, name);
    if (kind < 0) throw std::runtime_error("unknown calendar " + name);
    return qv::quantlib_calendar(static_cast<qv::CalendarKind>(kind));
}

struct Portfolio {
    size_t n = 0, m = 0;
    Calendar calendar;
    Date settlement;
    double yield = 0.0;
    std::vector<std::int64_t> effective, termination, tenor, settlement_days, issue_dates;
    std::vector<double> face_amounts, coupons;

    explicit Portfolio(const std::string& dir) {
        std::ifstream meta(dir + "/meta.txt");
        std::string calendar_name;
        long serial = 0;
        if (!(meta >> n >> m >> calendar_name >> serial >> yield)) throw std::runtime_error("bad meta.txt");
        calendar = calendar_named(calendar_name);
        settlement = Date(static_cast<Date::serial_type>(serial));
        effective = read_column<std::int64_t>(dir + "/effective.i8", n);
        termination = read_column<std::int64_t>(dir + "/termination.i8", n);
        tenor = read_column<std::int64_t>(dir + "/tenor.i8", n);
        settlement_days = read_column<std::int64_t>(dir + "/settlement_days.i8", n);
        face_amounts = read_column<double>(dir + "/face_amounts.f8", n);
        coupons = read_column<double>(dir + "/coupons.f8", n * m);
        issue_dates = read_column<std::int64_t>(dir + "/issue_dates.i8", n, true);
    }

    // The same QuantLib calls as Schedules.generate with this calendar,
    // ModifiedFollowing, backward, not end of month.
    std::vector<Schedule> schedules() const {
        std::vector<Schedule> result;
        result.reserve(n);
        for (size_t i = 0; i < n; ++i)
            result.emplace_back(from_days(effective[i]), from_days(termination[i]),
                                Period(static_cast<Integer>(tenor[i]), Months), calendar, ModifiedFollowing,
                                ModifiedFollowing, DateGeneration::Backward, false);
        return result;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: price_portfolio <dir> schedules|price <loops>\n";
        return 2;
    }
    try {
        const Portfolio p(argv[1]);
        const std::string mode = argv[2];
        const long loops = std::stol(argv[3]);
        const DayCounter accrual = Thirty360(Thirty360::BondBasis);
        double checksum = 0.0;
        std::chrono::steady_clock::duration elapsed{};
        if (mode == "schedules") {
            for (long loop = 0; loop < loops; ++loop) {
                const auto start = std::chrono::steady_clock::now();
                std::vector<Schedule> schedules = p.schedules();
                elapsed += std::chrono::steady_clock::now() - start;
                checksum += static_cast<double>(schedules.back().size());
            }
        } else if (mode == "price") {
            const std::vector<Schedule> schedules = p.schedules();
            std::vector<Rate> rates;
            rates.reserve(p.m);
            const auto start = std::chrono::steady_clock::now();
            for (long loop = 0; loop < loops; ++loop) {
                for (size_t i = 0; i < p.n; ++i) {
                    rates.clear();
                    for (size_t j = 0; j < p.m; ++j) {
                        const double rate = p.coupons[i * p.m + j];
                        if (!std::isnan(rate)) rates.push_back(rate);
                    }
                    const Date issue =
                        p.issue_dates.empty() || p.issue_dates[i] == INT64_MIN ? Date() : from_days(p.issue_dates[i]);
                    const FixedRateBond bond(static_cast<Natural>(p.settlement_days[i]), p.face_amounts[i],
                                             schedules[i], rates, accrual, ModifiedFollowing, 100.0, issue);
                    checksum += BondFunctions::cleanPrice(bond, p.yield, accrual, Compounded, Annual, p.settlement);
                }
            }
            elapsed = std::chrono::steady_clock::now() - start;
        } else {
            throw std::runtime_error("unknown mode " + mode);
        }
        std::printf("%.9f %.6f\n", std::chrono::duration<double>(elapsed).count(), checksum);
    } catch (const std::exception& e) {
        std::cerr << "price_portfolio: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

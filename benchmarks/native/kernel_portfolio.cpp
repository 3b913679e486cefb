// The bulk kernel's arithmetic alone: the same N bonds priced by the bulk
// kernel's arithmetic in a plain C++ loop on one thread, straight from the
// arrays and the schedules' dates, with no Python and no QuantLib object in
// the loop (QuantLib only fills the calendar's business-day table first).
//
//   kernel_portfolio <dir> <loops>
//
// <dir> holds the raw little-endian files of price_portfolio (meta.txt,
// face_amounts.f8, coupons.f8) and the schedules' date columns written by
// benchmarks/bulk.py: offsets.i8, serials.i4, calendar.i1, convention.i1,
// tenor.i4, flags.u1. Prints the seconds the <loops> repetitions took and the
// sum of the clean prices.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/dates/quantlib_calendars.h"
#include "pricing.h"

namespace bk = corvane::bonds_kernel;
namespace qv = corvane::quantlib_values;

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kernel_portfolio <dir> <loops>\n";
        return 2;
    }
    try {
        const std::string dir = argv[1];
        const long loops = std::stol(argv[2]);
        std::ifstream meta(dir + "/meta.txt");
        size_t n = 0, m = 0;
        std::string calendar;
        long settlement = 0;
        double yield = 0.0;
        if (!(meta >> n >> m >> calendar >> settlement >> yield)) throw std::runtime_error("bad meta.txt");
        const auto offsets = read_column<std::int64_t>(dir + "/offsets.i8");
        const auto serials = read_column<std::int32_t>(dir + "/serials.i4");
        const auto calendars = read_column<std::int8_t>(dir + "/calendar.i1");
        const auto conventions = read_column<std::int8_t>(dir + "/convention.i1");
        const auto tenors = read_column<std::int32_t>(dir + "/tenor.i4");
        const auto flags = read_column<std::uint8_t>(dir + "/flags.u1");
        const auto face = read_column<double>(dir + "/face_amounts.f8");
        const auto coupons = read_column<double>(dir + "/coupons.f8");
        const std::vector<double> redemption(n, 100.0);
        const std::vector<std::uint8_t> refused(n, 0);
        if (offsets.size() != n + 1 || face.size() != n || coupons.size() != n * m)
            throw std::runtime_error("columns differ in length");
        bk::Book book;
        book.size = static_cast<std::int64_t>(n);
        book.offsets = offsets.data();
        book.serials = serials.data();
        book.calendar = calendars.data();
        book.convention = conventions.data();
        book.tenor_months = tenors.data();
        book.flags = flags.data();
        book.face = face.data();
        book.redemption = redemption.data();
        book.coupons = coupons.data();
        book.coupon_columns = static_cast<std::int64_t>(m);
        book.drop_nan_coupons = m > 1;
        book.refused = refused.data();
        book.payment_convention = qv::ModifiedFollowing;
        book.accrual_day_counter = qv::Thirty360BondBasis;
        for (int k = 0; k < qv::calendar_count; ++k)
            book.calendars[k] = &qv::business_day_table(static_cast<qv::CalendarKind>(k));
        const bk::YieldQuote quote{qv::Thirty360BondBasis, qv::Compounded, 1.0};
        std::vector<bk::Flow> flows;
        double checksum = 0.0;
        const auto start = std::chrono::steady_clock::now();
        for (long loop = 0; loop < loops; ++loop) {
            for (std::int64_t i = 0; i < book.size; ++i) {
                bk::BondAnswer answer;
                const auto s = static_cast<bk::Serial>(settlement);
                if (bk::bond_flows(book, i, flows, s) && bk::tradable(flows, s) &&
                    bk::prices(flows, book, i, s, yield, quote, answer))
                    checksum += answer.clean;
            }
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("%.9f %.6f\n", elapsed.count(), checksum);
    } catch (const std::exception& e) {
        std::cerr << "kernel_portfolio: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

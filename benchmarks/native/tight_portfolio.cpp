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
#include "tight_pricing.hpp"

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

using namespace tight;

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

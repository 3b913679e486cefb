// The whole job of the demo's book in a plain C++ program, with no library
// object in the loop: N schedules generated from the effective and
// termination dates and the tenors (QuantLib's Backward rule, integer
// months, no end-of-month roll, ModifiedFollowing on TARGET, written out on
// tables of the calendar filled from QuantLib before the timed loop) into an
// offsets column and a column of 32-bit serials, then the clean prices and
// the accrued amounts of the bonds on those dates by the tight pricing of
// tight_pricing.hpp.
//
//   tight_job <dir> <threads> [<out dir>]
//
// <dir> is a folder written by benchmarks/limit.py (meta.txt, effective.i8,
// termination.i8 as days since 1970-01-01, tenor.i8, face_amounts.f8,
// coupons.f8 of one column). The bonds are cut into <threads> equal ranges,
// one a thread, and every step waits for the one before it. Prints the
// seconds of the whole timed job, then of its generation, clean prices and
// accrued amounts; writes offsets.i8, serials.i4, clean.f8 and accrued.f8 to
// <out dir> if given.
#include "tight_pricing.hpp"

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

using namespace tight;

namespace {

constexpr std::int64_t epoch_serial = 25569;  // 1970-01-01

// The first day of each month from year*12 + month-1 = `first` on, and the
// month's length, from QuantLib.
struct Months {
    int first = 0;
    std::vector<std::int32_t> start;
    std::vector<std::int8_t> length;

    std::int32_t day(int month_index, int day_of_month) const {
        const auto k = static_cast<size_t>(month_index - first);
        return start[k] + std::min<int>(day_of_month, length[k]) - 1;
    }
};

Months make_months(int first, int last) {
    Months m;
    m.first = first;
    for (int k = first; k <= last; ++k) {
        const QuantLib::Date d(1, static_cast<QuantLib::Month>(k % 12 + 1), k / 12);
        m.start.push_back(static_cast<std::int32_t>(d.serialNumber()));
        m.length.push_back(static_cast<std::int8_t>(QuantLib::Date::endOfMonth(d).dayOfMonth()));
    }
    return m;
}

// One schedule's adjusted dates into `out`, as QuantLib's Schedule makes
// them for the Backward rule: the dates step back from termination by whole
// tenors (the day of month kept, or the month's last), a date whose adjusted
// form repeats the last one kept is skipped, the effective date closes the
// list unless it repeats too, every date is adjusted, and the safety checks
// drop a next-to-last date not before the last and a second not after the
// first.
void generate(const Tables& t, const Months& months, std::int32_t effective, std::int32_t termination, int tenor,
              std::vector<std::int32_t>& out) {
    out.clear();
    const Civil end = t.of(termination);
    const int month = end.year * 12 + end.month - 1;
    out.push_back(termination);
    std::int32_t last = t.paid(termination);
    for (int periods = 1;; ++periods) {
        const std::int32_t date = months.day(month - periods * tenor, end.day);
        if (date < effective) break;
        if (t.paid(date) != last) {
            out.push_back(date);
            last = t.paid(date);
        }
    }
    if (t.paid(effective) != last) out.push_back(effective);
    std::reverse(out.begin(), out.end());
    for (auto& d : out) d = t.paid(d);
    const size_t n = out.size();
    if (n >= 2 && out[n - 2] >= out[n - 1]) {
        out[n - 2] = out[n - 1];
        out.pop_back();
    }
    if (out.size() >= 2 && out[1] <= out[0]) out.erase(out.begin());
}

// Room for `count` values of T on fresh pages, asked for as huge pages so
// that the first touch of each costs one fault per 2 MiB and not per 4 KiB
// (the threads' faults would queue on the process's memory map).
template <class T>
struct Pages {
    T* data = nullptr;
    size_t bytes = 0;

    explicit Pages(size_t count) {
        constexpr size_t huge = size_t{1} << 21;
        bytes = std::max<size_t>(huge, (count * sizeof(T) + huge - 1) / huge * huge);
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("out of memory");
        madvise(p, bytes, MADV_HUGEPAGE);
        data = static_cast<T*>(p);
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    ~Pages() { munmap(data, bytes); }
};

// At most the dates of a schedule from `effective` to `termination`.
inline std::int64_t most_dates(const Tables& t, std::int32_t effective, std::int32_t termination, int tenor) {
    const Civil a = t.of(effective), b = t.of(termination);
    return ((b.year - a.year) * 12 + (b.month - a.month)) / tenor + 3;
}

template <class T>
void write(const std::string& path, const T* data, size_t count) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count * sizeof(T)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: tight_job <dir> <threads> [<out dir>]\n";
        return 2;
    }
    try {
        const std::string dir = argv[1];
        const int threads = std::max(1, std::stoi(argv[2]));
        std::ifstream meta(dir + "/meta.txt");
        size_t n = 0, m = 0;
        std::string calendar;
        long settlement = 0;
        double yield = 0.0;
        if (!(meta >> n >> m >> calendar >> settlement >> yield) || m != 1 || calendar != "TARGET")
            throw std::runtime_error("bad meta.txt: one coupon column on TARGET expected");
        const auto effective_days = read_column<std::int64_t>(dir + "/effective.i8");
        const auto termination_days = read_column<std::int64_t>(dir + "/termination.i8");
        const auto tenor = read_column<std::int64_t>(dir + "/tenor.i8");
        const auto face = read_column<double>(dir + "/face_amounts.f8");
        const auto rate = read_column<double>(dir + "/coupons.f8");
        if (effective_days.size() != n || termination_days.size() != n || tenor.size() != n || face.size() != n ||
            rate.size() != n)
            throw std::runtime_error("columns differ in length");
        std::vector<std::int32_t> effective(n), termination(n);
        for (size_t i = 0; i < n; ++i) {
            effective[i] = static_cast<std::int32_t>(effective_days[i] + epoch_serial);
            termination[i] = static_cast<std::int32_t>(termination_days[i] + epoch_serial);
            if (tenor[i] <= 0 || effective[i] >= termination[i])
                throw std::runtime_error("a row outside the demo's rules");
        }
        const auto settle = static_cast<std::int32_t>(settlement);
        const std::int32_t low = std::min(*std::min_element(effective.begin(), effective.end()), settle);
        const std::int32_t high = std::max(*std::max_element(termination.begin(), termination.end()), settle);
        // The tables, before the timed job.
        const Tables tables = make_tables(low - 1, high + 64);
        const auto longest = *std::max_element(tenor.begin(), tenor.end());
        const Civil first = tables.of(low), final = tables.of(high);
        const Months months = make_months(first.year * 12 + first.month - 1 - static_cast<int>(longest) - 1,
                                          final.year * 12 + final.month - 1);

        // Each thread's range, its dates and their row ends, then the one
        // column they are copied into.
        const auto size = static_cast<std::int64_t>(n);
        auto begin_of = [&](int k) { return size * k / threads; };
        std::vector<std::unique_ptr<Pages<std::int32_t>>> chunk_serials(static_cast<size_t>(threads));
        std::vector<std::int64_t> bases(static_cast<size_t>(threads) + 1, 0);
        std::vector<std::int64_t> offsets(n + 1, 0);
        std::unique_ptr<Pages<std::int32_t>> serials;
        std::vector<double> clean_out(n, NAN), accrued_out(n, NAN);
        Book book{offsets.data(), nullptr, face.data(), rate.data(), settle, yield};
        std::vector<std::chrono::steady_clock::time_point> stamps;
        int phase = 0;
        auto step_done = [&]() noexcept {
            if (phase++ == 0) {
                for (int k = 0; k < threads; ++k)
                    bases[static_cast<size_t>(k) + 1] =
                        bases[static_cast<size_t>(k)] +
                        (begin_of(k) == begin_of(k + 1) ? 0 : offsets[static_cast<size_t>(begin_of(k + 1))]);
                // One range is the column already; more are copied into one.
                serials = threads == 1 ? std::move(chunk_serials[0])
                                       : std::make_unique<Pages<std::int32_t>>(static_cast<size_t>(bases.back()));
                book.serials = serials->data;
                return;
            }
            stamps.push_back(std::chrono::steady_clock::now());
        };
        std::barrier sync(threads, step_done);
        auto work = [&](int k) {
            const std::int64_t begin = begin_of(k), end = begin_of(k + 1);
            // The range's dates, and each row's end within them (kept in offsets for now).
            std::int64_t room = 0;
            for (std::int64_t i = begin; i < end; ++i) {
                const auto r = static_cast<size_t>(i);
                room += most_dates(tables, effective[r], termination[r], static_cast<int>(tenor[r]));
            }
            auto& mine = chunk_serials[static_cast<size_t>(k)];
            mine = std::make_unique<Pages<std::int32_t>>(static_cast<size_t>(room));
            std::vector<std::int32_t> row;
            std::int64_t used = 0;
            for (std::int64_t i = begin; i < end; ++i) {
                const auto r = static_cast<size_t>(i);
                generate(tables, months, effective[r], termination[r], static_cast<int>(tenor[r]), row);
                std::memcpy(mine->data + used, row.data(), row.size() * sizeof(std::int32_t));
                used += static_cast<std::int64_t>(row.size());
                offsets[r + 1] = used;
            }
            sync.arrive_and_wait();
            const std::int64_t base = bases[static_cast<size_t>(k)];
            if (base != 0)
                for (std::int64_t i = begin; i < end; ++i) offsets[static_cast<size_t>(i) + 1] += base;
            if (mine) {
                std::memcpy(serials->data + base, mine->data, static_cast<size_t>(used) * sizeof(std::int32_t));
                mine.reset();
            }
            sync.arrive_and_wait();
            for (std::int64_t i = begin; i < end; ++i) clean_out[static_cast<size_t>(i)] = clean(book, tables, i);
            sync.arrive_and_wait();
            for (std::int64_t i = begin; i < end; ++i) accrued_out[static_cast<size_t>(i)] = accrued(book, tables, i);
            sync.arrive_and_wait();
        };
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int k = 1; k < threads; ++k) workers.emplace_back(work, k);
        work(0);
        for (auto& w : workers) w.join();
        using seconds = std::chrono::duration<double>;
        const double total = seconds(stamps[2] - start).count();
        const double generation = seconds(stamps[0] - start).count();
        const double pricing = seconds(stamps[1] - stamps[0]).count();
        const double accruing = seconds(stamps[2] - stamps[1]).count();
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i)
            if (std::isfinite(clean_out[i])) sum += clean_out[i] + accrued_out[i];
        std::printf("%.9f %.9f %.9f %.9f %.6f\n", total, generation, pricing, accruing, sum);
        if (argc == 4) {
            const std::string out = argv[3];
            write(out + "/offsets.i8", offsets.data(), n + 1);
            write(out + "/serials.i4", serials->data, static_cast<size_t>(bases.back()));
            write(out + "/clean.f8", clean_out.data(), n);
            write(out + "/accrued.f8", accrued_out.data(), n);
        }
    } catch (const std::exception& e) {
        std::cerr << "tight_job: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

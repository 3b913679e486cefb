// Dates and serial numbers without QuantLib's calendar conversions, for the
// stand-ins' bulk paths.
#pragma once

#include <ql/time/date.hpp>

#include <cstdint>
#include <cstring>

namespace corvane::siblings {

// Serial numbers read straight from a QuantLib::Date's representation, and
// dates made straight from it. This
// QuantLib keeps a date as a time stamp (a count of ticks), and turning it
// back into a serial number through the library converts it to a calendar
// date and back. The tick arithmetic is derived from dates of known serial
// and checked against the library before it is used, at the days of every
// year of its range where years and leap days turn (1 January, the last
// day of February, 1 March, 31 December): a stamp counts ticks from an
// epoch, linear in the day, and the check finds another resolution,
// another epoch or a calendar conversion gone wrong there (the test suite
// checks every serial). A date that is not at midnight goes through the
// library.
class DateStamps {
public:
    DateStamps() {
        const QuantLib::Date a(QuantLib::Date::minDate()), b(QuantLib::Date::maxDate());
        const std::int64_t ra = raw(a), rb = raw(b);
        const std::int64_t span = b.serialNumber() - a.serialNumber();
        if (span <= 0 || (rb - ra) % span != 0) return;
        ticks_per_day_ = (rb - ra) / span;
        if (ticks_per_day_ <= 0 || ra % ticks_per_day_ != 0) return;
        offset_ = ra / ticks_per_day_ - a.serialNumber();
        for (int year = a.year(); year <= b.year(); ++year) {
            const QuantLib::Date turns[] = {QuantLib::Date(1, QuantLib::January, year),
                                            QuantLib::Date::endOfMonth(QuantLib::Date(1, QuantLib::February, year)),
                                            QuantLib::Date(1, QuantLib::March, year),
                                            QuantLib::Date(31, QuantLib::December, year)};
            for (const QuantLib::Date& d : turns) {
                if (!matches(d)) {
                    ticks_per_day_ = 0;
                    return;
                }
            }
        }
    }
    // The date of serial `s` (within QuantLib's range), made from its time
    // stamp when the check passed.
    QuantLib::Date date(std::int32_t s) const {
        if (ticks_per_day_ <= 0) return QuantLib::Date(static_cast<QuantLib::Date::serial_type>(s));
        QuantLib::Date d;
        const std::int64_t r = (static_cast<std::int64_t>(s) + offset_) * ticks_per_day_;
        std::memcpy(static_cast<void*>(&d), &r, sizeof r);
        return d;
    }

    std::int32_t operator()(const QuantLib::Date& d) const {
        // A day of microsecond ticks (boost's default resolution) is divided
        // by as a constant, which the compiler turns into a multiplication.
        if (ticks_per_day_ == microsecond_day) return serial<microsecond_day>(d);
        if (ticks_per_day_ > 0) {
            const std::int64_t r = raw(d);
            if (r % ticks_per_day_ == 0) return static_cast<std::int32_t>(r / ticks_per_day_ - offset_);
        }
        return static_cast<std::int32_t>(d.serialNumber());
    }

private:
    static constexpr std::int64_t microsecond_day = 86'400'000'000;

    template <std::int64_t ticks_per_day>
    std::int32_t serial(const QuantLib::Date& d) const {
        const std::int64_t r = raw(d);
        if (r % ticks_per_day == 0) return static_cast<std::int32_t>(r / ticks_per_day - offset_);
        return static_cast<std::int32_t>(d.serialNumber());
    }
    // Whether the stamp of `d` is the one the arithmetic makes of its serial.
    bool matches(const QuantLib::Date& d) const {
        const std::int64_t r = raw(d);
        return r % ticks_per_day_ == 0 && r / ticks_per_day_ - offset_ == d.serialNumber();
    }
    static std::int64_t raw(const QuantLib::Date& d) {
        static_assert(sizeof(QuantLib::Date) == sizeof(std::int64_t));
        std::int64_t r;
        std::memcpy(&r, static_cast<const void*>(&d), sizeof r);
        return r;
    }
    std::int64_t ticks_per_day_ = 0;
    std::int64_t offset_ = 0;
};

// The process's one checked reader, made on first use.
inline const DateStamps& date_stamps() {
    static const DateStamps stamps;
    return stamps;
}

}  // namespace corvane::siblings

// The values that cross between Python and QuantLib, with their limits and
// arithmetic: day counts and serial numbers, QuantLib's date range, the
// Natural range, the business-day conventions, compoundings and frequencies,
// and the day counters and calendars known by name. Header-only, with no
// Python and no QuantLib in it, so that native kernels and benchmark
// programs can share it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace corvane::quantlib_values {

// ---- dates ------------------------------------------------------------------

// A day count is days since 1970-01-01 (what datetime64[D] holds); a QuantLib
// serial number is that count plus the serial of 1970-01-01.
inline constexpr std::int64_t epoch_serial = 25569;

// QuantLib's dates: 1901-01-01 to 2199-12-31.
inline constexpr std::int64_t min_serial = 367;
inline constexpr std::int64_t max_serial = 109574;
inline constexpr std::int64_t min_day_count = min_serial - epoch_serial;
inline constexpr std::int64_t max_day_count = max_serial - epoch_serial;
// The range as messages write it; the macro is for joining into literals.
#define CORVANE_QUANTLIB_DATE_RANGE "1901-01-01 to 2199-12-31"
inline constexpr std::string_view date_range_text = CORVANE_QUANTLIB_DATE_RANGE;

// NumPy's NaT as a day count.
inline constexpr std::int64_t nat_day_count = INT64_MIN;

constexpr bool serial_in_range(std::int64_t serial) noexcept { return serial >= min_serial && serial <= max_serial; }

struct CivilDate {
    int year;
    int month;  // 1..12
    int day;    // 1..31
};

constexpr bool is_leap(int year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr int month_length(int month, bool leap) noexcept {
    constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap ? 29 : lengths[month - 1];
}

// The calendar date of a serial number (proleptic Gregorian, exact for every
// serial QuantLib holds).
constexpr CivilDate civil_from_serial(std::int64_t serial) noexcept {
    const std::int64_t z = serial - epoch_serial + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day};
}

// The serial number of a calendar date.
constexpr std::int64_t serial_from_civil(int year, int month, int day) noexcept {
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + epoch_serial;
}

static_assert(serial_from_civil(1970, 1, 1) == epoch_serial);
static_assert(serial_from_civil(1901, 1, 1) == min_serial);
static_assert(serial_from_civil(2199, 12, 31) == max_serial);
static_assert(civil_from_serial(max_serial).year == 2199);

// ---- QuantLib's Natural -------------------------------------------------------

inline constexpr std::int64_t natural_min = 0;
inline constexpr std::int64_t natural_max = 4294967295LL;
// What a value outside the range is told, as literals to join into messages.
#define CORVANE_NATURAL_NEGATIVE "can't convert negative value to QuantLib::Natural"
#define CORVANE_NATURAL_TOO_LARGE "value too large to convert to QuantLib::Natural"

// ---- business-day conventions, numbered as QuantLib numbers them ---------------

enum Convention : int {
    Following = 0,
    ModifiedFollowing = 1,
    Preceding = 2,
    ModifiedPreceding = 3,
    Unadjusted = 4,
    HalfMonthModifiedFollowing = 5,
    Nearest = 6,
};
inline constexpr int convention_count = 7;
inline constexpr std::array<std::string_view, convention_count> convention_names = {
    "Following",  "ModifiedFollowing",          "Preceding", "ModifiedPreceding",
    "Unadjusted", "HalfMonthModifiedFollowing", "Nearest",
};

constexpr bool convention_in_range(std::int64_t value) noexcept { return value >= 0 && value < convention_count; }

// ---- compoundings and frequencies ---------------------------------------------

enum Compounding : int {
    Simple = 0,
    Compounded = 1,
    Continuous = 2,
    SimpleThenCompounded = 3,
    CompoundedThenSimple = 4,
};
inline constexpr int compounding_count = 5;

// Frequencies are events per year; these two have no rate of their own.
inline constexpr int no_frequency = -1;
inline constexpr int once = 0;
inline constexpr int other_frequency = 999;

// Whether a rate compounded this way needs a frequency of events per year.
constexpr bool compounding_uses_frequency(int compounding) noexcept {
    return compounding == Compounded || compounding == SimpleThenCompounded || compounding == CompoundedThenSimple;
}

// ---- day counters and calendars known by name ----------------------------------

enum DayCounterKind : int {
    Actual360 = 0,
    Actual365Fixed = 1,
    Thirty360BondBasis = 2,
    ActualActualISDA = 3,
};
inline constexpr int day_counter_count = 4;
inline constexpr std::array<std::string_view, day_counter_count> day_counter_names = {
    "Actual/360",
    "Actual/365 (Fixed)",
    "30/360",
    "Actual/Actual (ISDA)",
};

enum CalendarKind : int {
    NullCalendar = 0,
    Target = 1,
    UnitedStatesGovernmentBond = 2,
    UnitedStatesSettlement = 3,
    UnitedKingdomExchange = 4,
    WeekendsOnly = 5,
};
inline constexpr int calendar_count = 6;
inline constexpr std::array<std::string_view, calendar_count> calendar_names = {
    "NullCalendar",           "TARGET",       "UnitedStates/GovernmentBond", "UnitedStates/Settlement",
    "UnitedKingdom/Exchange", "WeekendsOnly",
};

// The position of `name` in `names`, or -1.
template <std::size_t count>
constexpr int index_of(const std::array<std::string_view, count>& names, std::string_view name) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

}  // namespace corvane::quantlib_values

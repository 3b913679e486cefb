// Dates as the stand-ins take them: day counts since 1970-01-01 (what NumPy's
// datetime64[D] holds), their text, and a date argument given as a Date, a
// datetime.date or a numpy.datetime64.
#pragma once

#include "common/errors.hpp"
#include "common/types.hpp"

#include <corvane/dates/quantlib_values.h>

#include <climits>
#include <cstdio>

namespace corvane::siblings {

// A QuantLib serial number is a day count since 1970-01-01 plus
// epoch_serial; QuantLib's dates run from min_serial to max_serial, and
// serial 0 is the null date.
using quantlib_values::epoch_serial;
using quantlib_values::max_day_count;
using quantlib_values::max_serial;
using quantlib_values::min_day_count;
using quantlib_values::min_serial;
using quantlib_values::serial_in_range;
static_assert(sizeof(QuantLib::Date::serial_type) == 8);

// The serial number of `date`, 0 for the null date; false for a date outside
// QuantLib's range (QuantLib's own arithmetic can step there, and its
// serialNumber() then throws).
inline bool serial_of(const QuantLib::Date& date, long long& out) noexcept {
    try {
        out = date == QuantLib::Date() ? 0 : static_cast<long long>(date.serialNumber());
        return out == 0 || serial_in_range(out);
    } catch (...) {
        return false;
    }
}

// The date `days` days after 1970-01-01, or false if QuantLib cannot hold it.
inline bool date_from_days(long long days, QuantLib::Date& out) noexcept {
    if (days < min_day_count || days > max_day_count) return false;
    out = QuantLib::Date(static_cast<QuantLib::Date::serial_type>(days + epoch_serial));
    return true;
}

// The date `days` days after 1970-01-01, made as the collection makes an issue
// date: QuantLib's own RuntimeError for a date outside its range, and
// OverflowError for a day count that has no serial number. `where`, when
// given, starts the message ("effective_dates[3]: ...").
inline bool quantlib_date_from_days(long long days, const char* where, QuantLib::Date& out) noexcept {
    if (days > LLONG_MAX - epoch_serial) {
        PyErr_Format(PyExc_OverflowError, "%s%sday count %lld too large to convert to a QuantLib::Date",
                     where ? where : "", where ? ": " : "", days);
        return false;
    }
    return call_quantlib(
        [&]() -> bool {
            out = QuantLib::Date(static_cast<QuantLib::Date::serial_type>(days + epoch_serial));
            return true;
        },
        PyExc_RuntimeError, where);
}

// A date as YYYY-MM-DD, for messages.
struct DateText {
    char text[48];
};

// The date `days` days after 1970-01-01 in the proleptic Gregorian calendar,
// whether QuantLib can hold it or not.
inline DateText days_text(long long days) noexcept {
    DateText out{};
    if (days < -1'000'000'000'000LL || days > 1'000'000'000'000LL) {
        std::snprintf(out.text, sizeof out.text, "day %lld after 1970-01-01", days);
        return out;
    }
    // Days to civil date, after Howard Hinnant's civil_from_days.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2);
    std::snprintf(out.text, sizeof out.text, "%04lld-%02lld-%02lld", year, month, day);
    return out;
}

// A QuantLib date (or serial number) as YYYY-MM-DD, "the null date" for serial 0.
inline DateText serial_text(long long serial) noexcept {
    if (serial == 0) return DateText{"the null date"};
    return days_text(serial - epoch_serial);
}

// Any date QuantLib holds, those outside its range included.
inline DateText date_text(const QuantLib::Date& date) noexcept {
    long long serial = 0;
    if (serial_of(date, serial)) return serial_text(serial);
#ifdef QL_HIGH_RESOLUTION_DATE
    try {
        const boost::gregorian::date day = date.dateTime().date();
        if (!day.is_special()) {
            const auto ymd = day.year_month_day();
            DateText out{};
            std::snprintf(out.text, sizeof out.text, "%04d-%02d-%02d", static_cast<int>(ymd.year),
                          static_cast<int>(ymd.month), static_cast<int>(ymd.day));
            return out;
        }
    } catch (...) {
    }
#endif
    return DateText{"a date outside QuantLib's range"};
}

// `module.name`, imported once and kept; nullptr with an exception set on failure.
inline PyObject* cached_attribute(PyObject*& cache, const char* module, const char* name) noexcept {
    if (cache) return cache;
    Ref imported = Ref::steal(PyImport_ImportModule(module));
    if (!imported) return nullptr;
    cache = PyObject_GetAttrString(imported.get(), name);
    return cache;
}

// The day count since 1970-01-01 of a datetime.date (a datetime by its date)
// or a numpy.datetime64 (the day it falls in; NaT gives LLONG_MIN). 1 when
// `value` is one of them, 0 when it is neither, -1 with an exception set.
inline int day_count_of(PyObject* value, long long& days) noexcept {
    static PyObject* python_date = nullptr;  // datetime.date
    PyObject* date_class = cached_attribute(python_date, "datetime", "date");
    if (!date_class) return -1;
    int is = PyObject_IsInstance(value, date_class);
    if (is < 0) return -1;
    if (is) {
        Ref ordinal = Ref::steal(PyObject_CallMethod(value, "toordinal", nullptr));
        if (!ordinal) return -1;
        const long long n = PyLong_AsLongLong(ordinal.get());
        if (n == -1 && PyErr_Occurred()) return -1;
        days = n - 719163;  // date(1970, 1, 1).toordinal()
        return 1;
    }
    // A datetime64 exists only once NumPy is loaded.
    Ref name = Ref::steal(PyUnicode_FromString("numpy"));
    if (!name) return -1;
    Ref numpy = Ref::steal(PyImport_GetModule(name.get()));
    if (!numpy) return PyErr_Occurred() ? -1 : 0;
    Ref datetime64 = Ref::steal(PyObject_GetAttrString(numpy.get(), "datetime64"));
    if (!datetime64) return -1;
    is = PyObject_IsInstance(value, datetime64.get());
    if (is <= 0) return is;
    Ref in_days = Ref::steal(PyObject_CallMethod(value, "astype", "s", "datetime64[D]"));
    if (!in_days) return -1;
    Ref count = Ref::steal(PyObject_CallMethod(in_days.get(), "astype", "s", "int64"));
    if (!count) return -1;
    Ref integer = Ref::steal(PyNumber_Index(count.get()));
    if (!integer) return -1;
    days = PyLong_AsLongLong(integer.get());
    if (days == -1 && PyErr_Occurred()) return -1;
    return 1;
}

// A date argument of a question, named `what` in errors: a Date (taken as it
// is, the null date included), a datetime.date or a numpy.datetime64. The
// last two go through their day count as the collection's issue dates do, so
// a date outside QuantLib's range gets QuantLib's RuntimeError; NaT is a
// ValueError.
inline bool to_date_argument(PyObject* value, PyTypeObject* date_type, const char* what, QuantLib::Date& out) noexcept {
    if (PyObject_TypeCheck(value, date_type)) {
        out = reinterpret_cast<DateObject*>(value)->date;
        return true;
    }
    long long days = 0;
    const int found = day_count_of(value, days);
    if (found < 0) return false;
    if (found == 0) {
        PyErr_Format(PyExc_TypeError, "%s must be a Date, datetime.date or numpy.datetime64, not %.100s", what,
                     Py_TYPE(value)->tp_name);
        return false;
    }
    if (days == LLONG_MIN) {
        PyErr_Format(PyExc_ValueError, "%s is NaT", what);
        return false;
    }
    return quantlib_date_from_days(days, what, out);
}

}  // namespace corvane::siblings

// Opening the book's arrays and checking their lengths against each other.
#include "columns.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "corvane/dates/quantlib_calendars.h"
#include "parallel.h"

namespace corvane::bonds_kernel {
namespace {

// The book's scalars: the coupon columns, whether NaN coupons are dropped,
// the payment convention and the accrual day counter.
struct BookScalars {
    long long columns = 0;
    int drop_nan = 0;
    long payment = 0;
    long day_counter = 0;
};

bool open_arrays(PyObject* const* item, BookColumns& c) {
    return c.offsets.open(item[0], "offsets", int64_kinds) && c.serials.open(item[1], "serials", int32_kinds) &&
           c.calendar.open(item[2], "calendar", int8_kinds) && c.convention.open(item[3], "convention", int8_kinds) &&
           c.tenor.open(item[4], "tenor_months", int32_kinds) && c.flags.open(item[5], "flags", uint8_kinds) &&
           c.face.open(item[6], "face", float64_kinds) && c.redemption.open(item[7], "redemption", float64_kinds) &&
           c.coupons.open(item[8], "coupons", float64_kinds) && c.refused.open(item[11], "refused", uint8_kinds);
}

bool read_scalars(PyObject* const* item, BookScalars& s) {
    s.columns = PyLong_AsLongLong(item[9]);
    s.drop_nan = PyObject_IsTrue(item[10]);
    s.payment = PyLong_AsLong(item[12]);
    s.day_counter = PyLong_AsLong(item[13]);
    return !PyErr_Occurred() && s.drop_nan >= 0;
}

// Every array holds one value a bond (coupons `columns` a bond, offsets one
// more), the offsets run from 0 without going back, and the scalars are in
// their ranges.
bool check_shapes(const BookColumns& c, const BookScalars& s) {
    const std::int64_t n = c.face.size();
    if (c.offsets.size() != n + 1 || c.calendar.size() != n || c.convention.size() != n || c.tenor.size() != n ||
        c.flags.size() != n || c.redemption.size() != n || c.refused.size() != n || s.columns < 1 ||
        c.coupons.size() != n * s.columns || (n > 0 && c.offsets[n] != c.serials.size())) {
        PyErr_SetString(PyExc_ValueError, "book: the arrays differ in length");
        return false;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        if (c.offsets[i] < 0 || c.offsets[i] > c.offsets[i + 1]) {
            PyErr_SetString(PyExc_ValueError, "book: offsets must be nondecreasing from 0");
            return false;
        }
    }
    if (!qv::convention_in_range(s.payment) || s.day_counter < 0 || s.day_counter >= qv::day_counter_count) {
        PyErr_SetString(PyExc_ValueError, "book: payment convention or day counter out of range");
        return false;
    }
    return true;
}

void fill_book(const BookColumns& c, const BookScalars& s, Book& b) {
    b.size = c.face.size();
    b.offsets = c.offsets.data();
    b.serials = c.serials.data();
    b.calendar = c.calendar.data();
    b.convention = c.convention.data();
    b.tenor_months = c.tenor.data();
    b.flags = c.flags.data();
    b.face = c.face.data();
    b.redemption = c.redemption.data();
    b.coupons = c.coupons.data();
    b.coupon_columns = s.columns;
    b.drop_nan_coupons = s.drop_nan != 0;
    b.refused = c.refused.data();
    b.payment_convention = static_cast<int>(s.payment);
    b.accrual_day_counter = static_cast<int>(s.day_counter);
}

// What one look at every bond's row finds: the calendars the rows name,
// the days each calendar's table must know, and the first and last serials
// inside QuantLib's dates of the rows' schedules (low > high for none).
struct RowScan {
    bool used[qv::calendar_count] = {};
    corvane::business_days::NeededDays needed[qv::calendar_count];
    Serial low = qv::max_serial, high = qv::min_serial;
    bool bad_calendar = false;

    void add(const Book& b, std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            const int kind = b.calendar[i];
            if (kind >= qv::calendar_count) {
                bad_calendar = true;
                return;
            }
            const std::int64_t first = b.offsets[i], last = b.offsets[i + 1];
            for (std::int64_t k = first; k < last; ++k) {
                const Serial s = b.serials[k];
                if (s < qv::min_serial || s > qv::max_serial) continue;
                low = s < low ? s : low;
                high = s > high ? s : high;
            }
            if (kind < 0) continue;
            used[kind] = true;
            if (last > first) needed[kind].add(b.serials[first], b.serials[last - 1]);
        }
    }
    void merge(const RowScan& other) {
        for (int k = 0; k < qv::calendar_count; ++k) {
            used[k] = used[k] || other.used[k];
            needed[k].merge(other.needed[k]);
        }
        low = other.low < low ? other.low : low;
        high = other.high > high ? other.high : high;
        bad_calendar = bad_calendar || other.bad_calendar;
    }
};

// The rows looked at on `threads` threads without the interpreter lock
// (plain memory), each chunk's findings merged into `scan`.
bool scan_rows(const Book& b, long long threads, RowScan& scan) {
    std::mutex merging;
    return run_rows(b.size, threads, Py_None, [&](std::int64_t begin, std::int64_t end) {
               RowScan chunk;
               chunk.add(b, begin, end);
               const std::lock_guard<std::mutex> hold(merging);
               scan.merge(chunk);
           }) == 0;
}

// The business-day tables of the calendars the book's rows name, each
// filled here, on the calling thread, for the days from its rows' first
// dates to their last, so that the workers only read them.
bool load_calendars(Book& b, const RowScan& scan) {
    if (scan.bad_calendar) {
        PyErr_SetString(PyExc_ValueError, "book: calendar out of range");
        return false;
    }
    try {
        for (int k = 0; k < qv::calendar_count; ++k)
            if (scan.used[k])
                b.calendars[k] = &qv::business_day_table(static_cast<qv::CalendarKind>(k), scan.needed[k]);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return false;
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return false;
    }
    return true;
}

// Whether bond i passes schedule_checks and its payment dates are
// QuantLib's and never go back (0 for a refused bond).
std::uint8_t schedule_passes(const Book& b, const DateTables& tables, std::int64_t i) {
    if (b.refused[i] || !schedule_checks(b, i)) return 0;
    const Serial* date = b.serials + b.offsets[i];
    const std::int64_t dates = b.offsets[i + 1] - b.offsets[i];
    const BusinessDays& days = *b.calendars[b.calendar[i]];
    Serial last = 0;
    for (std::int64_t k = 1; k < dates; ++k) {
        const Serial paid = tables.payment(days, b.calendar[i], b.payment_convention, date[k]);
        if (paid < 0 || paid < last) return 0;
        last = paid;
    }
    return 1;
}

// The tables of the dates the book's schedules hold, on the calling
// thread, and the per-bond schedule checks made with them on `threads`
// threads without the interpreter lock (plain memory: the business-day
// tables are filled before).
bool make_tables(BookColumns& c, const RowScan& scan, long long threads) {
    const Serial low = scan.low, high = scan.high;
    try {
        make_date_tables(low, high, c.book.calendars, c.book.payment_convention, c.tables);
        c.schedule_ok.assign(static_cast<size_t>(c.book.size), 0);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return false;
    }
    c.book.tables = &c.tables;
    const Book& b = c.book;
    std::uint8_t* ok = c.schedule_ok.data();
    if (run_rows(b.size, threads, Py_None, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) ok[i] = schedule_passes(b, c.tables, i);
        }) < 0)
        return false;
    c.book.schedule_ok = ok;
    return true;
}

}  // namespace

bool open_book(PyObject* tuple, BookColumns& c, long long threads) {
    if (!PyTuple_Check(tuple) || PyTuple_GET_SIZE(tuple) != 14) {
        PyErr_SetString(PyExc_TypeError, "book: expected a tuple of 14 items");
        return false;
    }
    PyObject* const* item = &PyTuple_GET_ITEM(tuple, 0);
    BookScalars scalars;
    if (!open_arrays(item, c) || !read_scalars(item, scalars) || !check_shapes(c, scalars)) return false;
    fill_book(c, scalars, c.book);
    try {
        auto scan = std::make_unique<RowScan>();
        if (!scan_rows(c.book, threads, *scan) || !load_calendars(c.book, *scan)) return false;
        return make_tables(c, *scan, threads);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return false;
    }
}

bool open_value_checks(PyObject* settlement_days, PyObject* issue_days, BookColumns& c) {
    const std::int64_t n = c.book.size;
    auto open = [n](PyObject* object, const char* name, Column<std::int64_t>& column, const std::int64_t*& at) {
        if (object == Py_None) return true;
        if (!column.open(object, name, int64_kinds)) return false;
        if (column.size() != n) {
            PyErr_SetString(PyExc_ValueError, "book: the arrays differ in length");
            return false;
        }
        at = column.data();
        return true;
    };
    return open(settlement_days, "settlement_days", c.settlement_days, c.book.settlement_days) &&
           open(issue_days, "issue_days", c.issue_days, c.book.issue_days);
}

}  // namespace corvane::bonds_kernel

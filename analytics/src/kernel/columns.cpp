// Opening the book's arrays and checking their lengths against each other.
#include "columns.h"

#include <new>

#include "corvane/dates/quantlib_calendars.h"

namespace corvane::bonds_kernel {

bool open_book(PyObject* tuple, BookColumns& c) {
    if (!PyTuple_Check(tuple) || PyTuple_GET_SIZE(tuple) != 14) {
        PyErr_SetString(PyExc_TypeError, "book: expected a tuple of 14 items");
        return false;
    }
    PyObject* const* item = &PyTuple_GET_ITEM(tuple, 0);
    if (!c.offsets.open(item[0], "offsets", int64_kinds) || !c.serials.open(item[1], "serials", int32_kinds) ||
        !c.calendar.open(item[2], "calendar", int8_kinds) || !c.convention.open(item[3], "convention", int8_kinds) ||
        !c.tenor.open(item[4], "tenor_months", int32_kinds) || !c.flags.open(item[5], "flags", uint8_kinds) ||
        !c.face.open(item[6], "face", float64_kinds) || !c.redemption.open(item[7], "redemption", float64_kinds) ||
        !c.coupons.open(item[8], "coupons", float64_kinds) || !c.refused.open(item[11], "refused", uint8_kinds))
        return false;
    const long long columns = PyLong_AsLongLong(item[9]);
    const int drop_nan = PyObject_IsTrue(item[10]);
    const long payment = PyLong_AsLong(item[12]);
    const long day_counter = PyLong_AsLong(item[13]);
    if (PyErr_Occurred() || drop_nan < 0) return false;
    const std::int64_t n = c.face.size();
    if (c.offsets.size() != n + 1 || c.calendar.size() != n || c.convention.size() != n || c.tenor.size() != n ||
        c.flags.size() != n || c.redemption.size() != n || c.refused.size() != n || columns < 1 ||
        c.coupons.size() != n * columns || (n > 0 && c.offsets[n] != c.serials.size())) {
        PyErr_SetString(PyExc_ValueError, "book: the arrays differ in length");
        return false;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        if (c.offsets[i] < 0 || c.offsets[i] > c.offsets[i + 1]) {
            PyErr_SetString(PyExc_ValueError, "book: offsets must be nondecreasing from 0");
            return false;
        }
    }
    if (!qv::convention_in_range(payment) || day_counter < 0 || day_counter >= qv::day_counter_count) {
        PyErr_SetString(PyExc_ValueError, "book: payment convention or day counter out of range");
        return false;
    }
    Book& b = c.book;
    b.size = n;
    b.offsets = c.offsets.data();
    b.serials = c.serials.data();
    b.calendar = c.calendar.data();
    b.convention = c.convention.data();
    b.tenor_months = c.tenor.data();
    b.flags = c.flags.data();
    b.face = c.face.data();
    b.redemption = c.redemption.data();
    b.coupons = c.coupons.data();
    b.coupon_columns = columns;
    b.drop_nan_coupons = drop_nan != 0;
    b.refused = c.refused.data();
    b.payment_convention = static_cast<int>(payment);
    b.accrual_day_counter = static_cast<int>(day_counter);
    bool used[qv::calendar_count] = {};
    for (std::int64_t i = 0; i < n; ++i) {
        const int kind = b.calendar[i];
        if (kind >= qv::calendar_count) {
            PyErr_SetString(PyExc_ValueError, "book: calendar out of range");
            return false;
        }
        if (kind >= 0) used[kind] = true;
    }
    try {
        for (int k = 0; k < qv::calendar_count; ++k)
            if (used[k]) b.calendars[k] = &qv::business_day_table(static_cast<qv::CalendarKind>(k));
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return false;
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return false;
    }
    return true;
}

}  // namespace corvane::bonds_kernel

// Plain views of the arrays handed to the kernel, through the buffer
// protocol, and the book assembled from them.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "book.h"

namespace corvane::bonds_kernel {

// A C-contiguous buffer of elements of `T`, checked by item size and kind.
template <class T>
class Column {
public:
    Column() = default;
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    ~Column() {
        if (view_.obj) PyBuffer_Release(&view_);
    }
    // `kinds`: the struct format letters accepted. False with TypeError set.
    bool open(PyObject* object, const char* name, const char* kinds, bool writable = false) {
        const int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
        if (PyObject_GetBuffer(object, &view_, flags) < 0) return false;
        const char* format = view_.format ? view_.format : "B";
        if (*format == '=' || *format == '<' || *format == '@') ++format;
        if (view_.itemsize != static_cast<Py_ssize_t>(sizeof(T)) || !std::strchr(kinds, *format) || format[1] != '\0') {
            PyErr_Format(PyExc_TypeError, "%s: expected a contiguous array of %zd-byte items ('%s'), not '%s'", name,
                         sizeof(T), kinds, view_.format ? view_.format : "B");
            return false;
        }
        return true;
    }
    std::int64_t size() const { return view_.len / static_cast<Py_ssize_t>(sizeof(T)); }
    T* data() const { return static_cast<T*>(view_.buf); }
    const T& operator[](std::int64_t i) const { return data()[i]; }

private:
    Py_buffer view_{};
};

inline constexpr const char int64_kinds[] = "lq";
inline constexpr const char int32_kinds[] = "i";
inline constexpr const char int8_kinds[] = "b";
inline constexpr const char uint8_kinds[] = "B?";
inline constexpr const char float64_kinds[] = "d";

// The arrays of a book, kept open for the call; see Book for their meaning.
struct BookColumns {
    Column<std::int64_t> offsets;
    Column<std::int32_t> serials;
    Column<std::int8_t> calendar;
    Column<std::int8_t> convention;
    Column<std::int32_t> tenor;
    Column<std::uint8_t> flags;
    Column<double> face;
    Column<double> redemption;
    Column<double> coupons;
    Column<std::uint8_t> refused;
    Column<std::int64_t> settlement_days;
    Column<std::int64_t> issue_days;
    DateTables tables;
    std::vector<std::uint8_t> schedule_ok;
    Book book;
};

// Opens the book tuple (offsets, serials, calendar, convention, tenor_months,
// flags, face, redemption, coupons, coupon_columns, drop_nan, refused,
// payment_convention, accrual_day_counter) and builds the business-day
// tables it needs (on the calling thread), then the date tables and the
// per-bond schedule checks, those on `threads` threads. False with an
// exception set.
bool open_book(PyObject* tuple, BookColumns& columns, long long threads = 1);

// Opens the settlement days and issue days (each None, or one int64 a
// bond) that every question checks again; false with an exception set.
bool open_value_checks(PyObject* settlement_days, PyObject* issue_days, BookColumns& columns);

// A per-bond input given once for all bonds (one element) or per bond.
template <class T>
struct Broadcast {
    const T* data;
    bool each;
    const T& operator[](std::int64_t i) const { return data[each ? i : 0]; }
};

// `column` as one value for all or one per bond; false with ValueError set
// for another length.
template <class T>
bool broadcast(const Column<T>& column, std::int64_t n, const char* name, Broadcast<T>& out) {
    if (column.size() != 1 && column.size() != n) {
        PyErr_Format(PyExc_ValueError, "%s: expected 1 or %lld values, got %lld", name, static_cast<long long>(n),
                     static_cast<long long>(column.size()));
        return false;
    }
    out = {column.data(), column.size() != 1};
    return true;
}

// An output of exactly n elements; false with ValueError set otherwise.
template <class T>
bool output(PyObject* object, const char* name, const char* kinds, std::int64_t n, Column<T>& column) {
    if (!column.open(object, name, kinds, true)) return false;
    if (column.size() != n) {
        PyErr_Format(PyExc_ValueError, "%s: expected %lld values, got %lld", name, static_cast<long long>(n),
                     static_cast<long long>(column.size()));
        return false;
    }
    return true;
}

}  // namespace corvane::bonds_kernel

// The rows of a Schedules made by Schedules.generate (or sliced from one):
// the columns of
// corvane/layout/schedule_columns.h (the collection's date columns, written
// by the generating threads), the rule of the call, and the Schedule of each
// row QuantLib made because the table generator left it. A row's Schedule
// is made from its columns when it is asked for; the last few made are
// kept, one for each of `recent_count` places (row i in place i % that), so
// that asking again for a row just asked for gives the same object, as a
// collection of Schedule objects does.
#pragma once

#include "common/native_values.hpp"
#include "portfolio/date_columns.hpp"
#include "portfolio/fast_schedules.hpp"

#include "corvane/layout/schedule_columns.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace corvane::siblings {

struct GeneratedRows {
    explicit GeneratedRows(const GenerationRule& rule) : rule(rule) {}
    GeneratedRows(const GeneratedRows&) = delete;
    GeneratedRows& operator=(const GeneratedRows&) = delete;
    // With the interpreter lock held.
    ~GeneratedRows() {
        for (auto& row : quantlib_rows) Py_XDECREF(row.second);
        for (auto& row : recent) Py_XDECREF(row.second);
    }

    static constexpr Py_ssize_t recent_count = 64;

    RowRule rule;
    // The rows QuantLib made, in row order, each with its Schedule (owned).
    std::vector<std::pair<Py_ssize_t, PyObject*>> quantlib_rows;
    // The Schedules made last, by place (owned; empty until a row is asked for).
    std::vector<std::pair<Py_ssize_t, PyObject*>> recent;

    // Row i's Schedule if QuantLib made it (borrowed), or nullptr.
    PyObject* quantlib_row(Py_ssize_t i) const noexcept {
        const auto at =
            std::lower_bound(quantlib_rows.begin(), quantlib_rows.end(), i,
                             [](const std::pair<Py_ssize_t, PyObject*>& row, Py_ssize_t j) { return row.first < j; });
        return at != quantlib_rows.end() && at->first == i ? at->second : nullptr;
    }
};

// The generated rows of a collection, owned by it, or nullptr for one made
// from Schedule objects.
inline GeneratedRows*& generated_rows(SchedulesObject* self) noexcept {
    static_assert(sizeof(void*) == sizeof(GeneratedRows*));
    return reinterpret_cast<GeneratedRows*&>(self->reserved_[1]);
}

namespace detail {

template <class T>
bool column_value(PyObject* column, Py_ssize_t i, T& out) {
    if (!PyByteArray_Check(column) || i < 0 ||
        (i + 1) * static_cast<Py_ssize_t>(sizeof(T)) > PyByteArray_GET_SIZE(column))
        return false;
    std::memcpy(&out, PyByteArray_AS_STRING(column) + i * static_cast<Py_ssize_t>(sizeof(T)), sizeof(T));
    return true;
}

}  // namespace detail

// A new Schedule of `schedule_type` for row i (0 <= i < size) of a
// generated collection: the one QuantLib made, or one made from the row's
// columns, equal to what the table generator's row stands for. The columns
// are read with their bounds checked: a row they no longer hold (a reader
// changed them) is a RuntimeError. With the interpreter lock held.
inline PyObject* generated_row(SchedulesObject* self, Py_ssize_t i, PyTypeObject* schedule_type) {
    namespace sc = corvane::schedule_columns;
    const GeneratedRows& rows = *generated_rows(self);
    if (PyObject* made = rows.quantlib_row(i)) return Py_NewRef(made);
    GeneratedRows& kept = *generated_rows(self);
    const size_t place = static_cast<size_t>(i % GeneratedRows::recent_count);
    if (place < kept.recent.size() && kept.recent[place].second && kept.recent[place].first == i)
        return Py_NewRef(kept.recent[place].second);
    char where[48];
    std::snprintf(where, sizeof where, "schedule %zd", i);
    PyObject* columns = date_columns_memo(self);
    std::int64_t begin = 0, end = 0;
    std::int32_t months = 0;
    std::uint8_t flags = 0;
    PyObject* serials = columns && PyTuple_Check(columns) && PyTuple_GET_SIZE(columns) == sc::column_count
                            ? PyTuple_GET_ITEM(columns, 1)
                            : nullptr;
    if (!serials || !detail::column_value(PyTuple_GET_ITEM(columns, 0), i, begin) ||
        !detail::column_value(PyTuple_GET_ITEM(columns, 0), i + 1, end) ||
        !detail::column_value(PyTuple_GET_ITEM(columns, 4), i, months) ||
        !detail::column_value(PyTuple_GET_ITEM(columns, 5), i, flags) || !PyByteArray_Check(serials) || begin < 0 ||
        end - begin < 2 || end > PyByteArray_GET_SIZE(serials) / 4) {
        PyErr_Format(PyExc_RuntimeError, "%s: the collection's date columns no longer hold it", where);
        return nullptr;
    }
    std::vector<std::int32_t> dates(static_cast<size_t>(end - begin));
    std::memcpy(dates.data(), PyByteArray_AS_STRING(serials) + begin * 4, dates.size() * 4);
    for (std::int32_t serial : dates) {
        if (!corvane::quantlib_values::serial_in_range(serial)) {
            PyErr_Format(PyExc_RuntimeError, "%s: the collection's date columns no longer hold it", where);
            return nullptr;
        }
    }
    PyObject* made = call_quantlib(
        [&]() -> PyObject* {
            if (kept.recent.empty()) kept.recent.assign(GeneratedRows::recent_count, {-1, nullptr});
            return new_schedule(schedule_type, rows.rule.schedule(dates.data(), end - begin, flags, months));
        },
        PyExc_RuntimeError, where);
    if (!made) return nullptr;
    PyObject* old = std::exchange(kept.recent[place].second, Py_NewRef(made));
    kept.recent[place].first = i;
    Py_XDECREF(old);
    return made;
}

// Fills `result`, a new Schedules, with the rows `indices` (in that order,
// each within the collection, a row any number of times) of the generated
// collection `self`: their columns, copied, and the rows QuantLib made
// among them. False with RuntimeError when the columns no longer hold the
// rows (a reader changed them), or MemoryError. With the interpreter lock
// held.
inline bool take_generated(SchedulesObject* self, const std::vector<Py_ssize_t>& indices, SchedulesObject* result) {
    const auto count = static_cast<Py_ssize_t>(indices.size());
    namespace sc = corvane::schedule_columns;
    const GeneratedRows& rows = *generated_rows(self);
    PyObject* columns = date_columns_memo(self);
    const Py_ssize_t n = self->size;
    auto holds = [&](int c, Py_ssize_t values, Py_ssize_t size) {
        PyObject* column = PyTuple_GET_ITEM(columns, c);
        return PyByteArray_Check(column) && PyByteArray_GET_SIZE(column) >= values * size;
    };
    if (!columns || !PyTuple_Check(columns) || PyTuple_GET_SIZE(columns) != sc::column_count || !holds(0, n + 1, 8) ||
        !holds(1, 0, 4) || !holds(2, n, 1) || !holds(3, n, 1) || !holds(4, n, 4) || !holds(5, n, 1)) {
        PyErr_SetString(PyExc_RuntimeError, "the collection's date columns no longer hold its rows");
        return false;
    }
    auto data = [&](int c) { return PyByteArray_AS_STRING(PyTuple_GET_ITEM(columns, c)); };
    const std::int64_t serial_count = PyByteArray_GET_SIZE(PyTuple_GET_ITEM(columns, 1)) / 4;
    auto offset = [&](Py_ssize_t i) {
        std::int64_t value;
        std::memcpy(&value, data(0) + i * 8, 8);
        return value;
    };
    std::int64_t total = 0;
    for (Py_ssize_t j = 0; j < count; ++j) {
        const Py_ssize_t i = indices[static_cast<size_t>(j)];
        const std::int64_t begin = offset(i), end = offset(i + 1);
        if (begin < 0 || end < begin || end > serial_count) {
            PyErr_Format(PyExc_RuntimeError, "schedule %zd: the collection's date columns no longer hold it", i);
            return false;
        }
        total += end - begin;
    }
    DateColumns out;
    if (!out.make(count) || !out.serials.make(static_cast<Py_ssize_t>(total))) return false;
    std::unique_ptr<GeneratedRows> kept;
    try {
        kept = std::make_unique<GeneratedRows>(rows.rule.rule());
        if (!rows.quantlib_rows.empty()) {
            // (row, place) of every place taken, by row: QuantLib's rows are found by search
            std::vector<std::pair<Py_ssize_t, Py_ssize_t>> places(static_cast<size_t>(count));
            for (Py_ssize_t j = 0; j < count; ++j)
                places[static_cast<size_t>(j)] = {indices[static_cast<size_t>(j)], j};
            std::sort(places.begin(), places.end());
            for (const auto& row : rows.quantlib_rows) {
                auto at =
                    std::lower_bound(places.begin(), places.end(), std::pair<Py_ssize_t, Py_ssize_t>{row.first, 0});
                for (; at != places.end() && at->first == row.first; ++at)
                    kept->quantlib_rows.emplace_back(at->second, Py_NewRef(row.second));
            }
        }
    } catch (...) {
        PyErr_NoMemory();
        return false;
    }
    std::sort(kept->quantlib_rows.begin(), kept->quantlib_rows.end());
    std::int64_t at = 0;
    out.offsets.set(0, 0);
    for (Py_ssize_t j = 0; j < count; ++j) {
        const Py_ssize_t i = indices[static_cast<size_t>(j)];
        const std::int64_t begin = offset(i), end = offset(i + 1);
        std::memcpy(out.serials.data() + at * 4, data(1) + begin * 4, static_cast<size_t>(end - begin) * 4);
        at += end - begin;
        out.offsets.set(j + 1, at);
        std::memcpy(out.calendar.data() + j, data(2) + i, 1);
        std::memcpy(out.convention.data() + j, data(3) + i, 1);
        std::memcpy(out.tenor.data() + j * 4, data(4) + i * 4, 4);
        std::memcpy(out.flags.data() + j, data(5) + i, 1);
    }
    PyObject* made = Py_BuildValue("(NNNNNN)", out.offsets.release(), out.serials.release(), out.calendar.release(),
                                   out.convention.release(), out.tenor.release(), out.flags.release());
    if (!made) return false;
    result->size = count;
    date_columns_memo(result) = made;
    generated_rows(result) = kept.release();
    return true;
}

}  // namespace corvane::siblings

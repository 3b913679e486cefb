// Schedules.date_columns([rows, threads]): every schedule's dates and the
// facts a bond's leg reads from it, as flat columns
// (corvane/layout/schedule_columns.h), without building any bond. `rows`, when given
// and not None, is a sequence whose items are read instead of the
// collection's own (as a subclass's item access gives them); an item that is
// not a Schedule gets a row of its own flagged not_a_schedule.
//
// The items are picked out under the interpreter lock; the QuantLib
// schedules are then read on `threads` threads without it: a Schedule never
// changes once made and the items tuple is held for the whole call, so no
// other thread writes what the workers read. The columns of the
// collection's own items are kept for its later calls, which return the
// same bytearrays: a reader must not change them. A collection made by
// Schedules.generate holds its rows as these columns from the start.
#pragma once

#include "common/date_stamps.hpp"
#include "common/native_values.hpp"
#include "common/row_chunks.hpp"
#include "common/thread_count.hpp"

#include "corvane/dates/quantlib_values.h"
#include "corvane/layout/schedule_columns.h"

#include <cstring>
#include <string>
#include <vector>

namespace corvane::siblings {

// The calendar kind of a schedule's calendar, remembering the last name seen
// (the schedules of one generation share one calendar).
class CalendarKinds {
public:
    std::int8_t operator()(const QuantLib::Calendar& calendar) {
        if (calendar.empty()) return -1;
        std::string name = calendar.name();
        if (name != last_name_ || !known_) {
            const char* known = calendar_name(calendar);
            last_kind_ = known ? static_cast<std::int8_t>(corvane::quantlib_values::index_of(
                                     corvane::quantlib_values::calendar_names, known))
                               : -1;
            last_name_ = std::move(name);
            known_ = true;
        }
        return last_kind_;
    }

private:
    std::string last_name_;
    std::int8_t last_kind_ = -1;
    bool known_ = false;
};

// A bytearray of `count` values of T, written in place through data().
template <class T>
class ByteColumn {
public:
    bool make(Py_ssize_t count) {
        bytes_ = Ref::steal(PyByteArray_FromStringAndSize(nullptr, count * static_cast<Py_ssize_t>(sizeof(T))));
        return static_cast<bool>(bytes_);
    }
    char* data() const { return PyByteArray_AS_STRING(bytes_.get()); }
    void set(std::int64_t i, T value) const {
        std::memcpy(data() + i * static_cast<std::int64_t>(sizeof(T)), &value, sizeof(T));
    }
    T get(std::int64_t i) const {
        T value;
        std::memcpy(&value, data() + i * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
        return value;
    }
    PyObject* release() { return bytes_.release(); }

private:
    Ref bytes_;
};

// The columns, each a bytearray the workers write in place.
struct DateColumns {
    ByteColumn<std::int64_t> offsets;
    ByteColumn<std::int32_t> serials, tenor;
    ByteColumn<std::int8_t> calendar, convention;
    ByteColumn<std::uint8_t> flags;

    bool make(Py_ssize_t n) {
        return offsets.make(n + 1) && calendar.make(n) && convention.make(n) && tenor.make(n) && flags.make(n);
    }
};

// Each schedule is an object of its own with its dates elsewhere: the reads
// ask for both well ahead, so that the loads overlap.
inline void prefetch_ahead(const std::vector<const QuantLib::Schedule*>& schedules, std::int64_t row, std::int64_t end,
                           bool dates) {
    constexpr std::int64_t object_ahead = 16, dates_ahead = 8;
    if (row + object_ahead < end && schedules[row + object_ahead]) __builtin_prefetch(schedules[row + object_ahead]);
    if (dates && row + dates_ahead < end && schedules[row + dates_ahead])
        __builtin_prefetch(schedules[row + dates_ahead]->dates().data());
}

// The per-row facts of schedule `s` as the columns hold them.
struct RowFacts {
    std::int32_t tenor = 0;
    std::int8_t calendar = -1, convention = 0;
    std::uint8_t flags = 0;
};

inline RowFacts row_facts(const QuantLib::Schedule& s, CalendarKinds& calendar_kind) {
    namespace sc = corvane::schedule_columns;
    RowFacts facts;
    facts.calendar = calendar_kind(s.calendar());
    facts.convention = static_cast<std::int8_t>(s.businessDayConvention());
    if (s.hasTenor()) {
        const QuantLib::Period& p = s.tenor();
        if (p.units() == QuantLib::Months && p.length() > 0) facts.tenor = p.length();
        if (p.units() == QuantLib::Years && p.length() > 0) facts.tenor = 12 * p.length();
    }
    if (s.hasIsRegular() && s.size() >= 2) {
        facts.flags = sc::has_regularity | (s.isRegular(1) ? sc::first_regular : 0) |
                      (s.isRegular(s.size() - 1) ? sc::last_regular : 0);
    }
    return facts;
}

// Writes the per-row facts of rows [begin, end) (a nullptr schedule is an
// item that is not a Schedule) and returns how many dates they have.
inline std::int64_t read_facts(const std::vector<const QuantLib::Schedule*>& schedules, std::int64_t begin,
                               std::int64_t end, const DateColumns& out) {
    namespace sc = corvane::schedule_columns;
    CalendarKinds calendar_kind;
    std::int64_t dates = 0;
    for (std::int64_t row = begin; row < end; ++row) {
        prefetch_ahead(schedules, row, end, false);
        const QuantLib::Schedule* s = schedules[row];
        RowFacts facts;
        if (!s) {
            facts.flags = sc::not_a_schedule;
        } else {
            dates += static_cast<std::int64_t>(s->size());
            facts = row_facts(*s, calendar_kind);
        }
        out.calendar.set(row, facts.calendar);
        out.convention.set(row, facts.convention);
        out.tenor.set(row, facts.tenor);
        out.flags.set(row, facts.flags);
    }
    return dates;
}

// Writes the serials of rows [begin, end) from serials[first] on, and their
// offsets.
inline void read_dates(const std::vector<const QuantLib::Schedule*>& schedules, std::int64_t begin, std::int64_t end,
                       std::int64_t first, const DateColumns& out) {
    const DateStamps& serial_of = date_stamps();
    char* serials = out.serials.data();
    std::int64_t at = first;
    for (std::int64_t row = begin; row < end; ++row) {
        prefetch_ahead(schedules, row, end, true);
        if (const QuantLib::Schedule* s = schedules[row]) {
            for (const QuantLib::Date& d : s->dates()) {
                const std::int32_t serial = serial_of(d);
                std::memcpy(serials + at * 4, &serial, 4);
                ++at;
            }
        }
        out.offsets.set(row + 1, at);
    }
}

// The columns of a collection's own items, made by its first call and kept
// in its record for the later ones (it never changes): a tuple, owned, or
// nullptr.
inline PyObject*& date_columns_memo(SchedulesObject* self) noexcept {
    static_assert(sizeof(void*) == sizeof(PyObject*));
    return reinterpret_cast<PyObject*&>(self->reserved_[0]);
}

inline PyObject* schedules_date_columns(PyObject* op, PyObject* args) {
    static PyTypeObject* schedule_type = nullptr;  // corvane.time.schedule.Schedule, imported on first use
    if (!import_type_once(schedule_type, "corvane.time.schedule", "Schedule")) return nullptr;
    PyObject* rows = nullptr;
    PyObject* threads_given = nullptr;
    if (!PyArg_ParseTuple(args, "|OO:date_columns", &rows, &threads_given)) return nullptr;
    long long count = 1;
    if (threads_given && !thread_count(threads_given, count)) return nullptr;
    const int threads = static_cast<int>(count);  // at most max_threads
    // A collection's own items are all Schedule: it checks them when it is
    // made and never changes.
    const bool own = !rows || rows == Py_None;
    PyObject*& memo = date_columns_memo(reinterpret_cast<SchedulesObject*>(op));
    if (own && memo) return Py_NewRef(memo);
    Ref items = Ref::steal(own ? Py_XNewRef(reinterpret_cast<SchedulesObject*>(op)->items) : PySequence_Tuple(rows));
    if (!items) {
        if (!PyErr_Occurred()) return PyTuple_Pack(0);
        return nullptr;
    }
    const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    return call_quantlib([&]() -> PyObject* {
        // Under the lock: the schedule of each row.
        std::vector<const QuantLib::Schedule*> schedules(static_cast<size_t>(n));
        PyObject* const* item = n ? &PyTuple_GET_ITEM(items.get(), 0) : nullptr;
        if (own) {
            for (Py_ssize_t i = 0; i < n; ++i) schedules[static_cast<size_t>(i)] = &schedule_of(item[i]);
        } else {
            constexpr Py_ssize_t item_ahead = 16;
            for (Py_ssize_t i = 0; i < n; ++i) {
                if (i + item_ahead < n) __builtin_prefetch(item[i + item_ahead]);
                schedules[static_cast<size_t>(i)] =
                    PyObject_TypeCheck(item[i], schedule_type) ? &schedule_of(item[i]) : nullptr;
            }
        }
        DateColumns out;
        if (!out.make(n)) return nullptr;
        out.offsets.set(0, 0);
        // The tables the workers read are made before they start.
        date_stamps();
        calendar_table();
        // The facts and each chunk's count of dates, then the dates, each
        // chunk from the sum of the counts before it.
        const RowChunks chunks(n, threads);
        std::vector<std::int64_t> first(static_cast<size_t>(chunks.count) + 1, 0);
        if (!run_chunks_unlocked(chunks, threads, [&](std::int64_t c, std::int64_t begin, std::int64_t end) {
                first[static_cast<size_t>(c) + 1] = read_facts(schedules, begin, end, out);
            }))
            return nullptr;
        for (size_t c = 0; c < static_cast<size_t>(chunks.count); ++c) first[c + 1] += first[c];
        if (!out.serials.make(static_cast<Py_ssize_t>(first.back()))) return nullptr;
        if (!run_chunks_unlocked(chunks, threads, [&](std::int64_t c, std::int64_t begin, std::int64_t end) {
                read_dates(schedules, begin, end, first[static_cast<size_t>(c)], out);
            }))
            return nullptr;
        PyObject* columns =
            Py_BuildValue("(NNNNNN)", out.offsets.release(), out.serials.release(), out.calendar.release(),
                          out.convention.release(), out.tenor.release(), out.flags.release());
        if (columns && own && !memo) memo = Py_NewRef(columns);
        return columns;
    });
}

}  // namespace corvane::siblings

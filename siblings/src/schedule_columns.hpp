// Schedules._date_columns([rows]): every schedule's dates and the facts a
// bond's leg reads from it, as flat columns (corvane/schedule_columns.h),
// without building any bond. `rows`, when given, is a sequence whose items
// are read instead of the collection's own (as a subclass's item access
// gives them); an item that is not a Schedule gets a row of its own flagged
// not_a_schedule.
#pragma once

#include "date_stamps.hpp"
#include "quantlib_values.hpp"

#include "corvane/quantlib_values.h"
#include "corvane/schedule_columns.h"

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
            last_kind_ = known ? static_cast<std::int8_t>(
                                     corvane::quantlib_values::index_of(corvane::quantlib_values::calendar_names, known))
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

// A growing column of int32 written straight into a bytearray, so that the
// largest column is not copied once more at the end.
class Int32Bytes {
public:
    bool reserve(Py_ssize_t count) {
        bytes_ = Ref::steal(PyByteArray_FromStringAndSize(nullptr, count * 4));
        capacity_ = count;
        return static_cast<bool>(bytes_);
    }
    bool push(std::int32_t value) {
        if (size_ == capacity_ && !resize(capacity_ * 2 + 16)) return false;
        std::memcpy(PyByteArray_AS_STRING(bytes_.get()) + size_ * 4, &value, 4);
        ++size_;
        return true;
    }
    Py_ssize_t size() const { return size_; }
    PyObject* finish() { return resize(size_) ? bytes_.release() : nullptr; }

private:
    bool resize(Py_ssize_t count) {
        if (PyByteArray_Resize(bytes_.get(), count * 4) < 0) return false;
        capacity_ = count;
        return true;
    }
    Ref bytes_;
    Py_ssize_t size_ = 0, capacity_ = 0;
};

template <class T>
PyObject* bytes_of(const std::vector<T>& values) {
    return PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                         static_cast<Py_ssize_t>(values.size() * sizeof(T)));
}

inline PyObject* schedules_date_columns(PyObject* op, PyObject* args) {
    namespace sc = corvane::schedule_columns;
    namespace qv = corvane::quantlib_values;
    static PyTypeObject* schedule_type = nullptr;  // corvane.time.schedule.Schedule, imported on first use
    if (!import_type_once(schedule_type, "corvane.time.schedule", "Schedule")) return nullptr;
    PyObject* rows = nullptr;
    if (!PyArg_ParseTuple(args, "|O:_date_columns", &rows)) return nullptr;
    Ref items = Ref::steal(rows ? PySequence_Tuple(rows) : Py_XNewRef(reinterpret_cast<SchedulesObject*>(op)->items));
    if (!items) {
        if (!PyErr_Occurred()) return PyTuple_Pack(0);
        return nullptr;
    }
    const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    return call_quantlib([&]() -> PyObject* {
        const DateStamps& serial_of = date_stamps();
        CalendarKinds calendar_kind;
        std::vector<std::int64_t> offsets(static_cast<size_t>(n) + 1, 0);
        std::vector<std::int32_t> tenor(static_cast<size_t>(n), 0);
        Int32Bytes serials;
        if (!serials.reserve(n * 16)) return nullptr;
        std::vector<std::int8_t> calendar(static_cast<size_t>(n), -1), convention(static_cast<size_t>(n), 0);
        std::vector<std::uint8_t> flags(static_cast<size_t>(n), 0);
        // Each schedule is an object of its own with its dates elsewhere:
        // ask for both well ahead, so that the loads overlap.
        constexpr Py_ssize_t object_ahead = 16, dates_ahead = 8;
        auto prefetch_dates = [&](Py_ssize_t k) {
            PyObject* ahead = PyTuple_GET_ITEM(items.get(), k);
            if (Py_TYPE(ahead) == schedule_type) __builtin_prefetch(schedule_of(ahead).dates().data());
        };
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (i + object_ahead < n) __builtin_prefetch(PyTuple_GET_ITEM(items.get(), i + object_ahead));
            if (i + dates_ahead < n) prefetch_dates(i + dates_ahead);
            PyObject* item = PyTuple_GET_ITEM(items.get(), i);
            const size_t row = static_cast<size_t>(i);
            if (!PyObject_TypeCheck(item, schedule_type)) {
                flags[row] = sc::not_a_schedule;
                offsets[row + 1] = offsets[row];
                continue;
            }
            const QuantLib::Schedule& s = schedule_of(item);
            for (const QuantLib::Date& d : s.dates())
                if (!serials.push(serial_of(d))) return nullptr;
            offsets[row + 1] = static_cast<std::int64_t>(serials.size());
            calendar[row] = calendar_kind(s.calendar());
            convention[row] = static_cast<std::int8_t>(s.businessDayConvention());
            if (s.hasTenor()) {
                const QuantLib::Period& p = s.tenor();
                if (p.units() == QuantLib::Months && p.length() > 0) tenor[row] = p.length();
                if (p.units() == QuantLib::Years && p.length() > 0) tenor[row] = 12 * p.length();
            }
            if (s.hasIsRegular() && s.size() >= 2) {
                flags[row] = sc::has_regularity | (s.isRegular(1) ? sc::first_regular : 0) |
                             (s.isRegular(s.size() - 1) ? sc::last_regular : 0);
            }
        }
        return Py_BuildValue("(NNNNNN)", bytes_of(offsets), serials.finish(), bytes_of(calendar),
                             bytes_of(convention), bytes_of(tenor), bytes_of(flags));
    });
}

}  // namespace corvane::siblings

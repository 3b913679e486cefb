// The arguments of a curve's constructor and of its questions, turned into
// QuantLib values and checked: a date, the curve's dates and values (as
// read-only NumPy copies and as the QuantLib nodes made of them).
#pragma once

#include "termstructures/curve_object.hpp"
#include "common/native_values.hpp"

#include <datetime.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace corvane::siblings {

// The names a curve asks NumPy for, interned once: the interpreter's type
// attribute cache keeps the name objects it is asked with, so a new name
// object at each call would fill it.
struct NumpyNames {
    PyObject *asarray = nullptr, *array = nullptr, *astype = nullptr, *view = nullptr, *setflags = nullptr;
    PyObject *dtype = nullptr, *kind = nullptr, *ndim = nullptr, *size = nullptr;
    PyObject *days = nullptr, *int64 = nullptr, *float64 = nullptr;  // "datetime64[D]", "int64", "float64"

    bool intern() {
        struct Entry {
            PyObject** slot;
            const char* text;
        };
        const Entry entries[] = {{&asarray, "asarray"},    {&array, "array"},       {&astype, "astype"},
                                 {&view, "view"},          {&setflags, "setflags"}, {&dtype, "dtype"},
                                 {&kind, "kind"},          {&ndim, "ndim"},         {&size, "size"},
                                 {&days, "datetime64[D]"}, {&int64, "int64"},       {&float64, "float64"}};
        for (const Entry& entry : entries)
            if (!(*entry.slot = PyUnicode_InternFromString(entry.text))) return false;
        return true;
    }
};

// The types a curve's arguments are checked against, imported at module init.
struct CurveTypes {
    PyTypeObject* date = nullptr;         // corvane.time.date.Date
    PyTypeObject* day_counter = nullptr;  // corvane.time.daycounter.DayCounter
    PyObject* numpy = nullptr;            // the numpy module
    PyObject* datetime64 = nullptr;       // numpy.datetime64
    NumpyNames names;
};

inline bool date_from_day_count(long long days, const char* what, Py_ssize_t item, QuantLib::Date& out) {
    if (date_from_days(days, out)) return true;
    const char* problem =
        days == INT64_MIN ? "is NaT" : "is outside QuantLib's dates (" CORVANE_QUANTLIB_DATE_RANGE ")";
    if (item < 0)
        PyErr_Format(PyExc_ValueError, "%s %s", what, problem);
    else
        PyErr_Format(PyExc_ValueError, "%s[%zd] %s", what, item, problem);
    return false;
}

// A Date (not the null date), a datetime.date or a numpy.datetime64 (not NaT).
inline bool to_curve_date(PyObject* value, const CurveTypes& types, const char* what, QuantLib::Date& out) {
    if (PyObject_TypeCheck(value, types.date)) {
        out = date_of(value);
        if (out != QuantLib::Date()) return true;
        PyErr_Format(PyExc_ValueError, "%s must not be the null date", what);
        return false;
    }
    if (PyDate_Check(value)) {
        return call_quantlib(
            [&]() -> bool {
                out =
                    QuantLib::Date(PyDateTime_GET_DAY(value), static_cast<QuantLib::Month>(PyDateTime_GET_MONTH(value)),
                                   PyDateTime_GET_YEAR(value));
                return true;
            },
            PyExc_ValueError, what);
    }
    if (PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(types.datetime64))) {
        Ref day = Ref::steal(PyObject_CallMethodOneArg(value, types.names.astype, types.names.days));
        if (!day) return false;
        Ref count = Ref::steal(PyObject_CallMethodOneArg(day.get(), types.names.astype, types.names.int64));
        if (!count) return false;
        const long long days = PyLong_AsLongLong(count.get());
        if (days == -1 && PyErr_Occurred()) return false;
        return date_from_day_count(days, what, -1, out);
    }
    PyErr_Format(PyExc_TypeError, "%s must be a Date, datetime.date or numpy.datetime64, not %.100s", what,
                 Py_TYPE(value)->tp_name);
    return false;
}

// What a curve's values are.
enum class CurveValues { zero_rates, discount_factors };

// A curve's dates and values as given, and the nodes of its QuantLib curve:
// the reference date first, then every date given after it.
struct CurveNodes {
    Ref dates;   // read-only datetime64[D] copy of the dates given
    Ref values;  // read-only float64 copy of the values given
    std::vector<QuantLib::Date> node_dates;
    std::vector<double> node_values;
};

// A read-only, C-contiguous, 1-D copy of `value` as `dtype` when NumPy's kind
// of it is one of `kinds`; TypeError or ValueError naming `what` otherwise.
inline PyObject* column_copy(PyObject* value, const CurveTypes& types, const char* what, const char* kinds,
                             const char* holds, PyObject* dtype) {
    const NumpyNames& names = types.names;
    Ref array = Ref::steal(PyObject_CallMethodOneArg(types.numpy, names.asarray, value));
    if (!array) return nullptr;
    Ref type = Ref::steal(PyObject_GetAttr(array.get(), names.dtype));
    if (!type) return nullptr;
    Ref kind = Ref::steal(PyObject_GetAttr(type.get(), names.kind));
    if (!kind) return nullptr;
    const char* k = PyUnicode_Check(kind.get()) ? PyUnicode_AsUTF8(kind.get()) : nullptr;
    if (!k) return nullptr;
    Ref size = Ref::steal(PyObject_GetAttr(array.get(), names.size));
    if (!size) return nullptr;
    const int empty = PyObject_Not(size.get());
    if (empty < 0) return nullptr;
    if (!empty && (!*k || !std::strchr(kinds, *k))) {  // an empty list is an empty array of floats
        PyErr_Format(PyExc_TypeError, "%s must hold %s, not %R", what, holds, type.get());
        return nullptr;
    }
    Ref ndim = Ref::steal(PyObject_GetAttr(array.get(), names.ndim));
    if (!ndim) return nullptr;
    const long dimensions = PyLong_AsLong(ndim.get());
    if (dimensions == -1 && PyErr_Occurred()) return nullptr;
    if (dimensions != 1) {
        PyErr_Format(PyExc_ValueError, "%s must be 1-D, not %ld-D", what, dimensions);
        return nullptr;
    }
    Ref copy = Ref::steal(PyObject_CallMethodObjArgs(types.numpy, names.array, array.get(), dtype, nullptr));
    if (!copy) return nullptr;
    Ref done = Ref::steal(PyObject_CallMethodOneArg(copy.get(), names.setflags, Py_False));  // write=False
    if (!done) return nullptr;
    return copy.release();
}

// The 8-byte items of a 1-D C-contiguous array, read through the buffer
// protocol (a datetime64 array through its int64 view).
class Column8 {
public:
    ~Column8() {
        if (view_.obj) PyBuffer_Release(&view_);
    }
    bool open(PyObject* array) {
        if (PyObject_GetBuffer(array, &view_, PyBUF_C_CONTIGUOUS) < 0) return false;
        if (view_.itemsize != 8 || view_.ndim != 1) {
            PyErr_SetString(PyExc_SystemError, "expected a 1-D buffer of 8-byte items");
            return false;
        }
        return true;
    }
    Py_ssize_t size() const { return view_.shape[0]; }
    template <class T>
    T at(Py_ssize_t i) const {
        static_assert(sizeof(T) == 8);
        T value;
        std::memcpy(&value, static_cast<const char*>(view_.buf) + 8 * i, 8);
        return value;
    }

private:
    Py_buffer view_{};
};

// Refuses a curve whose value at position i is not what `kind` needs.
inline bool check_value(CurveValues kind, const char* what, Py_ssize_t i, double value) {
    if (!std::isfinite(value)) {
        Ref text = Ref::steal(PyFloat_FromDouble(value));
        if (text) PyErr_Format(PyExc_ValueError, "%s[%zd] must be finite, not %R", what, i, text.get());
        return false;
    }
    if (kind == CurveValues::discount_factors && value <= 0.0) {
        Ref text = Ref::steal(PyFloat_FromDouble(value));
        if (text) PyErr_Format(PyExc_ValueError, "%s[%zd] must be positive, not %R", what, i, text.get());
        return false;
    }
    return true;
}

// A curve's nodes, read one date and value at a time in date order: each
// checked against the reference date, the node before it and the time before
// it on the day counter (under QuantLib's guard: yearFraction may throw).
struct NodeReader {
    const char* values_name;
    CurveValues kind;
    const QuantLib::Date& reference;
    const QuantLib::DayCounter& day_counter;
    CurveNodes& out;
    double previous_time = 0.0;
    bool starts_on_reference = false;

    // The node of the reference date, whose value a date on it replaces.
    void start() {
        out.node_dates.assign(1, reference);
        out.node_values.assign(1, kind == CurveValues::discount_factors ? 1.0 : 0.0);
    }

    // Adds the node of dates[i] (`day`, a day count) and its value, or sets
    // ValueError naming the position and returns false.
    bool add(Py_ssize_t i, long long day, double value) {
        QuantLib::Date date;
        if (!date_from_day_count(day, "dates", i, date)) return false;
        if (!check_value(kind, values_name, i, value)) return false;
        const QuantLib::Date& previous = out.node_dates.back();
        const std::string previous_name =
            i == 0 ? std::string("reference_date") : "dates[" + std::to_string(i - 1) + "]";
        if (date < reference) {
            PyErr_Format(PyExc_ValueError, "dates[%zd] (%s) is before reference_date (%s)", i, iso_text(date).c_str(),
                         iso_text(reference).c_str());
            return false;
        }
        if (i > 0 && !(previous < date)) {
            PyErr_Format(PyExc_ValueError, "dates must be increasing: dates[%zd] (%s) is not after %s (%s)", i,
                         iso_text(date).c_str(), previous_name.c_str(), iso_text(previous).c_str());
            return false;
        }
        if (date == reference) {  // the first date: the node of the reference date
            if (kind == CurveValues::discount_factors && value != 1.0) {
                Ref text = Ref::steal(PyFloat_FromDouble(value));
                if (text)
                    PyErr_Format(PyExc_ValueError, "%s[%zd] must be 1.0 on reference_date, not %R", values_name, i,
                                 text.get());
                return false;
            }
            out.node_values[0] = value;
            starts_on_reference = true;
            return true;
        }
        const double time = day_counter.yearFraction(reference, date);
        if (!(time > previous_time)) {
            PyErr_Format(PyExc_ValueError, "dates[%zd] (%s) falls on the same time as %s (%s) under %s", i,
                         iso_text(date).c_str(), previous_name.c_str(), iso_text(previous).c_str(),
                         day_counter.name().c_str());
            return false;
        }
        previous_time = time;
        out.node_dates.push_back(date);
        out.node_values.push_back(value);
        return true;
    }
};

// Reads and checks `dates` and `values` (named `values_name`) of a curve on
// `reference` whose times run on `day_counter`: as many values as dates, every
// date after the previous one (the first on or after the reference date) and
// later on the day counter too, every value finite (and positive for discount
// factors, 1.0 on the reference date). Fills `out`, or sets ValueError or
// TypeError naming the argument and the position.
inline bool read_curve_nodes(PyObject* dates, PyObject* values, const char* values_name, CurveValues kind,
                             const QuantLib::Date& reference, const QuantLib::DayCounter& day_counter,
                             const CurveTypes& types, CurveNodes& out) {
    out.dates = Ref::steal(column_copy(dates, types, "dates", "MUSO", "dates (datetime64[D])", types.names.days));
    if (!out.dates) return false;
    out.values = Ref::steal(column_copy(values, types, values_name, "iuf", "floats", types.names.float64));
    if (!out.values) return false;
    Ref days = Ref::steal(PyObject_CallMethodOneArg(out.dates.get(), types.names.view, types.names.int64));
    if (!days) return false;
    Column8 day_column, value_column;
    if (!day_column.open(days.get()) || !value_column.open(out.values.get())) return false;
    const Py_ssize_t n = day_column.size();
    if (value_column.size() != n) {
        PyErr_Format(PyExc_ValueError, "%s must have the length of dates (%zd), not %zd", values_name, n,
                     value_column.size());
        return false;
    }
    NodeReader reader{values_name, kind, reference, day_counter, out};
    const bool read = call_quantlib([&]() -> bool {
        reader.start();
        for (Py_ssize_t i = 0; i < n; ++i)
            if (!reader.add(i, day_column.at<long long>(i), value_column.at<double>(i))) return false;
        return true;
    });
    if (!read) return false;
    if (out.node_dates.size() < 2) {
        PyErr_SetString(PyExc_ValueError, "dates must hold at least one date after reference_date");
        return false;
    }
    // A zero curve that starts after its reference date holds its first rate
    // flat back to the reference date.
    if (kind == CurveValues::zero_rates && !reader.starts_on_reference) out.node_values[0] = out.node_values[1];
    return true;
}

}  // namespace corvane::siblings

// corvane.time.date: Period and Date (a QuantLib::Date held by value).
#include "common.hpp"

#include <cstdio>

namespace cs = corvane::siblings;
using cs::DateObject;
using cs::PeriodObject;

namespace {

// ---- Period ----------------------------------------------------------------

PyObject* period_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"length", "units", nullptr};
    int length = 0, units = 0;
    // Both arguments are required. A non-integer raises TypeError and a value too large for a C
    // int OverflowError; length may be negative or zero.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "ii:Period", const_cast<char**>(kwlist),
                                     &length, &units))
        return nullptr;
    // QuantLib numbers its units without gaps from Days (0) to Microseconds (8), so two
    // comparisons cover the enumeration: 3 is Years, 9 is refused.
    if (units < QuantLib::Days || units > QuantLib::Microseconds) {
        PyErr_Format(PyExc_ValueError, "invalid time unit %d", units);
        return nullptr;
    }
    auto* self = reinterpret_cast<PeriodObject*>(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    self->length = length;
    self->units = units;
    return reinterpret_cast<PyObject*>(self);
}

PyObject* period_repr(PyObject* op) {
    auto* self = reinterpret_cast<PeriodObject*>(op);
    // The unit is printed as its number, so six months read Period(6, 2), which is also the call
    // that makes the period again.
    return PyUnicode_FromFormat("Period(%d, %d)", self->length, self->units);
}

// Pickles by value: Period(length, units).
PyObject* period_reduce(PyObject* op, PyObject*) {
    auto* self = reinterpret_cast<PeriodObject*>(op);
    // Unpickling calls the type with these two ints, so the unit check in period_new runs again on
    // the loaded values.
    return Py_BuildValue("(O(ii))", reinterpret_cast<PyObject*>(Py_TYPE(op)), self->length, self->units);
}

PyMethodDef period_methods[] = {
    {"__reduce__", period_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef period_members[] = {
    {"length", Py_T_INT, offsetof(PeriodObject, length), Py_READONLY, nullptr},
    {"units", Py_T_INT, offsetof(PeriodObject, units), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// With no comparison or hash slots of its own, Period takes those of object: two periods with the
// same length and units are equal only if they are the same object.
PyTypeObject PeriodType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "corvane.time.date.Period",
    .tp_basicsize = sizeof(PeriodObject),
    .tp_repr = period_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = PyDoc_STR("Period(length, units): a length of time in QuantLib time units."),
    .tp_methods = period_methods,
    .tp_members = period_members,
    .tp_new = period_new,
};

// ---- Date ------------------------------------------------------------------

// Serial number of a date, 0 for the null date. Never throws.
long date_serial(const QuantLib::Date& d) noexcept {
    try {
        if (d == QuantLib::Date()) return 0;
        return static_cast<long>(d.serialNumber());
    } catch (...) {
        // A failure gives the same 0 as the null date, so callers need only one test.
        return 0;
    }
}

DateObject* as_date(PyObject* op) { return reinterpret_cast<DateObject*>(op); }

PyObject* date_new(PyTypeObject* type, PyObject*, PyObject*) {
    auto* self = as_date(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    // tp_alloc gives zeroed bytes, not a C++ object. This starts the life of the member that
    // date_init assigns to and date_dealloc destroys, and leaves a null date if date_init never
    // runs.
    new (&self->date) QuantLib::Date();
    return reinterpret_cast<PyObject*>(self);
}

void date_dealloc(PyObject* op) {
    // Pairs with the placement new in date_new and must come before tp_free, which gives up the
    // memory the date lives in.
    as_date(op)->date.~Date();
    Py_TYPE(op)->tp_free(op);
}

// "O&" converter: a Python int into an int, ValueError if it does not fit.
int to_date_part(PyObject* obj, void* out) {
    // bool passes, being a subclass of int; a float is refused even when it is whole.
    if (!PyLong_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "Date() arguments must be int, not %.100s",
                     Py_TYPE(obj)->tp_name);
        return 0;
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    // -1 is also an ordinary value, so only a pending exception marks a failure. An int too large
    // for long long sets `overflow` instead and raises nothing.
    if (v == -1 && PyErr_Occurred()) return 0;
    // Folding huge values into one number lets date_init report them as ValueError like other bad
    // parts: a year of 10**30 gives "year -1000000 is out of range".
    if (overflow || v < -1000000 || v > 1000000) v = -1000000;  // out of every range below
    *static_cast<int*>(out) = static_cast<int>(v);
    return 1;
}

// Checks year, then month, then day, and reports the first that fails. The date is assigned only
// after all three pass, so a failing call leaves the earlier value in place.
int date_init(PyObject* op, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"year", "month", "day", nullptr};
    int year = 0, month = 0, day = 0;
    // Positional and keyword arguments are counted together, so only a call with none at all means
    // the null date; one or two arguments go on to the parser, which demands three.
    Py_ssize_t n = PyTuple_GET_SIZE(args) + (kwds ? PyDict_GET_SIZE(kwds) : 0);
    if (n == 0) {
        as_date(op)->date = QuantLib::Date();
        return 0;
    }
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O&O&O&:Date", const_cast<char**>(kwlist),
                                     to_date_part, &year, to_date_part, &month, to_date_part,
                                     &day))
        return -1;
    try {
        // QuantLib's range runs from 1 January of its first year to 31 December of its last, so
        // checking the year is enough to keep every valid day inside it.
        const int min_year = QuantLib::Date::minDate().year();
        const int max_year = QuantLib::Date::maxDate().year();
        if (year < min_year || year > max_year) {
            PyErr_Format(PyExc_ValueError, "year %d is out of range [%d, %d]", year, min_year,
                         max_year);
            return -1;
        }
        // Must precede the cast and the Date built from it below, which need a real month.
        if (month < 1 || month > 12) {
            PyErr_Format(PyExc_ValueError, "month %d is out of range [1, 12]", month);
            return -1;
        }
        const QuantLib::Month m = static_cast<QuantLib::Month>(month);
        // The month's length comes from QuantLib, leap years included: 29 for February 2024, 28
        // for February 2023, so Date(2023, 2, 30) reports the range [1, 28].
        const int last = QuantLib::Date::endOfMonth(QuantLib::Date(1, m, year)).dayOfMonth();
        if (day < 1 || day > last) {
            PyErr_Format(PyExc_ValueError, "day %d is out of range [1, %d]", day, last);
            return -1;
        }
        as_date(op)->date = QuantLib::Date(day, m, year);
    } catch (...) {
        cs::set_error_from_exception(PyExc_ValueError);
        return -1;
    }
    return 0;
}

// Fills year, month, day; ValueError for the null date.
bool date_parts(PyObject* op, int& y, int& m, int& d) {
    const QuantLib::Date& date = as_date(op)->date;
    // The null date is turned away before its parts are read. On false the exception is already
    // set, so callers just return nullptr and must not use y, m or d.
    if (date_serial(date) == 0) {
        PyErr_SetString(PyExc_ValueError, "null date has no year, month or day");
        return false;
    }
    try {
        y = date.year();
        m = static_cast<int>(date.month());
        d = date.dayOfMonth();
    } catch (...) {
        cs::set_error_from_exception(PyExc_ValueError);
        return false;
    }
    return true;
}

// Unlike year, month and day, this answers for the null date too. 1 January 2024 gives 45292.
PyObject* date_get_serial(PyObject* op, void*) { return PyLong_FromLong(date_serial(as_date(op)->date)); }

PyObject* date_get_part(PyObject* op, void* which) {
    int y, m, d;
    if (!date_parts(op, y, m, d)) return nullptr;
    // The closure pointer is not an address but a small number set in date_getset: 0 for the year,
    // 1 for the month, 2 for the day.
    switch (reinterpret_cast<Py_intptr_t>(which)) {
        case 0: return PyLong_FromLong(y);
        case 1: return PyLong_FromLong(m);
        default: return PyLong_FromLong(d);
    }
}

PyObject* date_repr(PyObject* op) {
    // Tested first because date_parts would raise, and a repr should work for the null date as
    // well.
    if (date_serial(as_date(op)->date) == 0) return PyUnicode_FromString("Date()");
    int y, m, d;
    if (!date_parts(op, y, m, d)) return nullptr;
    return PyUnicode_FromFormat("Date(%d, %d, %d)", y, m, d);
}

PyObject* date_isoformat(PyObject* op, PyObject*) {
    int y, m, d;
    if (!date_parts(op, y, m, d)) return nullptr;
    // Ten characters and the terminator need 11 bytes, as QuantLib's years have four digits.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return PyUnicode_FromString(buf);
}

Py_hash_t date_hash(PyObject* op) {
    Py_hash_t h = date_serial(as_date(op)->date);
    // CPython keeps -1 as the error result of a hash function. Equal dates have equal serials, so
    // the hash agrees with date_richcompare.
    return h == -1 ? -2 : h;
}

// Declared ahead because DateType names this function while its body needs DateType for the type
// check.
PyObject* date_richcompare(PyObject* a, PyObject* b, int op);

// Pickles by value: Date(year, month, day), or Date() for the null date.
PyObject* date_reduce(PyObject* op, PyObject*) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(op));
    // The empty argument tuple leads back through the no-argument branch of date_init; 29 February
    // 2024 is stored as (2024, 2, 29) instead.
    if (date_serial(as_date(op)->date) == 0) return Py_BuildValue("(O())", type);
    int y, m, d;
    if (!date_parts(op, y, m, d)) return nullptr;
    return Py_BuildValue("(O(iii))", type, y, m, d);
}

PyGetSetDef date_getset[] = {
    {"serial_number", date_get_serial, nullptr, PyDoc_STR("Serial number, 0 for the null date."), nullptr},
    {"year", date_get_part, nullptr, nullptr, reinterpret_cast<void*>(0)},
    {"month", date_get_part, nullptr, nullptr, reinterpret_cast<void*>(1)},
    {"day", date_get_part, nullptr, nullptr, reinterpret_cast<void*>(2)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef date_methods[] = {
    {"isoformat", date_isoformat, METH_NOARGS, PyDoc_STR("The date as YYYY-MM-DD.")},
    {"__reduce__", date_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE Python code cannot subclass Date, so the type that date_reduce
// stores is Date itself.
PyTypeObject DateType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "corvane.time.date.Date",
    .tp_basicsize = sizeof(DateObject),
    .tp_dealloc = date_dealloc,
    .tp_repr = date_repr,
    .tp_hash = date_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = PyDoc_STR("Date() is the null date; Date(year, month, day)."),
    .tp_richcompare = date_richcompare,
    .tp_methods = date_methods,
    .tp_getset = date_getset,
    .tp_init = date_init,
    .tp_new = date_new,
};

PyObject* date_richcompare(PyObject* a, PyObject* b, int op) {
    // NotImplemented lets Python try the other operand; if that declines too, == gives False and <
    // raises TypeError.
    if (!PyObject_TypeCheck(a, &DateType) || !PyObject_TypeCheck(b, &DateType))
        Py_RETURN_NOTIMPLEMENTED;
    // Ordering goes by serial, so the null date, at 0, sorts before every real date.
    long x = date_serial(as_date(a)->date), y = date_serial(as_date(b)->date);
    Py_RETURN_RICHCOMPARE(x, y, op);
}

PyModuleDef date_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvane.time.date",
    .m_doc = PyDoc_STR("Dates and periods."),
    .m_size = -1,
};

}  // namespace

PyMODINIT_FUNC PyInit_date() {
    cs::Ref module(PyModule_Create(&date_module));
    if (!module) return nullptr;
    // add_type also readies the type, so it must succeed before any object is made. On failure the
    // Ref releases the half-filled module.
    if (cs::add_type(module.get(), &PeriodType, "Period") < 0) return nullptr;
    if (cs::add_type(module.get(), &DateType, "Date") < 0) return nullptr;
    return module.release();
}

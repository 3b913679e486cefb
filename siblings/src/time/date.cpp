// corvane.time.date: Period and Date (a QuantLib::Date held by value).
#include "common/errors.hpp"
#include "common/types.hpp"

#include <climits>
#include <cstdio>

namespace cs = corvane::siblings;
using corvane::Ref;
using cs::DateObject;
using cs::PeriodObject;

namespace {

// ---- Period ----------------------------------------------------------------

// An int argument of Period (anything with __index__) that fits a C int.
bool period_part(PyObject* value, const char* what, int& out) {
    // PyNumber_Index accepts any object with __index__ and returns a new reference, which index
    // owns for the rest of the function. A float has no __index__ and fails here with TypeError.
    Ref index = Ref::steal(PyNumber_Index(value));
    if (!index) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // -1 is both a legal value and the error return, so it counts as a failure only with an
    // exception pending. A length of -1 therefore passes.
    if (v == -1 && PyErr_Occurred()) return false;
    // An int too big for long long sets overflow and raises nothing, so it has to be tested along
    // with the C int bounds. For example, 2147483648 fits a long long but exceeds INT_MAX, and
    // ends in the ValueError.
    if (overflow || v < INT_MIN || v > INT_MAX) {
        PyErr_Format(PyExc_ValueError, "Period %s %R is out of range", what, value);
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// Both arguments are required, and both are converted and checked before the object is allocated,
// so a failure leaves nothing to undo. The length may be zero or negative; only the units are
// limited to a set of values.
PyObject* period_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"length", "units", nullptr};
    PyObject *length_arg = nullptr, *units_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO:Period", const_cast<char**>(kwlist), &length_arg, &units_arg))
        return nullptr;
    int length = 0, units = 0;
    if (!period_part(length_arg, "length", length) || !period_part(units_arg, "units", units)) return nullptr;
    // units is a QuantLib::TimeUnit kept as a plain int. Days and Microseconds are the first and
    // last enumerators, so this admits the whole enum and nothing else, and code that casts the
    // field back gets a real unit.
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

// Units are printed as their number, so six months reads Period(6, 2), and that text can be
// evaluated to build an equivalent Period.
PyObject* period_repr(PyObject* op) {
    auto* self = reinterpret_cast<PeriodObject*>(op);
    return PyUnicode_FromFormat("Period(%d, %d)", self->length, self->units);
}

// Pickles by value: Period(length, units).
PyObject* period_reduce(PyObject* op, PyObject*) {
    auto* self = reinterpret_cast<PeriodObject*>(op);
    // The pair is the type and its argument tuple; unpickling calls the type with them, so a
    // restored Period goes through the checks of period_new again.
    return Py_BuildValue("(O(ii))", reinterpret_cast<PyObject*>(Py_TYPE(op)), self->length, self->units);
}

PyMethodDef period_methods[] = {
    {"__reduce__", period_reduce, METH_NOARGS, PyDoc_STR("__reduce__($self, /)\n--\n\nThe value, for pickle.")},
    {nullptr, nullptr, 0, nullptr},
};

// The fields are exposed directly and read-only. Py_T_INT reads a C int at the given offset, so
// the type code must change together with the field's type in PeriodObject.
PyMemberDef period_members[] = {
    {"length", Py_T_INT, offsetof(PeriodObject, length), Py_READONLY, nullptr},
    {"units", Py_T_INT, offsetof(PeriodObject, units), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// PyVarObject_HEAD_INIT ends in its own comma, which is why .tp_name can follow it directly. There
// is no tp_dealloc: the struct is filled only with plain ints, and the deallocator inherited from
// object suffices.
PyTypeObject PeriodType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "corvane.time.date.Period",
    .tp_basicsize = sizeof(PeriodObject),
    .tp_repr = period_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = PyDoc_STR("Period(length, units)\n--\n\nA length of time in QuantLib time units."),
    .tp_methods = period_methods,
    .tp_members = period_members,
    .tp_new = period_new,
};

// ---- Date ------------------------------------------------------------------

// Serial number of a date, 0 for the null date. Never throws.
long date_serial(const QuantLib::Date& d) noexcept {
    // The function is noexcept, so an exception that got out would end the process. The catch
    // turns it into 0, the value that callers such as date_hash and date_richcompare treat as the
    // null date.
    try {
        if (d == QuantLib::Date()) return 0;
        return static_cast<long>(d.serialNumber());
    } catch (...) {
        return 0;
    }
}

DateObject* as_date(PyObject* op) { return reinterpret_cast<DateObject*>(op); }

// date was built by placement new in memory from tp_alloc, so its destructor has to be called by
// hand before tp_free gives the memory back.
void date_dealloc(PyObject* op) {
    as_date(op)->date.~Date();
    Py_TYPE(op)->tp_free(op);
}

// "O&" converter: a Python int, kept as the object so that errors show the
// value given.
int to_date_part(PyObject* obj, void* out) {
    // PyLong_Check also accepts subclasses of int, bool among them. The pointer stored below is
    // borrowed; it stays valid because the caller's args and kwds hold the object for the whole of
    // date_new.
    if (!PyLong_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "Date() arguments must be int, not %.100s", Py_TYPE(obj)->tp_name);
        return 0;
    }
    *static_cast<PyObject**>(out) = obj;
    // The converter protocol of "O&" is 1 for success and 0 for failure with an exception set.
    return 1;
}

// The value of `part` if it lies in [low, high]; otherwise ValueError
// "<what> <value given> is out of range [low, high]".
bool date_part_in(PyObject* part, const char* what, int low, int high, int& out) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(part, &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    // The overflow test is needed because an int beyond long long comes back as -1 with no
    // exception. %R then prints the object itself, so the message shows the full number that was
    // given.
    if (overflow || v < low || v > high) {
        PyErr_Format(PyExc_ValueError, "%s %R is out of range [%d, %d]", what, part, low, high);
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// Date() is the null date, Date(year, month, day) that day. A Date never
// changes once made: everything is read here, and there is no __init__.
// Called with an empty tuple (as the collection does for its issue dates), it
// gives the null date, which the caller may then overwrite.
PyObject* date_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    QuantLib::Date value;
    // kwds is null when no keywords are passed. Counting both sources sends Date(year=2024) to the
    // parser, which reports the missing arguments, instead of taking it for the null date.
    const Py_ssize_t n = PyTuple_GET_SIZE(args) + (kwds ? PyDict_GET_SIZE(kwds) : 0);
    if (n != 0) {
        static const char* kwlist[] = {"year", "month", "day", nullptr};
        PyObject *year = nullptr, *month = nullptr, *day = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwds, "O&O&O&:Date", const_cast<char**>(kwlist), to_date_part, &year,
                                         to_date_part, &month, to_date_part, &day))
            return nullptr;
        // The lambda returns false with an exception already set by date_part_in, while a failure
        // inside QuantLib is turned into ValueError by call_quantlib. Both cases reach the single
        // test of read below.
        const bool read = cs::call_quantlib(
            [&]() -> bool {
                int y = 0, m = 0, d = 0;
                // Year and month must be checked before the day, because the length of the month
                // is found by building its first day, which needs a valid year and month.
                if (!date_part_in(year, "year", QuantLib::Date::minDate().year(), QuantLib::Date::maxDate().year(),
                                  y) ||
                    !date_part_in(month, "month", 1, 12, m))
                    return false;
                const QuantLib::Month ql_month = static_cast<QuantLib::Month>(m);
                // The last day depends on month and year. For Date(2023, 2, 29), endOfMonth of 1
                // February gives 28, so the day fails with "day 29 is out of range [1, 28]"; for
                // 2024 the limit is 29 and the date is accepted.
                const int last = QuantLib::Date::endOfMonth(QuantLib::Date(1, ql_month, y)).dayOfMonth();
                if (!date_part_in(day, "day", 1, last, d)) return false;
                value = QuantLib::Date(d, ql_month, y);
                return true;
            },
            PyExc_ValueError);
        if (!read) return nullptr;
    }
    auto* self = as_date(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    // tp_alloc returns zeroed raw memory, so the Date is constructed in place. With value finished
    // before the allocation, date_dealloc never meets an object whose date was not constructed.
    new (&self->date) QuantLib::Date(value);
    return reinterpret_cast<PyObject*>(self);
}

// Fills year, month, day; ValueError for the null date.
bool date_parts(PyObject* op, int& y, int& m, int& d) {
    const QuantLib::Date& date = as_date(op)->date;
    // The null date is turned away first, since QuantLib's calendar arithmetic has no meaning for
    // serial number 0. Callers that have a form for the null date, such as date_repr and
    // date_reduce, test for it before calling.
    if (date_serial(date) == 0) {
        PyErr_SetString(PyExc_ValueError, "null date has no year, month or day");
        return false;
    }
    if (!cs::call_quantlib(
            [&] {
                y = date.year();
                m = static_cast<int>(date.month());
                d = date.dayOfMonth();
            },
            PyExc_ValueError))
        return false;
    return true;
}

PyObject* date_get_serial(PyObject* op, void*) { return PyLong_FromLong(date_serial(as_date(op)->date)); }

// One getter serves three attributes. The closure pointer in date_getset carries a small integer,
// 0 for year, 1 for month and 2 for day, and is never dereferenced.
PyObject* date_get_part(PyObject* op, void* which) {
    int y, m, d;
    if (!date_parts(op, y, m, d)) return nullptr;
    switch (reinterpret_cast<Py_intptr_t>(which)) {
        case 0:
            return PyLong_FromLong(y);
        case 1:
            return PyLong_FromLong(m);
        default:
            return PyLong_FromLong(d);
    }
}

PyObject* date_repr(PyObject* op) {
    if (date_serial(as_date(op)->date) == 0) return PyUnicode_FromString("Date()");
    int y, m, d;
    if (!date_parts(op, y, m, d)) return nullptr;
    return PyUnicode_FromFormat("Date(%d, %d, %d)", y, m, d);
}

PyObject* date_isoformat(PyObject* op, PyObject*) {
    int y, m, d;
    if (!date_parts(op, y, m, d)) return nullptr;
    char buf[16];
    // Years here have four digits, so the text takes 10 characters plus the terminator and fits
    // buf.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return PyUnicode_FromString(buf);
}

Py_hash_t date_hash(PyObject* op) {
    Py_hash_t h = date_serial(as_date(op)->date);
    // Python reserves a hash of -1 for "an exception is set", so that value is mapped to -2. Hash
    // and equality both come from the serial number, which keeps equal dates equal as dict keys.
    return h == -1 ? -2 : h;
}

// Declared ahead because DateType names this function while its body needs DateType for the type
// checks.
PyObject* date_richcompare(PyObject* a, PyObject* b, int op);

// Pickles by value: Date(year, month, day), or Date() for the null date.
PyObject* date_reduce(PyObject* op, PyObject*) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(op));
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
    {"isoformat", date_isoformat, METH_NOARGS, PyDoc_STR("isoformat($self, /)\n--\n\nThe date as YYYY-MM-DD.")},
    {"__reduce__", date_reduce, METH_NOARGS, PyDoc_STR("__reduce__($self, /)\n--\n\nThe value, for pickle.")},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject DateType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "corvane.time.date.Date",
    .tp_basicsize = sizeof(DateObject),
    .tp_dealloc = date_dealloc,
    .tp_repr = date_repr,
    .tp_hash = date_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = PyDoc_STR("Date(year=..., month=..., day=...)\n--\n\n"
                        "Date() is the null date; Date(year, month, day) that day, from 1901-01-01\n"
                        "to 2199-12-31. A Date never changes once made."),
    .tp_richcompare = date_richcompare,
    .tp_methods = date_methods,
    .tp_getset = date_getset,
    .tp_new = date_new,
};

PyObject* date_richcompare(PyObject* a, PyObject* b, int op) {
    // NotImplemented lets Python try the other operand. If that declines too, == gives False and <
    // raises TypeError.
    if (!PyObject_TypeCheck(a, &DateType) || !PyObject_TypeCheck(b, &DateType)) Py_RETURN_NOTIMPLEMENTED;
    long x = date_serial(as_date(a)->date), y = date_serial(as_date(b)->date);
    // Serial numbers grow with time, so comparing them orders the dates; the null date, with 0,
    // sorts before every real one.
    Py_RETURN_RICHCOMPARE(x, y, op);
}

// A size of -1 says that the module keeps its state in globals, here the static types, and so has
// no separate state per interpreter.
PyModuleDef date_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvane.time.date",
    .m_doc = PyDoc_STR("Dates and periods."),
    .m_size = -1,
};

}  // namespace

// The Ref owns the module until release() hands it to the interpreter, so an early return after a
// failed add_type drops it.
PyMODINIT_FUNC PyInit_date() {
    Ref module = Ref::steal(PyModule_Create(&date_module));
    if (!module) return nullptr;
    if (cs::add_type(module.get(), &PeriodType, "Period") < 0) return nullptr;
    if (cs::add_type(module.get(), &DateType, "Date") < 0) return nullptr;
    return module.release();
}

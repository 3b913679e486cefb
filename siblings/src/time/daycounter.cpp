// corvane.time.daycounter: DayCounter, backed by QuantLib's day counters.
#include "common/native_values.hpp"

#include <ql/time/daycounters/actual360.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <ql/time/daycounters/thirty360.hpp>

#include <cstring>

using corvane::Ref;

namespace cs = corvane::siblings;
using cs::DateObject;
using cs::DayCounterObject;

namespace {

PyTypeObject* date_type = nullptr;  // corvane.time.date.Date, imported at module init

// Built once at import; lives as long as the process.
const cs::DayCounterKind* kinds = nullptr;
// Must equal the number of entries in make_kinds, since kind_named loops up to it. The error
// message in kind_named lists the names by hand and has to be kept in step as well.
constexpr int kind_count = 4;

// The order matters at index 1, which dc_new takes as the default. The names are also what pickles
// store, so renaming an entry would stop existing pickles from loading.
const cs::DayCounterKind* make_kinds() {
    return new cs::DayCounterKind[kind_count]{
        {"Actual/360", QuantLib::Actual360()},
        {"Actual/365 (Fixed)", QuantLib::Actual365Fixed()},  // the default
        {"30/360", QuantLib::Thirty360(QuantLib::Thirty360::BondBasis)},
        {"Actual/Actual (ISDA)", QuantLib::ActualActual(QuantLib::ActualActual::ISDA)},
    };
}

DayCounterObject* as_dc(PyObject* op) { return reinterpret_cast<DayCounterObject*>(op); }

// The known day counter called `name`, or nullptr with ValueError/TypeError set.
const cs::DayCounterKind* kind_named(PyObject* name) {
    if (!PyUnicode_Check(name)) {
        PyErr_Format(PyExc_TypeError, "DayCounter() argument must be a str, not %.100s", Py_TYPE(name)->tp_name);
        return nullptr;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name, &size);
    if (!text) return nullptr;
    for (int i = 0; i < kind_count; ++i)
        if (std::strlen(kinds[i].name) == static_cast<size_t>(size) && std::strcmp(kinds[i].name, text) == 0)
            return &kinds[i];
    PyErr_Format(PyExc_ValueError,
                 "unknown day counter %R; known: 'Actual/360', 'Actual/365 (Fixed)', '30/360', "
                 "'Actual/Actual (ISDA)'",
                 name);
    return nullptr;
}

PyObject* dc_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"name", nullptr};
    PyObject* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O:DayCounter", const_cast<char**>(kwlist), &name)) return nullptr;
    // name stays null only when the argument was left out. An explicit None goes to kind_named and
    // gets its TypeError.
    const cs::DayCounterKind* kind = name ? kind_named(name) : &kinds[1];
    if (!kind) return nullptr;
    auto* self = as_dc(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    // The object only points into the shared kinds array, which is never freed or rebuilt. It owns
    // nothing, so DayCounterType needs no tp_dealloc.
    self->kind = kind;
    return reinterpret_cast<PyObject*>(self);
}

PyObject* dc_get_name(PyObject* op, void*) { return PyUnicode_FromString(as_dc(op)->kind->name); }

PyObject* dc_repr(PyObject* op) { return PyUnicode_FromFormat("DayCounter('%s')", as_dc(op)->kind->name); }

// Pickles by name: DayCounter(name) rebuilds it.
PyObject* dc_reduce(PyObject* op, PyObject*) {
    // The stored name goes back through kind_named on loading, so the restored object points at
    // the same entry of kinds as any other DayCounter of that name in the process.
    return Py_BuildValue("(O(s))", reinterpret_cast<PyObject*>(Py_TYPE(op)), as_dc(op)->kind->name);
}

// Takes exactly two positional arguments. The order of the dates is not checked here: a start
// after the end goes to QuantLib as it is.
PyObject* dc_year_fraction(PyObject* op, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "year_fraction() takes 2 arguments (%zd given)", nargs);
        return nullptr;
    }
    static const char* const names[2] = {"start", "end"};
    QuantLib::Date dates[2];
    for (int i = 0; i < 2; ++i) {
        // Conversion and the null test run per argument, start before end, so when both are bad
        // the error names start.
        if (!cs::to_date_argument(args[i], date_type, names[i], dates[i])) return nullptr;
        // The null date is a valid Date object and passes the conversion, but there is no day to
        // count from or to, so it gets its own message.
        if (dates[i] == QuantLib::Date()) {
            PyErr_Format(PyExc_ValueError, "year_fraction() %s must not be the null date", names[i]);
            return nullptr;
        }
    }
    // From 1 to 31 January 2024, Actual/360 counts 30 days and returns 30 / 360, about 0.0833. The
    // float is created inside the lambda, so its result, null or not, is returned unchanged.
    return cs::call_quantlib(
        [&]() -> PyObject* { return PyFloat_FromDouble(as_dc(op)->kind->counter.yearFraction(dates[0], dates[1])); });
}

PyGetSetDef dc_getset[] = {
    {"name", dc_get_name, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A METH_FASTCALL function takes an argument array and a count, which is not the PyCFunction
// signature. The step through void (*)() avoids the compiler's warning on casts between function
// types; the flag must match the real signature.
PyMethodDef dc_methods[] = {
    {"year_fraction", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(dc_year_fraction)), METH_FASTCALL,
     PyDoc_STR("year_fraction($self, start, end, /)\n--\n\n"
               "The year fraction between two dates, each a Date, datetime.date or numpy.datetime64.")},
    {"__reduce__", dc_reduce, METH_NOARGS, PyDoc_STR("__reduce__($self, /)\n--\n\nThe value, for pickle.")},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject DayCounterType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "corvane.time.daycounter.DayCounter",
    .tp_basicsize = sizeof(DayCounterObject),
    .tp_repr = dc_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = PyDoc_STR("DayCounter(name='Actual/365 (Fixed)')\n--\n\n"
                        "A day count convention by name: 'Actual/360', 'Actual/365 (Fixed)', '30/360'\n"
                        "(bond basis) or 'Actual/Actual (ISDA)'."),
    .tp_methods = dc_methods,
    .tp_getset = dc_getset,
    .tp_new = dc_new,
};

PyModuleDef dc_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvane.time.daycounter",
    .m_doc = PyDoc_STR("Day count conventions."),
    .m_size = -1,
};

}  // namespace

PyMODINIT_FUNC PyInit_daycounter() {
    // Built only when still null, so running the init again keeps the array that existing
    // DayCounter objects point into. On failure kinds stays null and a later import can try again.
    if (!kinds) {
        if (!cs::call_quantlib([&] { kinds = make_kinds(); }, PyExc_ImportError)) return nullptr;
    }
    // date_type has to be set before any year_fraction call, so it is fetched before the module
    // and its type exist.
    if (!cs::import_type_once(date_type, "corvane.time.date", "Date")) return nullptr;
    Ref module = Ref::steal(PyModule_Create(&dc_module));
    if (!module) return nullptr;
    if (cs::add_type(module.get(), &DayCounterType, "DayCounter") < 0) return nullptr;
    return module.release();
}

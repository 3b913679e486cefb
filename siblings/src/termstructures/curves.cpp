// corvane.termstructures.curves: yield curves built from arrays, each on a
// reference date of its own. ZeroCurve interpolates zero rates linearly,
// DiscountCurve discount factors log-linearly; both are QuantLib curves,
// built once at construction and never changed, and pickle by value.
#include "termstructures/curve_inputs.hpp"
#include "termstructures/curve_object.hpp"
#include "common/question_arguments.hpp"

#include <ql/math/interpolations/loginterpolation.hpp>
#include <ql/termstructures/yield/discountcurve.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>

#include <new>

using corvane::Ref;

namespace cs = corvane::siblings;
using cs::CurveObject;

namespace {

// Shared by the constructors, the question methods and the getters below. PyInit_curves fills it
// once and sets types.date last, so a non-null types.date also means that all the other globals
// are ready.
cs::CurveTypes types;                  // imported at module init
PyObject* compounding_enum = nullptr;  // corvane.compounding.Compounding
PyObject* frequency_enum = nullptr;    // corvane.time.frequency.Frequency

// ---- the record --------------------------------------------------------------------

CurveObject* curve_alloc(PyTypeObject* type) {
    // tp_alloc returns zero-filled memory, which suits the PyObject pointers, as curve_dealloc
    // accepts null ones. The shared_ptr is a C++ object and has to be constructed in place before
    // anything assigns to it.
    auto* self = cs::as_curve(type->tp_alloc(type, 0));
    if (self) new (&self->curve) QuantLib::ext::shared_ptr<QuantLib::YieldTermStructure>();
    return self;
}

// Undoes curve_alloc: tp_free releases raw memory and runs no C++ destructor, so the shared_ptr is
// destroyed by hand first; without that the QuantLib curve would never be freed.
void curve_dealloc(PyObject* op) {
    CurveObject* self = cs::as_curve(op);
    self->curve.~shared_ptr();
    Py_XDECREF(self->reference_date);
    Py_XDECREF(self->dates);
    Py_XDECREF(self->values);
    Py_XDECREF(self->day_counter);
    Py_TYPE(op)->tp_free(op);
}

// The day counter argument: a DayCounter, or None (or not given) for
// Actual/365 (Fixed). A new reference.
PyObject* day_counter_argument(PyObject* value) {
    // value is null when the argument was left out and None when it was passed as such. The null
    // test comes first because the type check below reads the object.
    if (!value || value == Py_None) return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(types.day_counter));
    if (!PyObject_TypeCheck(value, types.day_counter)) {
        PyErr_Format(PyExc_TypeError, "day_counter must be a DayCounter or None, not %.100s", Py_TYPE(value)->tp_name);
        return nullptr;
    }
    // The argument is borrowed from the caller's tuple or dict, while both constructors steal this
    // result, so it needs a reference of its own.
    return Py_NewRef(value);
}

// Fills the record of a new curve from what its constructor was given and
// the QuantLib curve built from it.
PyObject* curve_finish(PyTypeObject* type, const QuantLib::Date& reference, cs::CurveNodes& nodes, Ref& day_counter,
                       QuantLib::Compounding compounding, QuantLib::Frequency frequency,
                       QuantLib::ext::shared_ptr<QuantLib::YieldTermStructure> curve) {
    // The steps that can fail, making the Date and allocating the record, come before any
    // ownership moves. From the first assignment on nothing fails, so a half-filled record is
    // never returned, and on an early return the arguments still own their objects.
    Ref reference_date = Ref::steal(cs::new_date(types.date, reference));
    if (!reference_date) return nullptr;
    CurveObject* self = curve_alloc(type);
    if (!self) return nullptr;
    self->curve = std::move(curve);
    // release() passes the reference to the record without changing its count, leaving nodes and
    // day_counter of the calling constructor empty. curve_dealloc gives these references back.
    self->reference_date = reference_date.release();
    self->dates = nodes.dates.release();
    self->values = nodes.values.release();
    self->day_counter = day_counter.release();
    self->compounding = compounding;
    self->frequency = frequency;
    return reinterpret_cast<PyObject*>(self);
}

// ---- constructors ------------------------------------------------------------------

PyObject* zero_curve_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    // The order here is also the order in which zero_curve_reduce lists its arguments, since
    // unpickling passes them by position. Renaming an entry breaks keyword callers; moving one
    // breaks existing pickles.
    static const char* kwlist[] = {"reference_date", "dates",     "zero_rates", "day_counter",
                                   "compounding",    "frequency", nullptr};
    // The optional pointers start as null because the parser leaves the variable of an argument
    // that is not given untouched. What it does store are borrowed references.
    PyObject *reference_arg, *dates, *rates, *day_counter_arg = nullptr, *compounding_arg = nullptr,
                                             *frequency_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOO|OOO:ZeroCurve", const_cast<char**>(kwlist), &reference_arg,
                                     &dates, &rates, &day_counter_arg, &compounding_arg, &frequency_arg))
        return nullptr;
    QuantLib::Date reference;
    if (!cs::to_curve_date(reference_arg, types, "reference_date", reference)) return nullptr;
    Ref day_counter = Ref::steal(day_counter_argument(day_counter_arg));
    if (!day_counter) return nullptr;
    // These defaults stand when the arguments are left out. An explicit None is not read as the
    // default here but goes to the converter, unlike in curve_zero_rate.
    QuantLib::Compounding compounding = QuantLib::Continuous;
    QuantLib::Frequency frequency = QuantLib::Annual;
    if ((compounding_arg && !cs::to_compounding(compounding_arg, compounding)) ||
        (frequency_arg && !cs::to_frequency(frequency_arg, frequency)))
        return nullptr;
    const QuantLib::DayCounter& dc = cs::day_counter_of(day_counter.get());
    cs::CurveNodes nodes;
    // Leaves two views of the input in nodes. With reference 2024-01-01, dates 2025-01-01 and
    // 2026-01-01 and rates 0.03 and 0.04, the arrays keep the two entries given, while the node
    // vectors hold three: the reference date is put in front with the first rate, giving 0.03,
    // 0.03, 0.04. Had the dates begun on 2024-01-01, that entry would have filled the first node
    // and nothing would have been added.
    if (!cs::read_curve_nodes(dates, rates, "zero_rates", cs::CurveValues::zero_rates, reference, dc, types, nodes))
        return nullptr;
    QuantLib::ext::shared_ptr<QuantLib::YieldTermStructure> curve;
    // QuantLib reports bad input by throwing, and a C++ exception must not unwind into the
    // interpreter, so the curve is built under the guard. The lambda returns nothing; the result
    // leaves through curve, captured by reference.
    if (!cs::call_quantlib(
            [&] {
                curve = QuantLib::ext::make_shared<QuantLib::ZeroCurve>(nodes.node_dates, nodes.node_values, dc,
                                                                        QuantLib::Linear(), compounding, frequency);
            },
            PyExc_ValueError, "ZeroCurve"))
        return nullptr;
    // compounding and frequency are stored as resolved, defaults included, so that the properties,
    // zero_rate and pickling need not know which of them were given.
    return curve_finish(type, reference, nodes, day_counter, compounding, frequency, std::move(curve));
}

// Takes the same path as zero_curve_new, without a compounding or frequency to read. The node put
// on the reference date has the value 1.0: reference 2024-01-01 with the single date 2025-01-01
// and factor 0.97 gives the node values 1.0 and 0.97.
PyObject* discount_curve_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"reference_date", "dates", "discount_factors", "day_counter", nullptr};
    PyObject *reference_arg, *dates, *factors, *day_counter_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOO|O:DiscountCurve", const_cast<char**>(kwlist), &reference_arg,
                                     &dates, &factors, &day_counter_arg))
        return nullptr;
    QuantLib::Date reference;
    if (!cs::to_curve_date(reference_arg, types, "reference_date", reference)) return nullptr;
    Ref day_counter = Ref::steal(day_counter_argument(day_counter_arg));
    if (!day_counter) return nullptr;
    const QuantLib::DayCounter& dc = cs::day_counter_of(day_counter.get());
    cs::CurveNodes nodes;
    if (!cs::read_curve_nodes(dates, factors, "discount_factors", cs::CurveValues::discount_factors, reference, dc,
                              types, nodes))
        return nullptr;
    QuantLib::ext::shared_ptr<QuantLib::YieldTermStructure> curve;
    if (!cs::call_quantlib(
            [&] {
                // Log-linear interpolation takes the logarithm of each factor, which is why
                // read_curve_nodes refuses zero and negative ones. Halfway in time between the
                // factors 1.0 and 0.81 the curve gives 0.9, their geometric mean.
                curve = QuantLib::ext::make_shared<QuantLib::DiscountCurve>(nodes.node_dates, nodes.node_values, dc,
                                                                            QuantLib::LogLinear());
            },
            PyExc_ValueError, "DiscountCurve"))
        return nullptr;
    // The curve was built without these two conventions; they are recorded as the defaults that
    // curve_zero_rate reads from the record.
    return curve_finish(type, reference, nodes, day_counter, QuantLib::Continuous, QuantLib::Annual, std::move(curve));
}

// ---- questions ---------------------------------------------------------------------

// The date argument of a question, within the curve's dates.
bool question_date(CurveObject* self, PyObject* value, QuantLib::Date& out) {
    // out is written before the range is checked, so it may hold a date outside the curve when
    // this returns false; callers use it only after true.
    if (!cs::to_curve_date(value, types, "date", out)) return false;
    // Both ends are included: on a curve from 2024-01-01 to 2026-01-01 either of these dates is
    // accepted and 2026-01-02 is a ValueError. Checking here gives a message with both dates and
    // keeps the questions from asking QuantLib to extrapolate.
    const QuantLib::Date reference = self->curve->referenceDate(), last = self->curve->maxDate();
    if (out < reference) {
        PyErr_Format(PyExc_ValueError, "date (%s) is before the curve's reference date (%s)", cs::iso_text(out).c_str(),
                     cs::iso_text(reference).c_str());
        return false;
    }
    if (out > last) {
        PyErr_Format(PyExc_ValueError, "date (%s) is after the curve's last date (%s)", cs::iso_text(out).c_str(),
                     cs::iso_text(last).c_str());
        return false;
    }
    return true;
}

// The position of a name is the index at which bind stores its argument. The names are interned in
// PyInit_curves, before a method can be called.
cs::ArgumentNames<1> discount_arguments = {{"date"}};
cs::ArgumentNames<3> zero_rate_arguments = {{"date", "compounding", "frequency"}};

PyObject* curve_discount(PyObject* op, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    PyObject* date_arg;
    if (!cs::bind("discount", args, nargsf, kwnames, discount_arguments, 1, 1, &date_arg)) return nullptr;
    CurveObject* self = cs::as_curve(op);
    QuantLib::Date date;
    if (!question_date(self, date_arg, date)) return nullptr;
    // On the reference date the result is 1.0, as no time has passed.
    return cs::call_quantlib([&]() -> PyObject* { return PyFloat_FromDouble(self->curve->discount(date)); });
}

PyObject* curve_zero_rate(PyObject* op, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    PyObject* arg[3];
    if (!cs::bind("zero_rate", args, nargsf, kwnames, zero_rate_arguments, 1, 1, arg)) return nullptr;
    // bind leaves null for an argument not given; turning it into None lets the code below treat a
    // missing argument and an explicit None alike.
    PyObject *date_arg = arg[0], *compounding_arg = arg[1] ? arg[1] : Py_None,
             *frequency_arg = arg[2] ? arg[2] : Py_None;
    CurveObject* self = cs::as_curve(op);
    QuantLib::Date date;
    if (!question_date(self, date_arg, date)) return nullptr;
    // Starts from the curve's own conventions, and each argument given replaces just its own half.
    // On a curve quoted semiannually compounded, passing only a frequency keeps the compounding
    // and passing only a compounding keeps the semiannual frequency.
    QuantLib::Compounding compounding = self->compounding;
    QuantLib::Frequency frequency = self->frequency;
    if ((compounding_arg != Py_None && !cs::to_compounding(compounding_arg, compounding)) ||
        (frequency_arg != Py_None && !cs::to_frequency(frequency_arg, frequency)))
        return nullptr;
    return cs::call_quantlib([&]() -> PyObject* {
        // QuantLib derives the rate from the discount factor and the time to date. A factor of
        // 0.97 after one year is about 0.03046 continuously compounded and 0.03093 compounded
        // annually. On the reference date, where the time is 0, it uses a very short span instead
        // of dividing by zero.
        return PyFloat_FromDouble(
            self->curve->zeroRate(date, self->curve->dayCounter(), compounding, frequency).rate());
    });
}

// ZeroCurve(reference_date, dates, zero_rates, day_counter, compounding, frequency)
PyObject* zero_curve_reduce(PyObject* op, PyObject*) {
    // Returns the type and the tuple to call it with. The arrays are the ones given, without the
    // node put on the reference date, so the constructor adds that node again and arrives at the
    // same curve. The two enums travel as plain ints, a form the constructor must keep accepting.
    CurveObject* self = cs::as_curve(op);
    return Py_BuildValue("(O(OOOOii))", reinterpret_cast<PyObject*>(Py_TYPE(op)), self->reference_date, self->dates,
                         self->values, self->day_counter, static_cast<int>(self->compounding),
                         static_cast<int>(self->frequency));
}

// DiscountCurve(reference_date, dates, discount_factors, day_counter)
PyObject* discount_curve_reduce(PyObject* op, PyObject*) {
    // Four arguments only: this constructor takes no compounding or frequency, and the values in
    // the record are the same for every DiscountCurve.
    CurveObject* self = cs::as_curve(op);
    return Py_BuildValue("(O(OOOO))", reinterpret_cast<PyObject*>(Py_TYPE(op)), self->reference_date, self->dates,
                         self->values, self->day_counter);
}

PyObject* curve_repr(PyObject* op) {
    CurveObject* self = cs::as_curve(op);
    // The subclasses inherit this repr, so the name comes from the object's type: tp_name holds
    // the dotted path, and the part after the last dot is kept.
    const char* name = std::strrchr(Py_TYPE(op)->tp_name, '.');
    name = name ? name + 1 : Py_TYPE(op)->tp_name;
    return cs::call_quantlib([&]() -> PyObject* {
        const std::string first = cs::iso_text(self->curve->referenceDate());
        const std::string last = cs::iso_text(self->curve->maxDate());
        // Counts the dates given, not the curve's nodes. Two dates after the reference date print
        // as "ZeroCurve(2024-01-01 to 2026-01-01, 2 dates)", though the curve has three nodes.
        return PyUnicode_FromFormat("%s(%s to %s, %zd dates)", name, first.c_str(), last.c_str(),
                                    PyObject_Length(self->dates));
    });
}

// ---- properties --------------------------------------------------------------------

enum Field : Py_intptr_t { ReferenceDate, Dates, Values, DayCounterField };

// One getter serves several properties: closure is a Field number cast to a pointer and is never
// dereferenced, so ReferenceDate, which is 0, may arrive as null. A getter has to return a new
// reference, hence Py_NewRef.
PyObject* curve_get(PyObject* op, void* closure) {
    CurveObject* self = cs::as_curve(op);
    switch (reinterpret_cast<Py_intptr_t>(closure)) {
        case ReferenceDate:
            return Py_NewRef(self->reference_date);
        case Dates:
            return Py_NewRef(self->dates);
        case Values:
            return Py_NewRef(self->values);
        default:
            return Py_NewRef(self->day_counter);
    }
}

// Asks the QuantLib curve rather than the dates array, and makes a new Date at each access.
PyObject* curve_get_max_date(PyObject* op, void*) {
    return cs::call_quantlib(
        [&]() -> PyObject* { return cs::new_date(types.date, cs::as_curve(op)->curve->maxDate()); });
}

// Calls the Python enum with the stored number, so Continuous, which is 2, becomes Compounding(2).
// This needs the Python members to have the numbers of the QuantLib enumerators.
PyObject* curve_get_compounding(PyObject* op, void*) {
    return PyObject_CallFunction(compounding_enum, "i", static_cast<int>(cs::as_curve(op)->compounding));
}

PyObject* curve_get_frequency(PyObject* op, void*) {
    return PyObject_CallFunction(frequency_enum, "i", static_cast<int>(cs::as_curve(op)->frequency));
}

// The null after the getter is the setter, which makes the attribute read-only. The Field number
// is stored in the closure slot, where curve_get reads it back.
#define FIELD(name, field, doc) \
    { name, curve_get, nullptr, PyDoc_STR(doc), reinterpret_cast<void*>(field) }
// Holds what both kinds of curve share. The values are absent because they go by a different name
// in each subclass table, though both names read the same member.
PyGetSetDef yield_curve_getset[] = {
    FIELD("reference_date", ReferenceDate, "The date of discount factor 1, where the curve's times start."),
    FIELD("dates", Dates, "The dates given, a read-only datetime64[D] array."),
    FIELD("day_counter", DayCounterField, "The day counter of the curve's times."),
    {"max_date", curve_get_max_date, nullptr, PyDoc_STR("The curve's last date."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef zero_curve_getset[] = {
    FIELD("zero_rates", Values, "The zero rates given, a read-only float64 array."),
    {"compounding", curve_get_compounding, nullptr, PyDoc_STR("The compounding of the zero rates."), nullptr},
    {"frequency", curve_get_frequency, nullptr, PyDoc_STR("The frequency of the zero rates."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef discount_curve_getset[] = {
    FIELD("discount_factors", Values, "The discount factors given, a read-only float64 array."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef FIELD

// The flags must match the C signature of the functions, which take an argument array, a count and
// keyword names. Python takes the part of each docstring before the "--" line as the method's text
// signature.
PyMethodDef yield_curve_methods[] = {
    {"discount", cs::fastcall(curve_discount), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("discount($self, /, date)\n--\n\n"
               "The discount factor from the curve's reference date to date (a Date,\n"
               "datetime.date or numpy.datetime64), which must lie within the curve's dates.")},
    {"zero_rate", cs::fastcall(curve_zero_rate), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("zero_rate($self, /, date, *, compounding=None, frequency=None)\n--\n\n"
               "The zero rate from the curve's reference date to date on the curve's day\n"
               "counter, with the given compounding and frequency (None: those of a\n"
               "ZeroCurve's rates; Continuous and Annual for a DiscountCurve).")},
    {nullptr, nullptr, 0, nullptr},
};

// Pickling is defined in each subclass and not in the base, because the constructors take
// different arguments.
PyMethodDef zero_curve_methods[] = {
    {"__reduce__", zero_curve_reduce, METH_NOARGS,
     PyDoc_STR("__reduce__($self, /)\n--\n\nPickles by value: the arguments that rebuild the curve.")},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef discount_curve_methods[] = {
    {"__reduce__", discount_curve_reduce, METH_NOARGS,
     PyDoc_STR("__reduce__($self, /)\n--\n\nPickles by value: the arguments that rebuild the curve.")},
    {nullptr, nullptr, 0, nullptr},
};

// Has no tp_new, and a static type directly under object does not inherit one, so calling
// YieldCurve raises TypeError. It is there for type checks and for the shared methods.
// PyVarObject_HEAD_INIT ends in a comma, so .tp_name after it is the next initializer, not a
// member access.
PyTypeObject YieldCurveType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "corvane.termstructures.curves.YieldCurve",
    .tp_basicsize = sizeof(CurveObject),
    .tp_dealloc = curve_dealloc,
    .tp_repr = curve_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = PyDoc_STR("A yield curve on a reference date of its own: a ZeroCurve or a DiscountCurve."),
    .tp_methods = yield_curve_methods,
    .tp_getset = yield_curve_getset,
};

// Gets discount, zero_rate, the shared properties and the repr through tp_base. Without
// Py_TPFLAGS_BASETYPE Python code cannot subclass it.
PyTypeObject ZeroCurveType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "corvane.termstructures.curves.ZeroCurve",
    .tp_basicsize = sizeof(CurveObject),
    .tp_dealloc = curve_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = PyDoc_STR("ZeroCurve(reference_date, dates, zero_rates, day_counter=None, compounding=2, frequency=1)\n"
                        "--\n\n"
                        "Zero rates on dates, interpolated linearly. reference_date is a Date,\n"
                        "datetime.date or numpy.datetime64; dates (datetime64[D], increasing, none\n"
                        "before reference_date) and zero_rates are 1-D arrays of the same length. The\n"
                        "rates are quoted on day_counter (None: Actual/365 (Fixed)) with the given\n"
                        "compounding (default 2, Continuous) and frequency (default 1, Annual); as in\n"
                        "QuantLib, they are turned into continuous rates on their dates and\n"
                        "interpolated as such. Before the first date the first rate holds; the curve\n"
                        "ends on its last date."),
    .tp_methods = zero_curve_methods,
    .tp_getset = zero_curve_getset,
    .tp_base = &YieldCurveType,
    .tp_new = zero_curve_new,
};

PyTypeObject DiscountCurveType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "corvane.termstructures.curves.DiscountCurve",
    .tp_basicsize = sizeof(CurveObject),
    .tp_dealloc = curve_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = PyDoc_STR("DiscountCurve(reference_date, dates, discount_factors, day_counter=None)\n"
                        "--\n\n"
                        "Discount factors on dates, interpolated log-linearly on the times of\n"
                        "day_counter (None: Actual/365 (Fixed)). reference_date is a Date,\n"
                        "datetime.date or numpy.datetime64; dates (datetime64[D], increasing, none\n"
                        "before reference_date) and discount_factors (positive; 1.0 on reference_date\n"
                        "if given there) are 1-D arrays of the same length. The curve ends on its last\n"
                        "date."),
    .tp_methods = discount_curve_methods,
    .tp_getset = discount_curve_getset,
    .tp_base = &YieldCurveType,
    .tp_new = discount_curve_new,
};

// A size of -1 says that the module keeps its state in C globals, here types and the two enums,
// and so does not support sub-interpreters.
PyModuleDef curves_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = cs::curves_module_name,
    .m_doc = PyDoc_STR("Yield curves built from arrays, each on a reference date of its own."),
    .m_size = -1,
};

// Returns a new reference, or null with the Python error set. The module reference is dropped on
// return; the attribute stays alive through its own.
PyObject* import_attribute(const char* module_name, const char* name) {
    Ref module = Ref::steal(PyImport_ImportModule(module_name));
    if (!module) return nullptr;
    return PyObject_GetAttrString(module.get(), name);
}

}  // namespace

PyMODINIT_FUNC PyInit_curves() {
    // A later initialization skips the imports. If one of them fails, types.date is still null and
    // the next attempt runs them again, which is why Date has to stay last in the chain below.
    if (!types.date) {
        // Sets PyDateTimeAPI, a static of this translation unit that PyDate_Check in to_curve_date
        // depends on. The macro returns no status, so the pointer is tested on the next line.
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI || !types.names.intern() || !discount_arguments.intern() || !zero_rate_arguments.intern())
            return nullptr;
        if (!(types.numpy = PyImport_ImportModule("numpy")) ||
            !(types.datetime64 = PyObject_GetAttrString(types.numpy, "datetime64")) ||
            !(compounding_enum = import_attribute("corvane.compounding", "Compounding")) ||
            !(frequency_enum = import_attribute("corvane.time.frequency", "Frequency")) ||
            !(types.day_counter = cs::import_type("corvane.time.daycounter", "DayCounter")) ||
            !(types.date = cs::import_type("corvane.time.date", "Date")))
            return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create(&curves_module));
    if (!module) return nullptr;
    // The base type is added before the two that derive from it. On a failure the Ref drops the
    // module, and null tells the import system that an error is set.
    if (cs::add_type(module.get(), &YieldCurveType, cs::yield_curve_type_name) < 0 ||
        cs::add_type(module.get(), &ZeroCurveType, "ZeroCurve") < 0 ||
        cs::add_type(module.get(), &DiscountCurveType, "DiscountCurve") < 0)
        return nullptr;
    return module.release();
}

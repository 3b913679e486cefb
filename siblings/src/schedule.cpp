// corvane.time.schedule: Schedule, a QuantLib::Schedule held by value and seen
// from Python as an immutable sequence of Date.
#include "quantlib_values.hpp"

#include <optional>
#include <vector>

namespace cs = corvane::siblings;

namespace {

// Wraps a QuantLib::Schedule, stored inside the Python object itself, as a read-only sequence type
// with pickling. Instances are built by the constructor from a list of dates, by generate() from a
// rule, or by _restore() from pickled state, and all three go through make_schedule, which turns
// C++ exceptions into Python ones. Reading goes the other way: the native schedule is looked up in
// the object and each date is copied out into a new Date. The three globals here are shared by
// these functions and are filled in by PyInit_schedule, so nothing else may run before it.
PyTypeObject* DateType = nullptr;  // corvane.time.date.Date
PyTypeObject* schedule_type = nullptr;  // Schedule itself, set at import
PyObject* restore_function = nullptr;   // this module's _restore, which pickles name

// Casts without checking the type, so `op` must already be a constructed Schedule. The reference
// points into the object and is good only while `op` is alive.
QuantLib::Schedule& schedule(PyObject* op) { return cs::schedule_of(op); }

// Guards the unchecked cast in date_of: an argument has to pass here before its native date is
// read. Instances of Date subclasses pass too.
bool is_date(PyObject* op, const char* what) {
    if (PyObject_TypeCheck(op, DateType)) return true;
    PyErr_Format(PyExc_TypeError, "%s must be a Date, not %.100s", what, Py_TYPE(op)->tp_name);
    return false;
}

// New Schedule of `type` that takes over `value`; QuantLib's failures in
// `make` become RuntimeError with QuantLib's message.
template <class Make>
PyObject* make_schedule(PyTypeObject* type, Make&& make) {
    try {
        // The native value is complete before any Python object is allocated. If make() throws, no
        // half-made instance exists whose deallocation would destroy a schedule that was never
        // constructed; if the allocation fails, `value` is cleaned up as an ordinary local.
        QuantLib::Schedule value = make();
        return cs::new_schedule(type, std::move(value));
    } catch (...) {
        cs::set_error_from_exception();
        return nullptr;
    }
}

// Schedule(dates): the given dates, in the given order, with no rule.
PyObject* schedule_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"dates", nullptr};
    PyObject* iterable = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:Schedule", const_cast<char**>(kwlist), &iterable))
        return nullptr;
    // A list or tuple is used as it is, while any other iterable is first read into a new list.
    // `items` owns the reference that keeps the `item` array below alive.
    cs::Ref items(PySequence_Fast(iterable, "Schedule() argument must be an iterable of Date"));
    if (!items) return nullptr;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    PyObject** item = PySequence_Fast_ITEMS(items.get());
    // Every item is checked before the first one is read, because date_of casts blindly. The
    // message names the type of the first item that fails.
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!PyObject_TypeCheck(item[i], DateType)) {
            PyErr_Format(PyExc_TypeError, "Schedule() items must be Date, not %.100s",
                         Py_TYPE(item[i])->tp_name);
            return nullptr;
        }
    }
    // No Python code runs between the check above and this copy, so `item` still points at the
    // checked objects even when the caller passed its own list.
    return make_schedule(type, [&] {
        std::vector<QuantLib::Date> dates;
        dates.reserve(static_cast<size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) dates.push_back(cs::date_of(item[i]));
        // The vector is passed on unsorted and with duplicates kept. With no tenor or rule given,
        // hasTenor() and hasRule() are false for such a schedule, which the getters and __reduce__
        // report as None.
        return QuantLib::Schedule(dates);
    });
}

// Schedule.generate(effective_date, termination_date, tenor_months, ...):
// QuantLib's date generation.
PyObject* schedule_generate(PyObject* cls, PyObject* args, PyObject* kwds) {
    cs::GenerationArguments given;
    // The calendar and the options of the rule are converted during parsing, so a bad calendar
    // name is reported before a bad date or tenor. The dates and the tenor come back as unchecked,
    // borrowed objects.
    if (!cs::parse_generation_arguments(args, kwds, "effective_date", "termination_date", given)) return nullptr;
    if (!is_date(given.effective, "effective_date") || !is_date(given.termination, "termination_date"))
        return nullptr;
    long months = 0;
    // Limits the tenor to between one month and 100 years (1200 months), which also makes the
    // later narrowing from long to QuantLib's Integer lossless.
    if (!cs::int_in_range(given.tenor, 1, 1200, "tenor_months", months)) return nullptr;
    return make_schedule(reinterpret_cast<PyTypeObject*>(cls), [&] {
        return given.rule.generate(cs::date_of(given.effective), cs::date_of(given.termination), months);
    });
}

// The schedule was built with placement new in the object's raw storage, so its destructor has to
// be called by hand. tp_free releases only the memory, and must come second.
void schedule_dealloc(PyObject* op) {
    schedule(op).~Schedule();
    Py_TYPE(op)->tp_free(op);
}

Py_ssize_t schedule_length(PyObject* op) { return static_cast<Py_ssize_t>(schedule(op).size()); }

// Backs the sequence protocol. The type has no tp_iter, so iteration calls this with 0, 1, 2 and
// so on, and the IndexError past the last date is what ends the loop.
PyObject* schedule_item(PyObject* op, Py_ssize_t i) {
    const QuantLib::Schedule& s = schedule(op);
    if (i < 0 || i >= static_cast<Py_ssize_t>(s.size())) {
        PyErr_SetString(PyExc_IndexError, "Schedule index out of range");
        return nullptr;
    }
    return cs::new_date(DateType, s.date(static_cast<QuantLib::Size>(i)));
}

// Serves s[key], which Python tries before sq_item. Only int and its subclasses are accepted, so a
// slice or an object that merely has __index__ gets a TypeError.
PyObject* schedule_subscript(PyObject* op, PyObject* key) {
    if (!PyLong_Check(key)) {
        PyErr_Format(PyExc_TypeError, "Schedule indices must be integers, not %.100s",
                     Py_TYPE(key)->tp_name);
        return nullptr;
    }
    Py_ssize_t i = cs::sequence_index(key, schedule_length(op), "Schedule");
    if (i < 0) return nullptr;
    return schedule_item(op, i);
}

// Builds new Date objects on each call, so two reads of `dates` give distinct objects and changing
// the tuple's owner cannot reach the native schedule.
PyObject* dates_tuple(const QuantLib::Schedule& s) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(s.size());
    cs::Ref dates(PyTuple_New(n));
    if (!dates) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* date = cs::new_date(DateType, s.date(static_cast<QuantLib::Size>(i)));
        // The slots not yet filled are still null here, which tuple deallocation allows, so
        // `dates` can simply release the partial tuple.
        if (!date) return nullptr;
        // Hands the reference to the tuple, so `date` must not be released separately.
        PyTuple_SET_ITEM(dates.get(), i, date);
    }
    return dates.release();
}

// Shows the dates alone, as a tuple inside the call: one date prints as Schedule((d,)) and none as
// Schedule(()). Calendar, tenor and rule are left out.
PyObject* schedule_repr(PyObject* op) {
    cs::Ref dates(dates_tuple(schedule(op)));
    if (!dates) return nullptr;
    return PyUnicode_FromFormat("Schedule(%R)", dates.get());
}

PyObject* schedule_get_dates(PyObject* op, void*) { return dates_tuple(schedule(op)); }

PyObject* schedule_get_calendar(PyObject* op, void*) {
    const char* name = cs::calendar_name(schedule(op).calendar());
    if (!name) Py_RETURN_NONE;
    return PyUnicode_FromString(name);
}

PyObject* schedule_get_tenor_months(PyObject* op, void*) {
    const QuantLib::Schedule& s = schedule(op);
    if (!s.hasTenor()) Py_RETURN_NONE;
    try {
        const QuantLib::Period& tenor = s.tenor();
        // Only units that convert exactly to months give a number: 6 months gives 6 and 2 years
        // gives 24. A tenor in days or weeks, which _restore accepts, gives None.
        switch (tenor.units()) {
            case QuantLib::Months: return PyLong_FromLong(tenor.length());
            case QuantLib::Years: return PyLong_FromLong(12L * tenor.length());
            default: Py_RETURN_NONE;
        }
    } catch (...) {
        cs::set_error_from_exception();
        return nullptr;
    }
}

// The full state of a schedule, as plain values; _restore() rebuilds it.
//   (serial numbers, calendar name, convention, termination convention or None,
//    (tenor length, tenor units) or None, rule or None, end of month or None,
//    is-regular flags or None)
PyObject* schedule_reduce(PyObject* op, PyObject*) {
    const QuantLib::Schedule& s = schedule(op);
    // The calendar is pickled by its name in the shared table, since _restore can look it up only
    // that way.
    const char* calendar = cs::calendar_name(s.calendar());
    if (!calendar) {
        PyErr_SetString(PyExc_TypeError, "cannot pickle a Schedule on an unnamed calendar");
        return nullptr;
    }
    try {
        const Py_ssize_t n = static_cast<Py_ssize_t>(s.size());
        cs::Ref serials(PyTuple_New(n));
        if (!serials) return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* v = PyLong_FromLong(static_cast<long>(s.date(static_cast<QuantLib::Size>(i)).serialNumber()));
            if (!v) return nullptr;
            PyTuple_SET_ITEM(serials.get(), i, v);
        }
        // The flags are optional in QuantLib, and None records their absence so that _restore can
        // tell it from real values.
        cs::Ref regular;
        if (s.hasIsRegular()) {
            const std::vector<bool>& flags = s.isRegular();
            regular = cs::Ref(PyTuple_New(static_cast<Py_ssize_t>(flags.size())));
            if (!regular) return nullptr;
            for (size_t i = 0; i < flags.size(); ++i)
                PyTuple_SET_ITEM(regular.get(), static_cast<Py_ssize_t>(i), Py_NewRef(flags[i] ? Py_True : Py_False));
        } else {
            regular = cs::Ref(Py_NewRef(Py_None));
        }
        // cs::Ref takes over a reference, so None needs Py_NewRef as well. The presence test comes
        // first in each of these lines because QuantLib's accessors throw when the value is
        // absent.
        cs::Ref termination(s.hasTerminationDateBusinessDayConvention()
                                ? PyLong_FromLong(s.terminationDateBusinessDayConvention())
                                : Py_NewRef(Py_None));
        cs::Ref tenor(s.hasTenor() ? Py_BuildValue("(ii)", s.tenor().length(), static_cast<int>(s.tenor().units()))
                                   : Py_NewRef(Py_None));
        cs::Ref rule(s.hasRule() ? PyLong_FromLong(s.rule()) : Py_NewRef(Py_None));
        cs::Ref eom(s.hasEndOfMonth() ? PyBool_FromLong(s.endOfMonth()) : Py_NewRef(Py_None));
        if (!termination || !tenor || !rule || !eom) return nullptr;
        // Gives the pair pickle expects: a callable and its argument tuple. The eight inner values
        // must keep the order in which schedule_restore parses them. "O" adds its own references,
        // so the Refs above still release theirs.
        return Py_BuildValue("(O(OsiOOOOO))", restore_function, serials.get(), calendar,
                             static_cast<int>(s.businessDayConvention()), termination.get(), tenor.get(),
                             rule.get(), eom.get(), regular.get());
    } catch (...) {
        cs::set_error_from_exception();
        return nullptr;
    }
}

// _restore(serials, calendar, convention, termination_convention, tenor, rule,
//          end_of_month, is_regular): the schedule that __reduce__ described.
PyObject* schedule_restore(PyObject*, PyObject* args) {
    PyObject *serials, *calendar, *convention, *termination, *tenor, *rule, *eom, *regular;
    // Only `serials` has its type checked here, which is what permits the PyTuple macros on it
    // below. The other arguments are checked one by one as they are converted.
    if (!PyArg_ParseTuple(args, "O!OOOOOOO:_restore", &PyTuple_Type, &serials, &calendar, &convention,
                          &termination, &tenor, &rule, &eom, &regular))
        return nullptr;
    const QuantLib::Calendar* cal = cs::calendar_named(calendar);
    if (!cal) return nullptr;
    // Following is only a filler for `term_conv`. When `termination` is None, the construction at
    // the end passes an empty optional and ignores it; `rule_value`, `length` and `units` work the
    // same way.
    QuantLib::BusinessDayConvention conv, term_conv = QuantLib::Following;
    if (!cs::to_convention(convention, "convention", conv)) return nullptr;
    if (termination != Py_None && !cs::to_convention(termination, "termination_convention", term_conv))
        return nullptr;
    QuantLib::DateGeneration::Rule rule_value = QuantLib::DateGeneration::Backward;
    if (rule != Py_None && !cs::to_rule(rule, rule_value)) return nullptr;
    int length = 0, units = 0;
    if (tenor != Py_None) {
        if (!PyArg_ParseTuple(tenor, "ii:tenor", &length, &units)) return nullptr;
        // Days and Microseconds are the two ends of QuantLib's TimeUnit, so this keeps the later
        // cast to a real enumerator.
        if (units < QuantLib::Days || units > QuantLib::Microseconds) {
            PyErr_Format(PyExc_ValueError, "invalid time unit %d", units);
            return nullptr;
        }
    }
    int eom_value = eom == Py_None ? 0 : PyObject_IsTrue(eom);
    if (eom_value < 0) return nullptr;
    std::vector<QuantLib::Date> dates;
    std::vector<bool> flags;
    const Py_ssize_t n = PyTuple_GET_SIZE(serials);
    for (Py_ssize_t i = 0; i < n; ++i) {
        long serial = PyLong_AsLong(PyTuple_GET_ITEM(serials, i));
        // -1 is also how PyLong_AsLong signals failure, so only a pending exception marks an
        // error.
        if (serial == -1 && PyErr_Occurred()) return nullptr;
        QuantLib::Date date;
        // date_from_days counts from the epoch rather than in QuantLib serials, hence the
        // subtraction.
        if (!cs::date_from_days(serial - cs::epoch_serial, date)) {
            PyErr_Format(PyExc_ValueError, "serial number %ld is outside QuantLib's range", serial);
            return nullptr;
        }
        dates.push_back(date);
    }
    if (regular != Py_None) {
        cs::Ref items(PySequence_Fast(regular, "is_regular must be a sequence"));
        if (!items) return nullptr;
        // The size is read again on each pass because PyObject_IsTrue can run Python code that
        // changes a list given as `regular`.
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
            int flag = PyObject_IsTrue(PySequence_Fast_GET_ITEM(items.get(), i));
            if (flag < 0) return nullptr;
            flags.push_back(flag != 0);
        }
    }
    // ScheduleType is defined further down, so the type is reached through the pointer set at
    // import.
    return make_schedule(schedule_type, [&] {
        // Each None becomes an empty optional instead of a default value, so the rebuilt schedule
        // reports the same fields as absent. With `regular` None, `flags` is empty, which QuantLib
        // takes as no flags.
        return QuantLib::Schedule(
            dates, *cal, conv,
            termination == Py_None ? boost::optional<QuantLib::BusinessDayConvention>()
                                   : boost::optional<QuantLib::BusinessDayConvention>(term_conv),
            tenor == Py_None ? boost::optional<QuantLib::Period>()
                             : boost::optional<QuantLib::Period>(
                                   QuantLib::Period(length, static_cast<QuantLib::TimeUnit>(units))),
            rule == Py_None ? boost::optional<QuantLib::DateGeneration::Rule>()
                            : boost::optional<QuantLib::DateGeneration::Rule>(rule_value),
            eom == Py_None ? boost::optional<bool>() : boost::optional<bool>(eom_value != 0),
            flags);
    });
}

PySequenceMethods schedule_as_sequence = {
    .sq_length = schedule_length,
    .sq_item = schedule_item,
};

PyMappingMethods schedule_as_mapping = {
    .mp_length = schedule_length,
    .mp_subscript = schedule_subscript,
};

// The setters are null, so assigning to any of these attributes raises AttributeError.
PyGetSetDef schedule_getset[] = {
    {"dates", schedule_get_dates, nullptr, PyDoc_STR("The dates, as a tuple of new Date objects."), nullptr},
    {"calendar", schedule_get_calendar, nullptr,
     PyDoc_STR("The name of the calendar the dates were adjusted on, or None for another one."), nullptr},
    {"tenor_months", schedule_get_tenor_months, nullptr,
     PyDoc_STR("The tenor in months of a generated schedule, or None."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// METH_CLASS passes the class as the first argument, which schedule_generate uses as the type to
// allocate. The cast through void (*)() is there because the function takes keywords and so does
// not match PyCFunction.
PyMethodDef schedule_methods[] = {
    {"generate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(schedule_generate)),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     PyDoc_STR("generate(effective_date, termination_date, tenor_months, calendar='NullCalendar', *,\n"
               "         convention=Following, termination_convention=None, rule=Backward,\n"
               "         end_of_month=False)\n"
               "--\n\n"
               "A schedule generated by QuantLib: dates every tenor_months months between the\n"
               "two dates, adjusted on the named calendar. The termination convention defaults\n"
               "to the convention.")},
    {"__reduce__", schedule_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef module_functions[] = {
    {"_restore", schedule_restore, METH_VARARGS, PyDoc_STR("Rebuilds a pickled Schedule.")},
    {nullptr, nullptr, 0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE Python code cannot subclass Schedule. The ob_base line has no comma
// of its own because PyVarObject_HEAD_INIT already ends with one.
PyTypeObject ScheduleType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "corvane.time.schedule.Schedule",
    .tp_basicsize = sizeof(cs::ScheduleObject),
    .tp_dealloc = schedule_dealloc,
    .tp_repr = schedule_repr,
    .tp_as_sequence = &schedule_as_sequence,
    .tp_as_mapping = &schedule_as_mapping,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = PyDoc_STR("Schedule(dates): the given dates as a QuantLib schedule, an immutable\n"
                        "sequence of Date. Schedule.generate() makes one by QuantLib's rules."),
    .tp_methods = schedule_methods,
    .tp_getset = schedule_getset,
    .tp_new = schedule_new,
};

// An m_size of -1 tells Python that the module keeps its state in globals, here the three pointers
// at the top, and so does not support sub-interpreters.
PyModuleDef schedule_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvane.time.schedule",
    .m_doc = PyDoc_STR("Date schedules."),
    .m_size = -1,
    .m_methods = module_functions,
};

}  // namespace

PyMODINIT_FUNC PyInit_schedule() {
    // Date is imported first, so a failure leaves before the module is created. The null test
    // keeps the type already held if initialization runs again.
    if (!DateType && !(DateType = cs::import_type("corvane.time.date", "Date"))) return nullptr;
    schedule_type = &ScheduleType;
    cs::Ref module(PyModule_Create(&schedule_module));
    if (!module) return nullptr;
    if (cs::add_type(module.get(), &ScheduleType, "Schedule") < 0) return nullptr;
    // Keeps an owned reference that is never released, since __reduce__ needs it for as long as
    // schedules can be pickled. It can be fetched only once the module exists.
    if (!restore_function && !(restore_function = PyObject_GetAttrString(module.get(), "_restore"))) return nullptr;
    return module.release();
}

// corvane.time.schedule: Schedule, a QuantLib::Schedule held by value and seen
// from Python as an immutable sequence of Date.
#include "common/generation_arguments.hpp"
#include "common/sequences.hpp"

#include <optional>
#include <vector>

using corvane::Ref;

namespace cs = corvane::siblings;

namespace {

PyTypeObject* date_type = nullptr;     // corvane.time.date.Date, imported at module init
// C++ has no tentative definitions, so a static object cannot be declared first and initialised
// later; extern allows it, and schedule_restore needs the name before the definition.
extern PyTypeObject ScheduleType;      // defined below
PyObject* restore_function = nullptr;  // this module's _restore, which pickles name

// Returns a reference to the value stored inside the object, so it is valid only while op is
// alive.
QuantLib::Schedule& schedule(PyObject* op) { return cs::schedule_of(op); }

// New Schedule of `type` that takes over `value`; QuantLib's failures in
// `make` become RuntimeError with QuantLib's message.
template <class Make>
PyObject* make_schedule(PyTypeObject* type, Make&& make) {
    return cs::call_quantlib([&]() -> PyObject* {
        // The schedule is complete before any Python object is created. If make throws, there is
        // no half-built object to clean up.
        QuantLib::Schedule value = make();
        return cs::new_schedule(type, std::move(value));
    });
}

// Schedule(dates): the given dates, in the given order, with no rule.
PyObject* schedule_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"dates", nullptr};
    PyObject* iterable = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:Schedule", const_cast<char**>(kwlist), &iterable)) return nullptr;
    // PySequence_Fast returns a list or tuple as it is and copies any other iterable into a new
    // list. items keeps that container alive, and the item pointers below are borrowed from it.
    Ref items = Ref::steal(PySequence_Fast(iterable, "Schedule() argument must be an iterable of Date"));
    if (!items) return nullptr;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    PyObject** item = PySequence_Fast_ITEMS(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Every item is checked before the first is read, because date_of takes the QuantLib value
        // straight from the object. Only Date is accepted here, unlike generate, which also
        // converts datetime.date and numpy.datetime64.
        if (!PyObject_TypeCheck(item[i], date_type)) {
            PyErr_Format(PyExc_TypeError, "Schedule() items must be Date, not %.100s", Py_TYPE(item[i])->tp_name);
            return nullptr;
        }
    }
    return make_schedule(type, [&] {
        std::vector<QuantLib::Date> dates;
        dates.reserve(static_cast<size_t>(n));
        // Dates are copied without sorting or removing duplicates. An empty iterable simply gives
        // an empty vector, and null dates are passed on as well.
        for (Py_ssize_t i = 0; i < n; ++i) dates.push_back(cs::date_of(item[i]));
        return QuantLib::Schedule(dates);
    });
}

// Schedule.generate(effective_date, termination_date, tenor_months, ...):
// QuantLib's date generation.
PyObject* schedule_generate(PyObject* cls, PyObject* args, PyObject* kwds) {
    // Arguments are parsed and converted in full before QuantLib runs, so a wrong type or tenor is
    // reported under its Python argument name and not as a generation failure.
    cs::GenerationArguments given;
    if (!cs::parse_generation_arguments(args, kwds, "effective_date", "termination_date", given)) return nullptr;
    QuantLib::Date effective, termination;
    if (!cs::to_date_argument(given.effective, date_type, "effective_date", effective) ||
        !cs::to_date_argument(given.termination, date_type, "termination_date", termination))
        return nullptr;
    long months = 0;
    if (!cs::int_in_range(given.tenor, cs::min_tenor_months, cs::max_tenor_months, "tenor_months", months))
        return nullptr;
    return cs::call_quantlib([&]() -> PyObject* {
        QuantLib::Schedule value = given.rule.generate(effective, termination, months);
        // Adjustment can move a date past either end of the supported range even when both given
        // dates lie inside it, so the result is checked again before it becomes a Python object.
        if (!cs::generated_dates_in_range(value, nullptr)) return nullptr;
        return cs::new_schedule(reinterpret_cast<PyTypeObject*>(cls), std::move(value));
    });
}

void schedule_dealloc(PyObject* op) {
    // The schedule lives inside memory that Python allocated, so its destructor, which frees the
    // vectors it holds, must run before tp_free.
    schedule(op).~Schedule();
    Py_TYPE(op)->tp_free(op);
}

Py_ssize_t schedule_length(PyObject* op) { return static_cast<Py_ssize_t>(schedule(op).size()); }

PyObject* schedule_item(PyObject* op, Py_ssize_t i) {
    const QuantLib::Schedule& s = schedule(op);
    // There is no tp_iter, so Python iterates by calling this with 0, 1, 2 and so on until
    // IndexError. That error is therefore also the normal end of a for loop.
    if (i < 0 || i >= static_cast<Py_ssize_t>(s.size())) {
        PyErr_SetString(PyExc_IndexError, "Schedule index out of range");
        return nullptr;
    }
    // Each access creates a new Date, so s[0] is s[0] is False although the two compare equal.
    return cs::new_date(date_type, s.date(static_cast<QuantLib::Size>(i)));
}

PyObject* schedule_subscript(PyObject* op, PyObject* key) {
    // Slices are refused here with TypeError, as is any key that is not an int.
    if (!PyLong_Check(key)) {
        PyErr_Format(PyExc_TypeError, "Schedule indices must be integers, not %.100s", Py_TYPE(key)->tp_name);
        return nullptr;
    }
    Py_ssize_t i = cs::sequence_index(key, schedule_length(op), "Schedule");
    // A negative result means that sequence_index has already set the exception; a valid index is
    // zero or more.
    if (i < 0) return nullptr;
    return schedule_item(op, i);
}

PyObject* dates_tuple(const QuantLib::Schedule& s) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(s.size());
    // The tuple starts with null slots, which its deallocator tolerates, so returning early when a
    // date cannot be made frees the tuple and the dates already in it.
    Ref dates = Ref::steal(PyTuple_New(n));
    if (!dates) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* date = cs::new_date(date_type, s.date(static_cast<QuantLib::Size>(i)));
        if (!date) return nullptr;
        // PyTuple_SET_ITEM takes over the reference to date, so it is not released here.
        PyTuple_SET_ITEM(dates.get(), i, date);
    }
    return dates.release();
}

// Prints the dates as a tuple, for example Schedule((Date(2024, 1, 1), Date(2024, 2, 1))). For a
// generated schedule the calendar, tenor and rule are not shown, so evaluating the text gives back
// the dates alone.
PyObject* schedule_repr(PyObject* op) {
    Ref dates = Ref::steal(dates_tuple(schedule(op)));
    if (!dates) return nullptr;
    return PyUnicode_FromFormat("Schedule(%R)", dates.get());
}

PyObject* schedule_get_dates(PyObject* op, void*) { return dates_tuple(schedule(op)); }

PyObject* schedule_get_calendar(PyObject* op, void*) {
    const char* name = cs::calendar_name(schedule(op).calendar());
    // A null name means a calendar outside the named set. Here that becomes None, while
    // schedule_reduce has to refuse it.
    if (!name) Py_RETURN_NONE;
    return PyUnicode_FromString(name);
}

PyObject* schedule_get_tenor_months(PyObject* op, void*) {
    const QuantLib::Schedule& s = schedule(op);
    // QuantLib throws when the tenor of a schedule without one is read, so hasTenor must be asked
    // first. Schedules made from dates take this exit.
    if (!s.hasTenor()) Py_RETURN_NONE;
    return cs::call_quantlib([&]() -> PyObject* {
        const QuantLib::Period& tenor = s.tenor();
        switch (tenor.units()) {
            case QuantLib::Months:
                return PyLong_FromLong(tenor.length());
            case QuantLib::Years:
                // Years are converted, so a tenor of 2 Years reads 24. The Zero rule's tenor of 0
                // Years comes out as 0, which keeps it apart from None.
                return PyLong_FromLong(12L * tenor.length());
            default:
                // Days and weeks have no fixed length in months, so such a tenor is reported as
                // None.
                Py_RETURN_NONE;
        }
    });
}

// The full state of a schedule, as plain values; _restore() rebuilds it.
//   (serial numbers, calendar name, convention, termination convention or None,
//    (tenor length, tenor units) or None, rule or None, end of month or None,
//    is-regular flags or None)
PyObject* schedule_reduce(PyObject* op, PyObject*) {
    const QuantLib::Schedule& s = schedule(op);
    // The calendar is pickled by name and looked up again by calendar_named, so one without a name
    // could not be restored and is rejected before any other work.
    const char* calendar = cs::calendar_name(s.calendar());
    if (!calendar) {
        PyErr_SetString(PyExc_TypeError, "cannot pickle a Schedule on an unnamed calendar");
        return nullptr;
    }
    return cs::call_quantlib([&]() -> PyObject* {
        const Py_ssize_t n = static_cast<Py_ssize_t>(s.size());
        Ref serials = Ref::steal(PyTuple_New(n));
        if (!serials) return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            long long serial = 0;  // 0 for the null date, which Schedule(dates) takes
            // serial_of fails for a date outside the supported range. Stopping here keeps out of
            // the pickle a state that state_dates would refuse on loading.
            if (!cs::serial_of(s.date(static_cast<QuantLib::Size>(i)), serial)) {
                PyErr_SetString(PyExc_ValueError, "cannot pickle a Schedule with a date outside QuantLib's range");
                return nullptr;
            }
            PyObject* v = PyLong_FromLongLong(serial);
            if (!v) return nullptr;
            PyTuple_SET_ITEM(serials.get(), i, v);
        }
        Ref regular;
        // Flags exist only when QuantLib recorded them, and None stands for their absence. An
        // empty tuple would not do: state_flags wants one flag per period.
        if (s.hasIsRegular()) {
            const std::vector<bool>& flags = s.isRegular();
            regular = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(flags.size())));
            if (!regular) return nullptr;
            for (size_t i = 0; i < flags.size(); ++i)
                PyTuple_SET_ITEM(regular.get(), static_cast<Py_ssize_t>(i), Py_NewRef(flags[i] ? Py_True : Py_False));
        } else {
            regular = Ref::steal(Py_NewRef(Py_None));
        }
        // Each optional field is read only after its has... test, since QuantLib's accessors throw
        // on an absent value. None takes its place, and state_generated later relies on these four
        // being absent together.
        Ref termination = Ref::steal(s.hasTerminationDateBusinessDayConvention()
                                         ? PyLong_FromLong(s.terminationDateBusinessDayConvention())
                                         : Py_NewRef(Py_None));
        Ref tenor =
            Ref::steal(s.hasTenor() ? Py_BuildValue("(ii)", s.tenor().length(), static_cast<int>(s.tenor().units()))
                                    : Py_NewRef(Py_None));
        Ref rule = Ref::steal(s.hasRule() ? PyLong_FromLong(s.rule()) : Py_NewRef(Py_None));
        Ref eom = Ref::steal(s.hasEndOfMonth() ? PyBool_FromLong(s.endOfMonth()) : Py_NewRef(Py_None));
        // Any of the four constructors can fail with an exception set, so they are checked
        // together before Py_BuildValue uses the pointers.
        if (!termination || !tenor || !rule || !eom) return nullptr;
        // The inner tuple holds the eight arguments of _restore in its order: serials, calendar,
        // convention, then termination convention, tenor, rule, end of month and flags. Both sides
        // must change together. "O" adds its own references, so the Refs may let go of theirs on
        // return.
        return Py_BuildValue("(O(OsiOOOOO))", restore_function, serials.get(), calendar,
                             static_cast<int>(s.businessDayConvention()), termination.get(), tenor.get(), rule.get(),
                             eom.get(), regular.get());
    });
}

// ---- restoring a pickled schedule ----------------------------------------------
//
// _restore takes only what __reduce__ writes; anything else in a state is a
// TypeError (a field of the wrong type) or ValueError (a value __reduce__
// never writes), before any of it reaches QuantLib.

bool state_error(PyObject* type, const char* field, const char* expected, PyObject* value) {
    // Always returns false, so that a check can set the exception and leave in one return
    // statement.
    PyErr_Format(type, "Schedule state: %s must be %s, not %R", field, expected, value);
    return false;
}

// An exact int within [low, high].
bool state_int(PyObject* value, const char* field, long low, long high, long& out) {
    // The exact check shuts out bool and other subclasses of int, so True is not read as 1.
    // schedule_reduce writes plain ints only.
    if (!PyLong_CheckExact(value)) return state_error(PyExc_TypeError, field, "an int", value);
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow || v < low || v > high) {
        PyErr_Format(PyExc_ValueError, "Schedule state: %s must be in [%ld, %ld], not %R", field, low, high, value);
        return false;
    }
    out = v;
    return true;
}

// Following and Nearest are the first and last enumerators, so the cast below never yields a value
// outside the enum.
bool state_convention(PyObject* value, const char* field, QuantLib::BusinessDayConvention& out) {
    long v = 0;
    if (!state_int(value, field, QuantLib::Following, QuantLib::Nearest, v)) return false;
    out = static_cast<QuantLib::BusinessDayConvention>(v);
    return true;
}

// The tenor of a generated schedule: (months, Months) with 1 to 1200 months,
// or (0, Years) for the Zero rule.
bool state_tenor(PyObject* value, QuantLib::Period& out) {
    if (!PyTuple_CheckExact(value) || PyTuple_GET_SIZE(value) != 2)
        return state_error(PyExc_TypeError, "tenor", "a (length, units) tuple", value);
    long length = 0, units = 0;
    // The units are read first because they set the limit for the length. With Months, (6, Months)
    // is tested against max_tenor_months and passes; with Years the limit is 0, so (1, Years) is a
    // ValueError and only (0, Years) gets through.
    if (!state_int(PyTuple_GET_ITEM(value, 1), "tenor units", QuantLib::Months, QuantLib::Years, units) ||
        !state_int(PyTuple_GET_ITEM(value, 0), "tenor length", 0, units == QuantLib::Months ? cs::max_tenor_months : 0,
                   length))
        return false;
    out = QuantLib::Period(static_cast<QuantLib::Integer>(length), static_cast<QuantLib::TimeUnit>(units));
    return true;
}

// A tuple of exact items: serial numbers (0, the null date, or within
// QuantLib's range) or is-regular flags (bools).
bool state_dates(PyObject* value, std::vector<QuantLib::Date>& out) {
    if (!PyTuple_CheckExact(value)) return state_error(PyExc_TypeError, "serials", "a tuple", value);
    const Py_ssize_t n = PyTuple_GET_SIZE(value);
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(value, i);
        long serial = 0;
        // The first bound keeps the number small enough for the later cast to serial_type. It
        // still lets through small positive numbers that are no QuantLib date, which the next test
        // catches.
        if (!state_int(item, "serial number", 0, cs::max_serial, serial)) return false;
        if (serial != 0 && !cs::serial_in_range(serial)) {
            PyErr_Format(PyExc_ValueError, "Schedule state: serial number %R is outside QuantLib's dates", item);
            return false;
        }
        // Serial 0 must become a default Date. The order of the dates is not checked, since
        // Schedule(dates) accepts them in any order and such a schedule has to come back
        // unchanged.
        out.push_back(serial == 0 ? QuantLib::Date()
                                  : QuantLib::Date(static_cast<QuantLib::Date::serial_type>(serial)));
    }
    return true;
}

// count is the number of periods, one less than the number of dates: five dates need four flags.
// out is appended to, so the caller passes an empty vector.
bool state_flags(PyObject* value, Py_ssize_t count, std::vector<bool>& out) {
    if (!PyTuple_CheckExact(value)) return state_error(PyExc_TypeError, "is_regular", "a tuple or None", value);
    if (PyTuple_GET_SIZE(value) != count) {
        PyErr_Format(PyExc_ValueError, "Schedule state: is_regular must have %zd flags, one per period, not %zd", count,
                     PyTuple_GET_SIZE(value));
        return false;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* flag = PyTuple_GET_ITEM(value, i);
        if (!PyBool_Check(flag)) return state_error(PyExc_TypeError, "is_regular flag", "a bool", flag);
        // Python has a single True object, so after PyBool_Check comparing pointers is enough.
        out.push_back(flag == Py_True);
    }
    return true;
}

// What a generated schedule keeps beside its dates, calendar and convention.
struct GeneratedState {
    QuantLib::BusinessDayConvention termination_convention = QuantLib::Following;
    QuantLib::Period tenor;
    QuantLib::DateGeneration::Rule rule = QuantLib::DateGeneration::Backward;
    bool end_of_month = false;
    std::vector<bool> is_regular;  // empty when not given
};

// The four options of a generated schedule are all None or none of them.
bool state_generated(PyObject* termination, PyObject* tenor, PyObject* rule, PyObject* eom, bool& generated) {
    // The termination convention decides which kind it is, and the other three must agree. With a
    // convention given and a tenor of None, generated is true but the tenor test yields false, so
    // the state is refused.
    generated = termination != Py_None;
    for (PyObject* option : {tenor, rule, eom}) {
        if ((option != Py_None) != generated) {
            PyErr_SetString(PyExc_ValueError,
                            "Schedule state: termination_convention, tenor, rule and end_of_month are "
                            "given together or not at all");
            return false;
        }
    }
    return true;
}

// The state of a generated schedule with `date_count` dates.
bool state_generation(PyObject* termination, PyObject* tenor, PyObject* rule, PyObject* eom, PyObject* regular,
                      size_t date_count, GeneratedState& out) {
    long rule_value = 0;
    // The tenor has to be parsed before the end-of-month check below, which reads out.tenor.
    if (!state_convention(termination, "termination_convention", out.termination_convention) ||
        !state_tenor(tenor, out.tenor) ||
        !state_int(rule, "rule", QuantLib::DateGeneration::Backward, QuantLib::DateGeneration::CDS2015, rule_value))
        return false;
    out.rule = static_cast<QuantLib::DateGeneration::Rule>(rule_value);
    // state_generated has already ruled out None for eom in a generated state, so a value that is
    // not a bool is simply of the wrong type.
    if (!PyBool_Check(eom)) return state_error(PyExc_TypeError, "end_of_month", "a bool or None", eom);
    out.end_of_month = eom == Py_True;
    // QuantLib keeps the end-of-month rule only for a tenor of a month or
    // more and drops it silently otherwise: such a state would not come back.
    if (out.end_of_month && out.tenor.length() < 1) {
        PyErr_SetString(PyExc_ValueError, "Schedule state: end_of_month is True for a tenor shorter than a month");
        return false;
    }
    // This also guards the subtraction below: with at least two dates, date_count - 1 is at least
    // 1.
    if (date_count < 2) {
        PyErr_SetString(PyExc_ValueError, "Schedule state: a generated schedule has at least two dates");
        return false;
    }
    // None is accepted for the flags even in a generated schedule; is_regular then stays empty,
    // which QuantLib takes as "no flags given".
    return regular == Py_None || state_flags(regular, static_cast<Py_ssize_t>(date_count) - 1, out.is_regular);
}

// _restore(serials, calendar, convention, termination_convention, tenor, rule,
//          end_of_month, is_regular): the schedule that __reduce__ described.
// A schedule made from dates has the last five None; a generated one has
// all of them.
PyObject* schedule_restore(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    // The count must match the inner tuple that schedule_reduce builds. A pickle with any other
    // number of fields stops here before args is indexed.
    if (nargs != 8) {
        PyErr_Format(PyExc_TypeError, "_restore() takes 8 arguments (%zd given)", nargs);
        return nullptr;
    }
    PyObject *serials = args[0], *calendar = args[1], *convention = args[2], *termination = args[3];
    PyObject *tenor = args[4], *rule = args[5], *eom = args[6], *regular = args[7];
    std::vector<QuantLib::Date> dates;
    // The serials are read first, since state_generation needs the number of dates to check the
    // flags.
    if (!state_dates(serials, dates)) return nullptr;
    const QuantLib::Calendar* cal = cs::calendar_named(calendar);
    // calendar_named reports an unknown calendar itself, so a null result is only passed on. cal
    // is a pointer to a calendar this function does not own.
    if (!cal) return nullptr;
    QuantLib::BusinessDayConvention conv = QuantLib::Following;
    if (!state_convention(convention, "convention", conv)) return nullptr;
    bool generated = false;
    if (!state_generated(termination, tenor, rule, eom, generated)) return nullptr;
    GeneratedState state;
    if (generated) {
        // A schedule made from dates has no flags, so flags without the four options are an error
        // and not silently dropped.
        if (!state_generation(termination, tenor, rule, eom, regular, dates.size(), state)) return nullptr;
    } else if (regular != Py_None) {
        state_error(PyExc_ValueError, "is_regular", "None for a schedule made from dates", regular);
        return nullptr;
    }
    return make_schedule(&ScheduleType, [&] {
        // The short constructor leaves the optional fields unset, so hasTenor, hasRule and the
        // like stay false as in the original, and pickling the result again writes the same Nones.
        if (!generated) return QuantLib::Schedule(dates, *cal, conv);
        return QuantLib::Schedule(dates, *cal, conv, state.termination_convention, state.tenor, state.rule,
                                  state.end_of_month, state.is_regular);
    });
}

// Python tries the mapping slot first for s[i], so that goes to schedule_subscript; iteration and
// PySequence_GetItem use sq_item. PySequence_GetItem adds the length to a negative index before
// calling it.
PySequenceMethods schedule_as_sequence = {
    .sq_length = schedule_length,
    .sq_item = schedule_item,
};

// Uses the same length function as the sequence table, so len() agrees whichever table is
// consulted.
PyMappingMethods schedule_as_mapping = {
    .mp_length = schedule_length,
    .mp_subscript = schedule_subscript,
};

// No entry has a setter, which keeps the object immutable from Python. The dates tuple is built
// anew on every read, so code that loops over it should fetch it once.
PyGetSetDef schedule_getset[] = {
    {"dates", schedule_get_dates, nullptr, PyDoc_STR("The dates, as a tuple of new Date objects."), nullptr},
    {"calendar", schedule_get_calendar, nullptr,
     PyDoc_STR("The name of the calendar the dates were adjusted on, or None for another one."), nullptr},
    {"tenor_months", schedule_get_tenor_months, nullptr,
     PyDoc_STR("The tenor in months of a generated schedule, or None."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// METH_CLASS passes the type as the first argument, which schedule_generate uses as the type of
// the new object. The keyword signature differs from PyCFunction, hence the double cast and the
// METH_KEYWORDS flag.
PyMethodDef schedule_methods[] = {
    {"generate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(schedule_generate)),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     PyDoc_STR("generate($type, /, effective_date, termination_date, tenor_months, calendar='NullCalendar', *,\n"
               "         convention=" CORVANE_DOC_FOLLOWING ", termination_convention=None,\n"
               "         rule=" CORVANE_DOC_BACKWARD ", end_of_month=False)\n"
               "--\n\n"
               "A schedule generated by QuantLib: dates every tenor_months months between the\n"
               "two dates (each a Date, datetime.date or numpy.datetime64), adjusted on the named\n"
               "calendar. The termination convention defaults to the convention. A generated date\n"
               "outside 1901-01-01 to 2199-12-31 is a RuntimeError.")},
    {"__reduce__", schedule_reduce, METH_NOARGS, PyDoc_STR("__reduce__($self, /)\n--\n\nThe value, for pickle.")},
    {nullptr, nullptr, 0, nullptr},
};

// Pickle stores a function by module and name, so _restore must stay reachable under this name for
// existing pickles to load.
PyMethodDef module_functions[] = {
    {"_restore", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(schedule_restore)), METH_FASTCALL,
     PyDoc_STR("_restore(serials, calendar, convention, termination_convention, tenor, rule, end_of_month,\n"
               "         is_regular, /)\n--\n\n"
               "Rebuilds a pickled Schedule from the state its __reduce__ wrote.")},
    {nullptr, nullptr, 0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the type cannot be subclassed, so the layout seen by schedule() is
// that of ScheduleObject itself.
PyTypeObject ScheduleType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "corvane.time.schedule.Schedule",
    .tp_basicsize = sizeof(cs::ScheduleObject),
    .tp_dealloc = schedule_dealloc,
    .tp_repr = schedule_repr,
    .tp_as_sequence = &schedule_as_sequence,
    .tp_as_mapping = &schedule_as_mapping,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = PyDoc_STR("Schedule(dates)\n--\n\n"
                        "The given dates as a QuantLib schedule, an immutable sequence of Date.\n"
                        "Schedule.generate() makes one by QuantLib's rules."),
    .tp_methods = schedule_methods,
    .tp_getset = schedule_getset,
    .tp_new = schedule_new,
};

PyModuleDef schedule_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvane.time.schedule",
    .m_doc = PyDoc_STR("Date schedules."),
    .m_size = -1,
    .m_methods = module_functions,
};

}  // namespace

PyMODINIT_FUNC PyInit_schedule() {
    // date_type is needed by the constructor, by item access and by generate, so it is set before
    // the module can hand out the Schedule type.
    if (!cs::import_type_once(date_type, "corvane.time.date", "Date")) return nullptr;
    Ref module = Ref::steal(PyModule_Create(&schedule_module));
    if (!module) return nullptr;
    if (cs::add_type(module.get(), &ScheduleType, "Schedule") < 0) return nullptr;
    // Looked up after the module exists, since the function object is created from
    // module_functions. The global keeps its reference for the life of the process, and the first
    // test keeps a repeated init from replacing it.
    if (!restore_function && !(restore_function = PyObject_GetAttrString(module.get(), "_restore"))) return nullptr;
    return module.release();
}

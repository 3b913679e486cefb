// QuantLib values shared by the stand-in modules: the native value inside a
// Date, DayCounter or Schedule instance, the calendars known by name, and the
// checked conversion of Python arguments into QuantLib enumerations.
#pragma once

#include "common.hpp"
#include "dates.hpp"

#include <ql/time/businessdayconvention.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/calendars/target.hpp>
#include <ql/time/calendars/unitedkingdom.hpp>
#include <ql/time/calendars/unitedstates.hpp>
#include <ql/time/calendars/weekendsonly.hpp>
#include <ql/time/dategenerationrule.hpp>
#include <ql/time/daycounter.hpp>
#include <ql/time/schedule.hpp>

#include <cstring>
#include <new>

namespace corvane::siblings {

// A day counter known by name; the module corvane.time.daycounter owns the
// table and every DayCounter instance points into it.
struct DayCounterKind {
    const char* name;
    QuantLib::DayCounter counter;
};

static_assert(sizeof(QuantLib::Schedule) <= sizeof(ScheduleObject::schedule_));
static_assert(alignof(QuantLib::Schedule) <= 8);

inline QuantLib::Schedule& schedule_of(PyObject* op) noexcept {
    return *std::launder(reinterpret_cast<QuantLib::Schedule*>(
        reinterpret_cast<ScheduleObject*>(op)->schedule_));
}

inline const QuantLib::Date& date_of(PyObject* op) noexcept {
    return reinterpret_cast<DateObject*>(op)->date;
}

inline const QuantLib::DayCounter& day_counter_of(PyObject* op) noexcept {
    return reinterpret_cast<DayCounterObject*>(op)->kind->counter;
}

// New Date instance of `type` (corvane.time.date.Date) holding `date`.
inline PyObject* new_date(PyTypeObject* type, const QuantLib::Date& date) noexcept {
    auto* self = reinterpret_cast<DateObject*>(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    new (&self->date) QuantLib::Date(date);
    return reinterpret_cast<PyObject*>(self);
}

// New Schedule instance of `type` (corvane.time.schedule.Schedule) that takes
// over `schedule`.
inline PyObject* new_schedule(PyTypeObject* type, QuantLib::Schedule&& schedule) noexcept {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    new (reinterpret_cast<ScheduleObject*>(self)->schedule_) QuantLib::Schedule(std::move(schedule));
    return self;
}

// A date generated into a schedule that QuantLib cannot hold (some rules step
// past either end of its range without a check) is an error naming it; the
// schedule is not made. `where` names the schedule in the message, if given.
inline bool generated_dates_in_range(const QuantLib::Schedule& s, const char* where) {
    for (const QuantLib::Date& date : s.dates()) {
        long long serial = 0;
        if (!serial_of(date, serial) || serial == 0) {
            PyErr_Format(PyExc_RuntimeError, "%s%sgenerated date %s is outside QuantLib's dates (1901-01-01 to 2199-12-31)",
                         where ? where : "", where ? ": " : "", date_text(date).text);
            return false;
        }
    }
    return true;
}

// ---- calendars ----------------------------------------------------------------

struct CalendarEntry {
    const char* name;
    QuantLib::Calendar calendar;
};

inline constexpr const char default_calendar_name[] = "NullCalendar";

// The calendars a schedule can be generated with, built on first use.
inline const CalendarEntry* calendars(int& count) {
    static const CalendarEntry table[] = {
        {"NullCalendar", QuantLib::NullCalendar()},
        {"TARGET", QuantLib::TARGET()},
        {"UnitedStates/GovernmentBond", QuantLib::UnitedStates(QuantLib::UnitedStates::GovernmentBond)},
        {"UnitedStates/Settlement", QuantLib::UnitedStates(QuantLib::UnitedStates::Settlement)},
        {"UnitedKingdom/Exchange", QuantLib::UnitedKingdom(QuantLib::UnitedKingdom::Exchange)},
        {"WeekendsOnly", QuantLib::WeekendsOnly()},
    };
    count = static_cast<int>(sizeof table / sizeof table[0]);
    return table;
}

// The calendar called `name` (a str), or nullptr with ValueError/TypeError set.
inline const QuantLib::Calendar* calendar_named(PyObject* name) noexcept {
    if (!PyUnicode_Check(name)) {
        PyErr_Format(PyExc_TypeError, "calendar must be a str, not %.100s", Py_TYPE(name)->tp_name);
        return nullptr;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name, &size);
    if (!text) return nullptr;
    try {
        int count = 0;
        const CalendarEntry* table = calendars(count);
        // The whole text must match: "TARGET\0anything" is no calendar.
        for (int i = 0; i < count; ++i)
            if (std::strlen(table[i].name) == static_cast<size_t>(size) && std::strcmp(table[i].name, text) == 0)
                return &table[i].calendar;
    } catch (...) {
        set_error_from_exception();
        return nullptr;
    }
    PyErr_Format(PyExc_ValueError,
                 "unknown calendar %R; known: 'NullCalendar', 'TARGET', "
                 "'UnitedStates/GovernmentBond', 'UnitedStates/Settlement', "
                 "'UnitedKingdom/Exchange', 'WeekendsOnly'",
                 name);
    return nullptr;
}

// The name under which `calendar` is known, or nullptr if it is none of them.
inline const char* calendar_name(const QuantLib::Calendar& calendar) noexcept {
    try {
        int count = 0;
        const CalendarEntry* table = calendars(count);
        for (int i = 0; i < count; ++i)
            if (table[i].calendar == calendar) return table[i].name;
    } catch (...) {
    }
    return nullptr;
}

// ---- enumerations ---------------------------------------------------------------

// An int (or IntEnum member) within [low, high], named `what` in errors.
inline bool int_in_range(PyObject* value, long low, long high, const char* what, long& out) noexcept {
    if (!PyLong_Check(value) && !PyIndex_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int, not %.100s", what, Py_TYPE(value)->tp_name);
        return false;
    }
    int overflow = 0;
    Ref index(PyNumber_Index(value));
    if (!index) return false;
    long v = PyLong_AsLongAndOverflow(index.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow || v < low || v > high) {
        PyErr_Format(PyExc_ValueError, "%s must be in [%ld, %ld], not %R", what, low, high, value);
        return false;
    }
    out = v;
    return true;
}

inline bool to_convention(PyObject* value, const char* what, QuantLib::BusinessDayConvention& out) noexcept {
    long v = 0;
    if (!int_in_range(value, QuantLib::Following, QuantLib::Nearest, what, v)) return false;
    out = static_cast<QuantLib::BusinessDayConvention>(v);
    return true;
}

inline bool to_rule(PyObject* value, QuantLib::DateGeneration::Rule& out) noexcept {
    long v = 0;
    if (!int_in_range(value, QuantLib::DateGeneration::Backward, QuantLib::DateGeneration::CDS2015,
                      "rule", v))
        return false;
    out = static_cast<QuantLib::DateGeneration::Rule>(v);
    return true;
}

// Everything of a generated schedule but its two dates and its tenor.
struct GenerationRule {
    QuantLib::Calendar calendar;
    QuantLib::BusinessDayConvention convention = QuantLib::Following;
    QuantLib::BusinessDayConvention termination_convention = QuantLib::Following;
    QuantLib::DateGeneration::Rule rule = QuantLib::DateGeneration::Backward;
    bool end_of_month = false;

    QuantLib::Schedule generate(const QuantLib::Date& effective, const QuantLib::Date& termination,
                                long tenor_months) const {
        return QuantLib::Schedule(effective, termination,
                                  QuantLib::Period(static_cast<QuantLib::Integer>(tenor_months),
                                                   QuantLib::Months),
                                  calendar, convention, termination_convention, rule, end_of_month);
    }
};

// Defaults of the generation options as text signatures write them: the
// enumerations' values (Following and Backward), which inspect.signature reads
// without importing anything.
#define CORVANE_DOC_FOLLOWING "0"
#define CORVANE_DOC_BACKWARD "0"

// Fills `out` from the optional arguments of a generation call (nullptr for an
// argument not given); the termination convention defaults to the convention.
inline bool to_generation_rule(PyObject* calendar, PyObject* convention,
                               PyObject* termination_convention, PyObject* rule,
                               PyObject* end_of_month, GenerationRule& out) noexcept {
    Ref default_name;
    if (!calendar) {
        default_name = Ref(PyUnicode_FromString(default_calendar_name));
        if (!default_name) return false;
        calendar = default_name.get();
    }
    const QuantLib::Calendar* found = calendar_named(calendar);
    if (!found) return false;
    out.calendar = *found;
    if (convention && !to_convention(convention, "convention", out.convention)) return false;
    out.termination_convention = out.convention;
    if (termination_convention && termination_convention != Py_None &&
        !to_convention(termination_convention, "termination_convention", out.termination_convention))
        return false;
    if (rule && !to_rule(rule, out.rule)) return false;
    if (end_of_month) {
        int truth = PyObject_IsTrue(end_of_month);
        if (truth < 0) return false;
        out.end_of_month = truth != 0;
    }
    return true;
}

// The arguments of Schedule.generate and Schedules.generate: the two dates
// (or date arrays), named effective_name and termination_name, and the
// tenor, by position or keyword; then the calendar and the keyword-only
// options of the rule.
struct GenerationArguments {
    PyObject* effective = nullptr;
    PyObject* termination = nullptr;
    PyObject* tenor = nullptr;
    GenerationRule rule;
};

inline bool parse_generation_arguments(PyObject* args, PyObject* kwds, const char* effective_name,
                                       const char* termination_name, GenerationArguments& out) noexcept {
    const char* kwlist[] = {effective_name, termination_name, "tenor_months", "calendar", "convention",
                            "termination_convention", "rule", "end_of_month", nullptr};
    PyObject *calendar = nullptr, *convention = nullptr, *termination_convention = nullptr;
    PyObject *rule = nullptr, *end_of_month = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOO|O$OOOO:generate", const_cast<char**>(kwlist),
                                     &out.effective, &out.termination, &out.tenor, &calendar, &convention,
                                     &termination_convention, &rule, &end_of_month))
        return false;
    return to_generation_rule(calendar, convention, termination_convention, rule, end_of_month, out.rule);
}

}  // namespace corvane::siblings

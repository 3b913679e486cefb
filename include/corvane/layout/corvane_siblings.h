// Instance layouts of the corvane types that corvane.portfolio.instruments.bonds
// builds on, as laid out by the corvane.time, corvane.observable,
// corvane.instrument, corvane.instruments.* and corvane.portfolio.time modules
// built from siblings/src.
//
// Only the layout is shared: every type is created and filled by its own module,
// except DateObject::date, which may be written directly on an instance that
// Date's tp_new returned (tp_new leaves a valid null date there).
#pragma once

#include <Python.h>
#include <ql/time/date.hpp>

namespace QuantLib {
class DayCounter;
}

namespace corvane::siblings {

// Key, in a type's __dict__, of the unnamed PyCapsule that holds a pointer to
// the type's table of native methods.
inline constexpr const char native_method_table_key[] = "__pyx_vtable__";

// ---- corvane.time.date ----------------------------------------------------

struct PeriodObject {
    PyObject_HEAD int length;
    int units;  // QuantLib::TimeUnit
    void* reserved_;
};

struct DateObject {
    PyObject_HEAD QuantLib::Date date;
};

// ---- corvane.time.daycounter ----------------------------------------------

struct DayCounterKind;  // name and QuantLib day counter, owned by the module

struct DayCounterObject {
    PyObject_HEAD const DayCounterKind* kind;
};

// ---- corvane.time.schedule ------------------------------------------------

// The 136 bytes after the header hold one QuantLib::Schedule, constructed in
// place by the schedule module (and by Schedules.generate) and destroyed by
// Schedule's dealloc.
struct ScheduleObject {
    PyObject_HEAD alignas(8) unsigned char schedule_[136];
};

// ---- corvane.observable ---------------------------------------------------

struct ObservableObject;
struct InstrumentObject;
struct BondObject;
struct FixedRateBondObject;

// Native method tables. A derived table starts with its base's table.
struct ObservableMethods {
    int (*notify_observers)(ObservableObject* self);
};

struct InstrumentMethods {
    ObservableMethods base;
    int (*is_expired)(InstrumentObject* self);  // 1, 0, or -1 with an exception set
};

struct BondMethods {
    InstrumentMethods base;
    // New reference to the bond's terms (a tuple), or nullptr with an exception set.
    PyObject* (*terms)(BondObject* self);
};

struct FixedRateBondMethods {
    BondMethods base;
    // New reference to the coupons argument, or nullptr with an exception set.
    PyObject* (*coupons)(FixedRateBondObject* self);
};

struct ObservableObject {
    PyObject_HEAD const ObservableMethods* vtab;
};

struct ObserverObject {
    PyObject_HEAD
        // Registration bookkeeping of the full observer.
        alignas(8) unsigned char state_[64];
};

// ---- corvane.instrument ---------------------------------------------------

struct InstrumentObject {
    ObservableObject base;
    PyObject* terms;   // tuple of the constructor arguments, or nullptr
    PyObject* native;  // capsule owning the QuantLib instrument once built, or nullptr
};

// ---- corvane.instruments.bond ---------------------------------------------

struct PriceObject {
    PyObject_HEAD double amount;
    int type;  // 0 dirty, 1 clean
    int reserved_;
};

struct BondObject {
    InstrumentObject base;
};

// ---- corvane.instruments.bonds.fixedratebond -------------------------------

// The eight constructor arguments are kept, as given, in base.base.terms.
struct FixedRateBondObject {
    BondObject base;
};

// ---- corvane.portfolio.time.schedules --------------------------------------

struct SchedulesObject {
    PyObject_HEAD PyObject*
        items;           // tuple of Schedule; nullptr until __init__ has run (a Schedules made by tp_new alone)
    Py_ssize_t size;     // PyTuple_GET_SIZE(items), 0 while items is nullptr
    void* reserved_[5];  // [0]: the stand-ins' columns of the schedules' dates, once read (owned)
};

// ---- layout checks --------------------------------------------------------

static_assert(std::is_standard_layout_v<PeriodObject>);
static_assert(std::is_standard_layout_v<DateObject>);
static_assert(std::is_standard_layout_v<DayCounterObject>);
static_assert(std::is_standard_layout_v<ScheduleObject>);
static_assert(std::is_standard_layout_v<ObservableObject>);
static_assert(std::is_standard_layout_v<ObserverObject>);
static_assert(std::is_standard_layout_v<InstrumentObject>);
static_assert(std::is_standard_layout_v<PriceObject>);
static_assert(std::is_standard_layout_v<BondObject>);
static_assert(std::is_standard_layout_v<FixedRateBondObject>);
static_assert(std::is_standard_layout_v<SchedulesObject>);
static_assert(offsetof(DateObject, date) == sizeof(PyObject));

#if (defined(__x86_64__) || defined(_M_X64)) && PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000 && \
    !defined(Py_TRACE_REFS)
static_assert(sizeof(PeriodObject) == 32);
static_assert(sizeof(DateObject) == 24);
static_assert(sizeof(DayCounterObject) == 24);
static_assert(sizeof(ScheduleObject) == 152);
static_assert(sizeof(ObservableObject) == 24);
static_assert(sizeof(ObserverObject) == 80);
static_assert(sizeof(InstrumentObject) == 40);
static_assert(sizeof(PriceObject) == 32);
static_assert(sizeof(BondObject) == 40);
static_assert(sizeof(FixedRateBondObject) == 40);
static_assert(sizeof(SchedulesObject) == 72);
#endif

}  // namespace corvane::siblings

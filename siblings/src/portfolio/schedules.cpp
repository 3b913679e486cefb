// corvane.portfolio.time.schedules: Schedules, a sequence of Schedule objects,
// and their generation in bulk from NumPy arrays.
#include "common/generation_arguments.hpp"
#include "common/sequences.hpp"
#include "portfolio/date_columns.hpp"
#include "portfolio/calendar_handle.hpp"
#include "portfolio/fast_schedules.hpp"
#include "portfolio/ordered_chunks.hpp"
#include "portfolio/schedule_slots.hpp"
#include "common/thread_count.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

using corvane::Ref;

namespace cs = corvane::siblings;
using cs::SchedulesObject;

namespace {

PyTypeObject* schedule_type = nullptr;  // corvane.time.schedule.Schedule, imported at module init
PyObject* empty_tuple = nullptr;
extern PyTypeObject SchedulesType;  // defined below; the type of slices

SchedulesObject* as_schedules(PyObject* op) { return reinterpret_cast<SchedulesObject*>(op); }

// Replaces the items of `self` with `items`, a tuple of Schedule. The field
// is set before the old tuple is released.
void schedules_set(SchedulesObject* self, Ref items) {
    PyObject* old = std::exchange(self->items, items.release());
    self->size = PyTuple_GET_SIZE(self->items);
    Py_XDECREF(old);
}

// A Schedules is made by its __init__, by generate() or by slicing, and never
// changes after that. Until __init__ has run, items is nullptr and the
// length 0.
PyObject* schedules_new(PyTypeObject* type, PyObject*, PyObject*) { return type->tp_alloc(type, 0); }

int schedules_init(PyObject* op, PyObject* args, PyObject* kwds) {
    if (as_schedules(op)->items) {
        PyErr_Format(PyExc_TypeError, "%.100s is immutable: its schedules are set once, when it is made",
                     Py_TYPE(op)->tp_name);
        return -1;
    }
    static const char* kwlist[] = {"schedules", nullptr};
    PyObject* iterable = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:Schedules", const_cast<char**>(kwlist), &iterable)) return -1;
    Ref items = Ref::steal(PySequence_Tuple(iterable));
    if (!items) return -1;
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(items.get()); i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items.get(), i);
        if (!PyObject_TypeCheck(item, schedule_type)) {
            PyErr_Format(PyExc_TypeError, "Schedules() items must be Schedule, not %.100s", Py_TYPE(item)->tp_name);
            return -1;
        }
    }
    // Iterating may have run Python code that made this object meanwhile.
    if (as_schedules(op)->items) {
        PyErr_Format(PyExc_TypeError, "%.100s is immutable: its schedules are set once, when it is made",
                     Py_TYPE(op)->tp_name);
        return -1;
    }
    schedules_set(as_schedules(op), std::move(items));
    return 0;
}

int schedules_traverse(PyObject* op, visitproc visit, void* arg) {
    Py_VISIT(as_schedules(op)->items);
    Py_VISIT(cs::date_columns_memo(as_schedules(op)));
    return 0;
}

int schedules_clear(PyObject* op) {
    auto* self = as_schedules(op);
    self->size = 0;
    Py_CLEAR(self->items);
    Py_CLEAR(cs::date_columns_memo(self));
    return 0;
}

void schedules_dealloc(PyObject* op) {
    PyObject_GC_UnTrack(op);
    schedules_clear(op);
    Py_TYPE(op)->tp_free(op);
}

Py_ssize_t schedules_length(PyObject* op) { return as_schedules(op)->size; }

PyObject* schedules_item(PyObject* op, Py_ssize_t i) {
    auto* self = as_schedules(op);
    if (i < 0 || i >= self->size) {
        PyErr_SetString(PyExc_IndexError, "Schedules index out of range");
        return nullptr;
    }
    return Py_NewRef(PyTuple_GET_ITEM(self->items, i));
}

PyObject* schedules_subscript(PyObject* op, PyObject* key) {
    auto* self = as_schedules(op);
    if (PyLong_Check(key)) {
        Py_ssize_t i = cs::sequence_index(key, self->size, "Schedules");
        if (i < 0) return nullptr;
        return Py_NewRef(PyTuple_GET_ITEM(self->items, i));
    }
    if (PySlice_Check(key)) {
        PyObject* items = self->items ? self->items : empty_tuple;
        Ref part = Ref::steal(PyObject_GetItem(items, key));  // a tuple
        if (!part) return nullptr;
        auto* result = as_schedules(PyType_GenericAlloc(&SchedulesType, 0));
        if (!result) return nullptr;
        schedules_set(result, std::move(part));
        return reinterpret_cast<PyObject*>(result);
    }
    PyErr_Format(PyExc_TypeError, "Schedules indices must be integers or slices, not %.100s", Py_TYPE(key)->tp_name);
    return nullptr;
}

// ---- generation in bulk --------------------------------------------------------

// The values of a 1-D int64 array (a C-contiguous copy when needed), read
// through the buffer protocol.
class Int64Column {
public:
    ~Int64Column() {
        if (view_.obj) PyBuffer_Release(&view_);
    }
    bool open(PyObject* array) {
        if (PyObject_GetBuffer(array, &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) return false;
        if (view_.itemsize != 8 || view_.ndim != 1) {
            PyErr_SetString(PyExc_SystemError, "expected a 1-D int64 buffer");
            return false;
        }
        return true;
    }
    Py_ssize_t size() const { return view_.shape[0]; }
    long long operator[](Py_ssize_t i) const { return static_cast<const long long*>(view_.buf)[i]; }

private:
    Py_buffer view_{};
};

PyObject* numpy_attribute(const char* name) {
    Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
    if (!numpy) return nullptr;
    return PyObject_GetAttrString(numpy.get(), name);
}

// numpy.<name>(*args) for the module numpy, imported on first use.
PyObject* call_numpy(const char* name, PyObject* args, PyObject* kwargs = nullptr) {
    Ref function = Ref::steal(numpy_attribute(name));
    if (!function) return nullptr;
    return PyObject_Call(function.get(), args, kwargs);
}

template <class... Args>
PyObject* call_numpy_with(const char* name, const char* format, Args... args) {
    Ref arguments = Ref::steal(Py_BuildValue(format, args...));
    if (!arguments) return nullptr;
    return call_numpy(name, arguments.get());
}

long array_ndim(PyObject* array) {
    Ref ndim = Ref::steal(PyObject_GetAttrString(array, "ndim"));
    if (!ndim) return -1;
    return PyLong_AsLong(ndim.get());
}

PyObject* array_shape(PyObject* array) { return PyObject_GetAttrString(array, "shape"); }

// A column given as a masked array must have nothing masked: NumPy would read
// the values under the mask as real ones. ValueError "<what>[i] is masked".
bool refuse_masked(PyObject* value, const char* what) {
    Ref ma = Ref::steal(numpy_attribute("ma"));
    if (!ma) return false;
    Ref masked_type = Ref::steal(PyObject_GetAttrString(ma.get(), "MaskedArray"));
    if (!masked_type) return false;
    const int is = PyObject_IsInstance(value, masked_type.get());
    if (is <= 0) return is == 0;
    Ref mask = Ref::steal(PyObject_CallMethod(ma.get(), "getmaskarray", "O", value));
    if (!mask) return false;
    Ref positions = Ref::steal(call_numpy_with("flatnonzero", "(O)", mask.get()));
    if (!positions) return false;
    const Py_ssize_t count = PyObject_Size(positions.get());
    if (count < 0) return false;
    if (count == 0) return true;
    Ref first = Ref::steal(PySequence_GetItem(positions.get(), 0));
    if (!first) return false;
    const Py_ssize_t i = PyNumber_AsSsize_t(first.get(), PyExc_OverflowError);
    if (i == -1 && PyErr_Occurred()) return false;
    if (array_ndim(mask.get()) == 0)
        PyErr_Format(PyExc_ValueError, "%s is masked", what);
    else
        PyErr_Format(PyExc_ValueError, "%s[%zd] is masked: fill or drop the masked rows first", what, i);
    return false;
}

// What a column of Schedules.generate holds.
enum class Column { integers, dates };

// `value` as an int64 array (integers) or a datetime64[D] one (dates, from
// anything NumPy reads as dates: datetime64, strings, date objects); a
// TypeError naming `what` if it holds something else. `given` receives
// numpy.asarray(value), before the conversion.
PyObject* as_array(PyObject* value, Column column, const char* what, Ref& given) {
    if (value == Py_None) {
        PyErr_Format(PyExc_TypeError, "%s must be an array, not None", what);
        return nullptr;
    }
    given = Ref::steal(call_numpy_with("asarray", "(O)", value));
    if (!given) return nullptr;
    Ref dtype = Ref::steal(PyObject_GetAttrString(given.get(), "dtype"));
    if (!dtype) return nullptr;
    Ref kind_text = Ref::steal(PyObject_GetAttrString(dtype.get(), "kind"));
    if (!kind_text) return nullptr;
    const char* kind = PyUnicode_Check(kind_text.get()) ? PyUnicode_AsUTF8(kind_text.get()) : nullptr;
    if (!kind) return nullptr;
    const bool integers = column == Column::integers;
    if (!std::strchr(integers ? "iu" : "MUSO", *kind)) {
        PyErr_Format(PyExc_TypeError, "%s must hold %s, not %R", what, integers ? "integers" : "dates (datetime64[D])",
                     dtype.get());
        return nullptr;
    }
    return PyObject_CallMethod(given.get(), "astype", "s", integers ? "int64" : "datetime64[D]");
}

// The day counts of a 1-D date column, as int64; ValueError naming `what`
// for another shape or a masked row.
PyObject* as_days(PyObject* value, const char* what) {
    Ref given;
    Ref dates = Ref::steal(as_array(value, Column::dates, what, given));
    if (!dates) return nullptr;
    const long ndim = array_ndim(dates.get());
    if (ndim < 0 && PyErr_Occurred()) return nullptr;
    if (ndim != 1) {
        Ref shape = Ref::steal(array_shape(dates.get()));
        if (shape) PyErr_Format(PyExc_ValueError, "%s must be 1-D, not of shape %R", what, shape.get());
        return nullptr;
    }
    if (!refuse_masked(value, what)) return nullptr;
    return PyObject_CallMethod(dates.get(), "view", "s", "int64");
}

// ValueError unless `column` has the length of effective_dates, n.
bool same_length(PyObject* column, const char* what, PyObject* effective, Py_ssize_t n) {
    const Py_ssize_t size = PyObject_Size(column);
    if (size < 0) return false;
    if (size == n) return true;
    Ref shape = Ref::steal(array_shape(column));
    Ref effective_shape = Ref::steal(array_shape(effective));
    if (shape && effective_shape)
        PyErr_Format(PyExc_ValueError, "%s has shape %R and effective_dates %R: the arrays differ in length", what,
                     shape.get(), effective_shape.get());
    return false;
}

// A contiguous int64 copy of `array` broadcast to n rows, opened as `out`.
bool open_column(PyObject* array, Py_ssize_t n, Int64Column& out) {
    Ref rows = Ref::steal(call_numpy_with("broadcast_to", "(O(n))", array, n));
    if (!rows) return false;
    Ref contiguous = Ref::steal(call_numpy_with("ascontiguousarray", "(O)", rows.get()));
    return contiguous && out.open(contiguous.get());
}

// The tenor given for row i (from the array as given, so that an unsigned
// value too large for int64 is shown as it is), for a message.
PyObject* given_tenor(PyObject* given, Py_ssize_t i) {
    Ref item = Ref::steal(array_ndim(given) == 0 ? Py_NewRef(given) : PySequence_GetItem(given, i));
    if (!item) return nullptr;
    return PyObject_CallMethod(item.get(), "item", nullptr);
}

bool tenor_error(PyObject* given, Py_ssize_t i, bool scalar) {
    Ref value = Ref::steal(given_tenor(given, i));
    if (!value) return false;
    if (scalar)
        PyErr_Format(PyExc_ValueError, "tenor_months must be in [1, 1200], not %R", value.get());
    else
        PyErr_Format(PyExc_ValueError, "tenor_months[%zd] must be in [1, 1200], not %R", i, value.get());
    return false;
}

bool date_at(const Int64Column& days, Py_ssize_t i, const char* what, QuantLib::Date& out) {
    if (days[i] == INT64_MIN) {
        PyErr_Format(PyExc_ValueError, "%s[%zd] is NaT", what, i);
        return false;
    }
    char where[64];
    std::snprintf(where, sizeof where, "%s[%zd]", what, i);
    return cs::quantlib_date_from_days(days[i], where, out);
}

// The three columns of a generate call, checked against each other and opened
// as int64 rows: the day counts of both date columns and the tenors, each
// broadcast to the `rows` of effective_dates.
struct GenerationColumns {
    Int64Column effective, termination, tenor;
    Ref tenor_given;  // numpy.asarray(tenor_months), to show a tenor as given
    Py_ssize_t rows = 0;
};

// tenor_months as an int64 array of at most one dimension, of the length of
// effective_dates (n) when 1-D, with nothing masked.
PyObject* tenor_column(PyObject* tenor, PyObject* effective_days, Py_ssize_t n, Ref& given, long& ndim) {
    Ref tenors = Ref::steal(as_array(tenor, Column::integers, "tenor_months", given));
    if (!tenors) return nullptr;
    ndim = array_ndim(tenors.get());
    if (ndim < 0 && PyErr_Occurred()) return nullptr;
    if (ndim > 1) {
        Ref shape = Ref::steal(array_shape(tenors.get()));
        if (shape)
            PyErr_Format(PyExc_ValueError, "tenor_months must be an int or a 1-D array, not of shape %R", shape.get());
        return nullptr;
    }
    if (ndim == 1 && !same_length(tenors.get(), "tenor_months", effective_days, n)) return nullptr;
    if (!refuse_masked(tenor, "tenor_months")) return nullptr;
    return tenors.release();
}

bool read_generation_columns(const cs::GenerationArguments& given, GenerationColumns& out) {
    Ref effective_days = Ref::steal(as_days(given.effective, "effective_dates"));
    if (!effective_days) return false;
    Ref termination_days = Ref::steal(as_days(given.termination, "termination_dates"));
    if (!termination_days) return false;
    const Py_ssize_t n = PyObject_Size(effective_days.get());
    if (n < 0 || !same_length(termination_days.get(), "termination_dates", effective_days.get(), n)) return false;
    long tenor_ndim = 0;
    Ref tenors = Ref::steal(tenor_column(given.tenor, effective_days.get(), n, out.tenor_given, tenor_ndim));
    if (!tenors) return false;
    if (!open_column(effective_days.get(), n, out.effective) ||
        !open_column(termination_days.get(), n, out.termination) || !open_column(tenors.get(), n, out.tenor))
        return false;
    out.rows = n;
    if (tenor_ndim == 0 && n > 0 && !cs::tenor_in_range(out.tenor[0])) {
        tenor_error(out.tenor_given.get(), 0, true);
        return false;
    }
    return true;
}

// The schedule of row i, a new Schedule; errors name the row.
PyObject* generate_row(const GenerationColumns& columns, Py_ssize_t i, cs::FastSchedules& fast) {
    QuantLib::Date start, end;
    if (!date_at(columns.effective, i, "effective_dates", start) ||
        !date_at(columns.termination, i, "termination_dates", end))
        return nullptr;
    const long long months = columns.tenor[i];
    if (!cs::tenor_in_range(months)) {
        tenor_error(columns.tenor_given.get(), i, false);
        return nullptr;
    }
    char where[48];
    std::snprintf(where, sizeof where, "schedule %zd", i);
    return cs::call_quantlib(
        [&]() -> PyObject* {
            QuantLib::Schedule value = fast.generate(start, end, static_cast<long>(months));
            if (!cs::generated_dates_in_range(value, where)) return nullptr;
            return cs::new_schedule(schedule_type, std::move(value));
        },
        PyExc_RuntimeError, where);
}

// Rows a thread makes at a time: the calling thread runs the signal
// handlers between chunks.
constexpr Py_ssize_t chunk_rows = 256;

bool day_count_in_range(long long days) { return days >= cs::min_day_count && days <= cs::max_day_count; }

// Makes the rows [begin, end) that the table generator covers in their
// slots (row i in slot i % `ring`) and leaves the others to the calling
// thread, which then gives them to QuantLib or reports their error exactly
// as generate_row does. Plain memory and the table only: any thread,
// without the interpreter lock.
void make_rows(const GenerationColumns& columns, const cs::FastSchedules& fast, cs::ScheduleSlots& slots,
               Py_ssize_t ring, Py_ssize_t begin, Py_ssize_t end) {
    if (!slots.has_storage()) {
        for (Py_ssize_t i = begin; i < end; ++i) slots.leave(i % ring);
        return;
    }
    cs::TableScratch scratch;
    // The chunk's schedules share a handle of their own to the calendar (or,
    // without the memory for one, the calendar's own count).
    QuantLib::Calendar calendar = fast.calendar();
    try {
        calendar = cs::CalendarHandle(fast.calendar());
    } catch (...) {
    }
    for (Py_ssize_t i = begin; i < end; ++i) {
        const long long effective = columns.effective[i], termination = columns.termination[i];
        const long long months = columns.tenor[i];
        if (!day_count_in_range(effective) || !day_count_in_range(termination) || !cs::tenor_in_range(months) ||
            !fast.make_on_table(static_cast<corvane::schedule_rules::Serial>(effective + cs::epoch_serial),
                                static_cast<corvane::schedule_rules::Serial>(termination + cs::epoch_serial),
                                static_cast<long>(months), scratch)) {
            slots.leave(i % ring);
            continue;
        }
        slots.make(i % ring, [&] { return fast.table_schedule(scratch, static_cast<long>(months), calendar); });
    }
}

// The Schedule of row i from what make_rows did with it in `slot`, which
// is open again afterwards; errors name the row as generate_row names them.
// With the interpreter lock held.
PyObject* take_row(const GenerationColumns& columns, cs::FastSchedules& fast, cs::ScheduleSlots& slots, Py_ssize_t slot,
                   Py_ssize_t i, const std::exception_ptr& failure) {
    switch (slots.state(slot)) {
        case cs::ScheduleSlots::made: {
            PyObject* schedule = cs::new_schedule(schedule_type, std::move(slots.schedule(slot)));
            slots.destroy(slot);
            return schedule;
        }
        case cs::ScheduleSlots::left:
            slots.reopen(slot);
            break;
        case cs::ScheduleSlots::open:
            if (failure) {  // the row whose making threw: the rows after it were not made
                char where[48];
                std::snprintf(where, sizeof where, "schedule %zd", i);
                cs::call_quantlib([&] { std::rethrow_exception(failure); }, PyExc_RuntimeError, where);
                return nullptr;
            }
            break;
    }
    return generate_row(columns, i, fast);
}

// The rows' schedules into `items`, made on `threads` threads when the
// table generator covers them, and taken in row order: the first failing
// row's error is the call's, whatever the number of threads.
bool generate_rows(const GenerationColumns& columns, cs::FastSchedules& fast, long long threads, PyObject* items) {
    const Py_ssize_t n = columns.rows;
    if (!fast.on_table()) threads = 1;  // every row is QuantLib's, under the interpreter lock
    const std::int64_t chunks = (n + chunk_rows - 1) / chunk_rows;
    // The rows being made or waiting to be taken are in a ring of slots.
    const Py_ssize_t ring = std::min<Py_ssize_t>(cs::chunk_window(threads) * chunk_rows, n);
    std::unique_ptr<cs::ScheduleSlots> made;
    try {
        made = std::make_unique<cs::ScheduleSlots>(ring, fast.on_table());
    } catch (...) {
        PyErr_NoMemory();
        return false;
    }
    cs::ScheduleSlots& slots = *made;
    auto rows_of = [n](std::int64_t k) {
        return std::pair<Py_ssize_t, Py_ssize_t>(k * chunk_rows, std::min<Py_ssize_t>((k + 1) * chunk_rows, n));
    };
    const int status = cs::run_chunks_in_order(
        chunks, threads,
        [&](std::int64_t k) {
            const auto [begin, end] = rows_of(k);
            make_rows(columns, fast, slots, ring, begin, end);
        },
        [&](std::int64_t k, const std::exception_ptr& failure) {
            const auto [begin, end] = rows_of(k);
            for (Py_ssize_t i = begin; i < end; ++i) {
                PyObject* schedule = take_row(columns, fast, slots, i % ring, i, failure);
                if (!schedule) return false;
                PyTuple_SET_ITEM(items, i, schedule);
            }
            return true;
        });
    return status == 0;
}

// A new `cls` holding `items`: Schedules itself is filled in place, a
// subclass is called with the tuple.
PyObject* schedules_holding(PyObject* cls, Ref items) {
    if (reinterpret_cast<PyTypeObject*>(cls) != &SchedulesType) return PyObject_CallOneArg(cls, items.get());
    auto* result = as_schedules(PyType_GenericAlloc(&SchedulesType, 0));
    if (!result) return nullptr;
    schedules_set(result, std::move(items));
    return reinterpret_cast<PyObject*>(result);
}

// Schedules.generate(effective_dates, termination_dates, tenor_months, ...):
// one QuantLib schedule per row, made natively on `threads` threads.
PyObject* schedules_generate(PyObject* cls, PyObject* args, PyObject* kwds) {
    cs::GenerationArguments given;
    if (!cs::parse_generation_arguments(args, kwds, "effective_dates", "termination_dates", given, true))
        return nullptr;
    long long threads = 1;
    if (!cs::thread_count(given.threads, threads)) return nullptr;
    GenerationColumns columns;
    if (!read_generation_columns(given, columns)) return nullptr;
    Ref items = Ref::steal(PyTuple_New(columns.rows));
    if (!items) return nullptr;
    cs::FastSchedules fast(given.rule, columns.rows,
                           cs::needed_days(columns.effective, columns.termination, columns.rows));
    if (!generate_rows(columns, fast, threads, items.get())) return nullptr;
    return schedules_holding(cls, std::move(items));
}

// Pickles by value: the class, its schedules (each pickled by value) and, for
// a subclass, its instance dictionary.
PyObject* schedules_reduce(PyObject* op, PyObject*) {
    PyObject* items = as_schedules(op)->items;
    Ref state;
    if (Py_TYPE(op) != &SchedulesType) {
        state = Ref::steal(PyObject_GetAttrString(op, "__dict__"));
        if (!state) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
            PyErr_Clear();
        }
    }
    return Py_BuildValue("(O(O)O)", reinterpret_cast<PyObject*>(Py_TYPE(op)), items ? items : empty_tuple,
                         state ? state.get() : Py_None);
}

PyMethodDef schedules_methods[] = {
    {"generate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(schedules_generate)),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     PyDoc_STR("generate($type, /, effective_dates, termination_dates, tenor_months, calendar='NullCalendar', *,\n"
               "         convention=" CORVANE_DOC_FOLLOWING ", termination_convention=None,\n"
               "         rule=" CORVANE_DOC_BACKWARD ", end_of_month=False, threads=None)\n"
               "--\n\n"
               "One schedule per row of the 1-D date arrays effective_dates and termination_dates\n"
               "(datetime64[D], or anything NumPy reads as dates), generated natively as QuantLib\n"
               "generates them; tenor_months is an int or an int array of the same length, and\n"
               "the rest is shared by every row. threads: how many threads make the schedules\n"
               "(None: the cores this process may run on); the result is the same on any number.\n"
               "Errors name the row, the first failing one: NaT and masked rows are ValueError, a\n"
               "date outside 1901-01-01 to 2199-12-31 (given or generated) is RuntimeError.")},
    {"__reduce__", schedules_reduce, METH_NOARGS, PyDoc_STR("__reduce__($self, /)\n--\n\nThe value, for pickle.")},
    {"date_columns", cs::schedules_date_columns, METH_VARARGS,
     PyDoc_STR("date_columns($self, rows=None, threads=1, /)\n--\n\n"
               "Every schedule's dates and the facts a bond's leg reads from it, as six flat columns,\n"
               "each a bytearray of native-endian values: offsets (int64, one more than the rows; row\n"
               "i's dates are serials[offsets[i]:offsets[i + 1]]), serials (int32 QuantLib serial\n"
               "numbers), calendar (int8: 0 NullCalendar, 1 TARGET, 2 UnitedStates/GovernmentBond,\n"
               "3 UnitedStates/Settlement, 4 UnitedKingdom/Exchange, 5 WeekendsOnly, -1 another),\n"
               "convention (int8: the BusinessDayConvention), tenor_months (int32: 0 without a tenor\n"
               "in months) and flags (uint8: 1 the regular periods are known, 2 the first is regular,\n"
               "4 the last is regular, 128 the row is not a Schedule and has no dates).\n"
               "rows: None for the collection's own schedules, read once and kept: later calls return\n"
               "the same tuple, which no caller writes; otherwise a sequence whose items are read\n"
               "instead. threads: how many threads read them; the columns are the same on any number.")},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* schedules_repr(PyObject* op) {
    PyObject* items = as_schedules(op)->items;
    return PyUnicode_FromFormat("%s(%zd schedules)", Py_TYPE(op)->tp_name, items ? PyTuple_GET_SIZE(items) : 0);
}

PySequenceMethods schedules_as_sequence = {
    .sq_length = schedules_length,
    .sq_item = schedules_item,
};

PyMappingMethods schedules_as_mapping = {
    .mp_length = schedules_length,
    .mp_subscript = schedules_subscript,
};

PyTypeObject SchedulesType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "corvane.portfolio.time.schedules.Schedules",
    .tp_basicsize = sizeof(SchedulesObject),
    .tp_dealloc = schedules_dealloc,
    .tp_repr = schedules_repr,
    .tp_as_sequence = &schedules_as_sequence,
    .tp_as_mapping = &schedules_as_mapping,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = PyDoc_STR("Schedules(schedules)\n--\n\n"
                        "An immutable sequence of Schedule: its schedules are set once, when it is made."),
    .tp_traverse = schedules_traverse,
    .tp_clear = schedules_clear,
    .tp_methods = schedules_methods,
    .tp_init = schedules_init,
    .tp_new = schedules_new,
};

PyModuleDef schedules_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvane.portfolio.time.schedules",
    .m_doc = PyDoc_STR("Collections of schedules."),
    .m_size = -1,
};

}  // namespace

PyMODINIT_FUNC PyInit_schedules() {
    if (!cs::import_type_once(schedule_type, "corvane.time.schedule", "Schedule")) return nullptr;
    if (!empty_tuple && !(empty_tuple = PyTuple_New(0))) return nullptr;
    Ref module = Ref::steal(PyModule_Create(&schedules_module));
    if (!module) return nullptr;
    if (cs::add_type(module.get(), &SchedulesType, "Schedules") < 0) return nullptr;
    return module.release();
}

// corvane.portfolio.time.schedules: Schedules, a sequence of Schedule objects,
// and their generation in bulk from NumPy arrays into columns of dates
// whose rows become Schedule objects when they are asked for.
#include "common/generation_arguments.hpp"
#include "common/sequences.hpp"
#include "portfolio/date_columns.hpp"
#include "portfolio/fast_schedules.hpp"
#include "portfolio/generated_rows.hpp"
#include "portfolio/ordered_chunks.hpp"
#include "common/large_memory.hpp"
#include "common/row_chunks.hpp"
#include "common/thread_count.hpp"

#include <algorithm>
#include <chrono>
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
// length 0. One made by generate() from the table generator has no items:
// its rows are its date columns (generated_rows.hpp).
PyObject* schedules_new(PyTypeObject* type, PyObject*, PyObject*) { return type->tp_alloc(type, 0); }

bool is_made(SchedulesObject* self) { return self->items || cs::generated_rows(self); }

int schedules_init(PyObject* op, PyObject* args, PyObject* kwds) {
    if (is_made(as_schedules(op))) {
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
    if (is_made(as_schedules(op))) {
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
    if (const cs::GeneratedRows* generated = cs::generated_rows(as_schedules(op))) {
        for (const auto& row : generated->quantlib_rows) Py_VISIT(row.second);
        for (const auto& row : generated->recent) Py_VISIT(row.second);
    }
    return 0;
}

int schedules_clear(PyObject* op) {
    auto* self = as_schedules(op);
    self->size = 0;
    Py_CLEAR(self->items);
    delete std::exchange(cs::generated_rows(self), nullptr);
    Py_CLEAR(cs::date_columns_memo(self));
    return 0;
}

void schedules_dealloc(PyObject* op) {
    PyObject_GC_UnTrack(op);
    schedules_clear(op);
    Py_TYPE(op)->tp_free(op);
}

Py_ssize_t schedules_length(PyObject* op) { return as_schedules(op)->size; }

// Row i (0 <= i < size), a new reference: the item, or for generated rows
// a Schedule made for the call.
PyObject* row_at(SchedulesObject* self, Py_ssize_t i) {
    if (self->items) return Py_NewRef(PyTuple_GET_ITEM(self->items, i));
    return cs::generated_row(self, i, schedule_type);
}

// Every row, as a tuple of Schedule.
PyObject* all_items(PyObject* op) {
    auto* self = as_schedules(op);
    if (self->items) return Py_NewRef(self->items);
    Ref items = Ref::steal(PyTuple_New(self->size));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < self->size; ++i) {
        PyObject* row = row_at(self, i);
        if (!row) return nullptr;
        PyTuple_SET_ITEM(items.get(), i, row);
    }
    return items.release();
}

PyObject* schedules_item(PyObject* op, Py_ssize_t i) {
    auto* self = as_schedules(op);
    if (i < 0 || i >= self->size) {
        PyErr_SetString(PyExc_IndexError, "Schedules index out of range");
        return nullptr;
    }
    return row_at(self, i);
}

PyObject* schedules_subscript(PyObject* op, PyObject* key) {
    auto* self = as_schedules(op);
    if (PyLong_Check(key)) {
        Py_ssize_t i = cs::sequence_index(key, self->size, "Schedules");
        if (i < 0) return nullptr;
        return row_at(self, i);
    }
    if (PySlice_Check(key) && cs::generated_rows(self)) {  // the rows' columns
        Py_ssize_t start = 0, stop = 0, step = 0;
        if (PySlice_Unpack(key, &start, &stop, &step) < 0) return nullptr;
        const Py_ssize_t count = PySlice_AdjustIndices(self->size, &start, &stop, step);
        std::vector<Py_ssize_t> indices;
        try {
            indices.reserve(static_cast<size_t>(count));
        } catch (...) {
            return PyErr_NoMemory();
        }
        for (Py_ssize_t j = 0; j < count; ++j) indices.push_back(start + j * step);
        Ref result = Ref::steal(PyType_GenericAlloc(&SchedulesType, 0));
        if (!result || !cs::take_generated(self, indices, as_schedules(result.get()))) return nullptr;
        return result.release();
    }
    if (PySlice_Check(key)) {
        Ref part = Ref::steal(PyObject_GetItem(self->items ? self->items : empty_tuple, key));  // a tuple
        if (!part) return nullptr;
        auto* result = as_schedules(PyType_GenericAlloc(&SchedulesType, 0));
        if (!result) return nullptr;
        schedules_set(result, std::move(part));
        return reinterpret_cast<PyObject*>(result);
    }
    PyErr_Format(PyExc_TypeError, "Schedules indices must be integers or slices, not %.100s", Py_TYPE(key)->tp_name);
    return nullptr;
}

// take(indices): a new Schedules of the rows `indices` (integers, negative
// ones from the end), in their order; a generated collection's are copied
// from its columns, without making their Schedules.
PyObject* schedules_take(PyObject* op, PyObject* given) {
    auto* self = as_schedules(op);
    Ref items = Ref::steal(PySequence_Fast(given, "indices must be a sequence of integers"));
    if (!items) return nullptr;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    std::vector<Py_ssize_t> indices;
    try {
        indices.reserve(static_cast<size_t>(count));
    } catch (...) {
        return PyErr_NoMemory();
    }
    for (Py_ssize_t j = 0; j < count; ++j) {
        const Py_ssize_t i = cs::sequence_index(PySequence_Fast_GET_ITEM(items.get(), j), self->size, "Schedules");
        if (i < 0) return nullptr;
        indices.push_back(i);
    }
    Ref result = Ref::steal(PyType_GenericAlloc(&SchedulesType, 0));
    if (!result) return nullptr;
    if (cs::generated_rows(self)) {
        if (!cs::take_generated(self, indices, as_schedules(result.get()))) return nullptr;
        return result.release();
    }
    Ref taken = Ref::steal(PyTuple_New(count));
    if (!taken) return nullptr;
    for (Py_ssize_t j = 0; j < count; ++j) {
        PyObject* row = row_at(self, indices[static_cast<size_t>(j)]);
        if (!row) return nullptr;
        PyTuple_SET_ITEM(taken.get(), j, row);
    }
    schedules_set(as_schedules(result.get()), std::move(taken));
    return result.release();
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
constexpr Py_ssize_t chunk_rows = 1024;

bool day_count_in_range(long long days) { return days >= cs::min_day_count && days <= cs::max_day_count; }

// progress(done, total), when given; false with the exception it raised.
bool report_progress(PyObject* progress, Py_ssize_t done, Py_ssize_t total) {
    if (progress == Py_None) return true;
    Ref result = Ref::steal(PyObject_CallFunction(progress, "nn", done, total));
    return static_cast<bool>(result);
}

// Calls progress about every 20 ms of a call, from the calling thread.
class ProgressTurns {
public:
    explicit ProgressTurns(PyObject* progress) : progress_(progress) {}
    bool after(Py_ssize_t done, Py_ssize_t total) {
        if (progress_ == Py_None) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(20)) return true;
        last_ = now;
        return report_progress(progress_, done, total);
    }

private:
    PyObject* progress_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// ---- rows as Schedule objects (every row QuantLib's) --------------------------

// The rows' schedules into `items`, each made by QuantLib on the calling
// thread, in row order: the first failing row's error is the call's.
bool generate_objects(const GenerationColumns& columns, cs::FastSchedules& fast, PyObject* progress, PyObject* items) {
    const Py_ssize_t n = columns.rows;
    const std::int64_t chunks = (n + chunk_rows - 1) / chunk_rows;
    ProgressTurns turns(progress);
    const int status = cs::run_chunks_in_order(
        chunks, 1, [](std::int64_t) {},
        [&](std::int64_t k, const std::exception_ptr&) {
            const Py_ssize_t begin = k * chunk_rows, end = std::min<Py_ssize_t>(begin + chunk_rows, n);
            for (Py_ssize_t i = begin; i < end; ++i) {
                PyObject* schedule = generate_row(columns, i, fast);
                if (!schedule) return false;
                PyTuple_SET_ITEM(items, i, schedule);
            }
            return turns.after(end, n);
        });
    return status == 0;
}

// ---- rows as columns -------------------------------------------------------------

// The most dates the table generator can make for a row: a rolled date
// for every whole tenor in the span (a month is at least 28 days), the two
// ends and a stub; the two ends for the Zero rule. 0 for a row it cannot
// make.
std::int64_t most_dates(long long effective, long long termination, long long months, bool zero) {
    if (!cs::tenor_in_range(months) || termination <= effective || !day_count_in_range(effective) ||
        !day_count_in_range(termination))
        return 0;
    return zero ? 2 : (termination - effective) / (28 * months) + 3;
}

// What the work on a chunk of rows leaves for its take: the dates of the
// rows it made on the table, written in row order from `at` in the
// chunk's staging place (room for `room`), and the rows it left to the
// calling thread. When it left any, the take puts the chunk's dates with
// theirs into `serials`. The take sets `first`, where the chunk's dates
// begin in the serials column, into which they are then copied.
struct ChunkRows {
    std::int64_t at = 0, room = 0, count = 0, first = 0;
    std::vector<Py_ssize_t> left;
    std::vector<std::int32_t> serials;  // with the left rows' dates, when there are any
    Py_ssize_t made = 0;                // rows dealt with, all of them unless the work threw

    const std::int32_t* dates(const std::int32_t* staging) const {
        return left.empty() ? staging + at : serials.data();
    }
    std::int64_t size() const { return left.empty() ? count : static_cast<std::int64_t>(serials.size()); }
};

// Makes the rows [begin, end) that the table generator covers, writing
// their facts into the columns, their count of dates in place of their
// offset and their dates into the chunk's room in `staging`; the others
// are left to the calling thread, which then gives them to QuantLib or
// reports their error exactly as generate_row does. Plain memory and the
// table only: any thread, without the interpreter lock.
void make_rows(const GenerationColumns& columns, const cs::FastSchedules& fast, const cs::DateColumns& rows,
               std::int32_t* staging, Py_ssize_t begin, Py_ssize_t end, ChunkRows& out) {
    namespace sc = corvane::schedule_columns;
    namespace sr = corvane::schedule_rules;
    sr::Generated made;
    made.dates.reserve(64);
    const auto calendar = static_cast<std::int8_t>(fast.calendar_kind());
    const auto convention = static_cast<std::int8_t>(fast.rule().convention);
    const bool zero = fast.rule().rule == QuantLib::DateGeneration::Zero;
    std::int32_t* to = staging + out.at;
    for (Py_ssize_t i = begin; i < end; ++i) {
        const long long effective = columns.effective[i], termination = columns.termination[i];
        const long long months = columns.tenor[i];
        std::int64_t count = 0;
        if (!day_count_in_range(effective) || !day_count_in_range(termination) || !cs::tenor_in_range(months) ||
            !fast.make_on_table(static_cast<sr::Serial>(effective + cs::epoch_serial),
                                static_cast<sr::Serial>(termination + cs::epoch_serial), static_cast<long>(months),
                                made) ||
            out.count + static_cast<std::int64_t>(made.dates.size()) > out.room) {
            out.left.push_back(i);
        } else {
            count = static_cast<std::int64_t>(made.dates.size());
            std::memcpy(to + out.count, made.dates.data(), static_cast<size_t>(count) * 4);
            out.count += count;
            const std::uint8_t flags = sc::has_regularity | (made.first_regular ? sc::first_regular : 0) |
                                       (made.last_regular ? sc::last_regular : 0);
            rows.calendar.set(i, calendar);
            rows.convention.set(i, convention);
            rows.tenor.set(i, zero ? 0 : static_cast<std::int32_t>(months));
            rows.flags.set(i, flags);
        }
        rows.offsets.set(i + 1, count);
        out.made = i + 1 - begin;
    }
}

// Row i's schedule, made by QuantLib on the calling thread: its facts into
// the columns, its count of dates in place of its offset, and its dates
// into `serials`; kept in `generated`. With the interpreter lock held.
bool take_quantlib_row(const GenerationColumns& columns, cs::FastSchedules& fast, const cs::DateColumns& rows,
                       cs::GeneratedRows& generated, Py_ssize_t i, std::vector<std::int32_t>& serials) {
    Ref schedule = Ref::steal(generate_row(columns, i, fast));
    if (!schedule) return false;
    const bool read = cs::call_quantlib([&] {
        const QuantLib::Schedule& s = cs::schedule_of(schedule.get());
        cs::CalendarKinds calendar_kind;
        const cs::RowFacts facts = cs::row_facts(s, calendar_kind);
        rows.calendar.set(i, facts.calendar);
        rows.convention.set(i, facts.convention);
        rows.tenor.set(i, facts.tenor);
        rows.flags.set(i, facts.flags);
        rows.offsets.set(i + 1, static_cast<std::int64_t>(s.size()));
        const cs::DateStamps& serial_of = cs::date_stamps();
        for (const QuantLib::Date& d : s.dates()) serials.push_back(serial_of(d));
        generated.quantlib_rows.emplace_back(i, nullptr);
    });
    if (!read) return false;
    generated.quantlib_rows.back().second = schedule.release();
    return true;
}

// Takes the rows [begin, end) that make_rows dealt with, in order: the rows
// left to this thread are made by QuantLib (or give their error, which ends
// the call), their dates put with the chunk's, and the offsets are made
// from the counts. `total`: the dates of the rows before, then after. With
// the interpreter lock held.
bool take_rows(const GenerationColumns& columns, cs::FastSchedules& fast, const cs::DateColumns& rows,
               const std::int32_t* staging, cs::GeneratedRows& generated, Py_ssize_t begin, Py_ssize_t end,
               ChunkRows& made, const std::exception_ptr& failure, std::int64_t& total) {
    if (failure) {  // the row whose making threw
        char where[48];
        std::snprintf(where, sizeof where, "schedule %zd", begin + made.made);
        std::vector<std::int32_t> ignored;
        for (Py_ssize_t i = begin; i < begin + made.made; ++i)
            if (std::binary_search(made.left.begin(), made.left.end(), i) &&
                !take_quantlib_row(columns, fast, rows, generated, i, ignored))
                return false;  // an earlier row's error is the call's
        cs::call_quantlib([&] { std::rethrow_exception(failure); }, PyExc_RuntimeError, where);
        return false;
    }
    if (!made.left.empty()) {
        const bool merged = cs::call_quantlib([&] {
            std::vector<std::int32_t>& serials = made.serials;
            serials.reserve(static_cast<size_t>(made.count));
            size_t next_left = 0;
            const std::int32_t* from = staging + made.at;
            for (Py_ssize_t i = begin; i < end; ++i) {
                if (next_left < made.left.size() && made.left[next_left] == i) {
                    ++next_left;
                    if (!take_quantlib_row(columns, fast, rows, generated, i, serials)) return false;
                } else {
                    const std::int64_t count = rows.offsets.get(i + 1);
                    serials.insert(serials.end(), from, from + count);
                    from += count;
                }
            }
            return true;
        });
        if (!merged) return false;
    }
    for (Py_ssize_t i = begin; i < end; ++i) {
        total += rows.offsets.get(i + 1);
        rows.offsets.set(i + 1, total);
    }
    return true;
}

// The ring of places where the chunks worked ahead of their takes stage
// their dates, one for each chunk of a window (ordered_chunks.hpp): chunk k
// stages in place k % window, once the take of chunk k - window has set
// where that chunk's dates go and they have been copied there. Each place
// is kept by the call and grown to the room of its largest chunk, so that
// it stays in the cache.
struct StagingRing {
    explicit StagingRing(long long threads)
        : places(static_cast<size_t>(cs::chunk_window(std::max<long long>(threads, 1)))) {}
    std::vector<std::vector<std::int32_t>> places;

    std::vector<std::int32_t>& of(std::int64_t chunk) { return places[static_cast<size_t>(chunk) % places.size()]; }
    std::int64_t window() const { return static_cast<std::int64_t>(places.size()); }
};

// Cuts the new bytearray `bytes` (not exported) to `size` bytes and gives
// back the memory it held beyond them: the allocator shrinks it in place.
bool cut_bytearray(PyObject* bytes, Py_ssize_t size) {
    if (PyByteArray_Resize(bytes, size) < 0) return false;
    auto* array = reinterpret_cast<PyByteArrayObject*>(bytes);
    if (array->ob_exports > 0 || array->ob_start != array->ob_bytes || array->ob_alloc <= size + 1) return true;
    if (void* smaller = PyObject_Realloc(array->ob_bytes, static_cast<size_t>(size) + 1)) {
        array->ob_bytes = array->ob_start = static_cast<char*>(smaller);
        array->ob_alloc = size + 1;
    }
    return true;
}

// Copies the dates of a taken chunk, staged in `place`, into the serials
// column `to` from the chunk's first date on.
void copy_taken(const ChunkRows& chunk, const std::vector<std::int32_t>& place, char* to) {
    const std::int64_t size = chunk.size();
    if (size > 0) std::memcpy(to + chunk.first * 4, chunk.dates(place.data()), static_cast<size_t>(size) * 4);
}

// Each chunk's room, from the most dates its rows can have, counted on
// `threads` threads; the room of them all.
bool place_chunks(const GenerationColumns& columns, const cs::FastSchedules& fast, std::vector<ChunkRows>& chunks,
                  long long threads, std::int64_t& room) {
    const Py_ssize_t n = columns.rows;
    const bool zero = fast.rule().rule == QuantLib::DateGeneration::Zero;
    const cs::RowChunks groups(static_cast<std::int64_t>(chunks.size()), static_cast<int>(threads));
    if (!cs::run_chunks_unlocked(
            groups, static_cast<int>(threads), [&](std::int64_t, std::int64_t begin, std::int64_t end) {
                for (std::int64_t k = begin; k < end; ++k) {
                    std::int64_t most = 0;
                    const Py_ssize_t last = std::min<Py_ssize_t>((k + 1) * chunk_rows, n);
                    for (Py_ssize_t i = k * chunk_rows; i < last; ++i)
                        most += most_dates(columns.effective[i], columns.termination[i], columns.tenor[i], zero);
                    chunks[k].room = most;
                }
            }))
        return false;
    room = 0;
    for (const ChunkRows& chunk : chunks) room += chunk.room;
    return true;
}

// A new Schedules holding the generated rows: their columns, made on
// `threads` threads, and the rows QuantLib made, taken in row order: the
// first failing row's error is the call's, whatever the number of threads.
PyObject* generate_columns(const GenerationColumns& columns, cs::FastSchedules& fast, long long threads,
                           PyObject* progress) {
    const Py_ssize_t n = columns.rows;
    auto generated = std::make_unique<cs::GeneratedRows>(fast.rule());
    cs::DateColumns rows;
    if (!rows.make(n)) return nullptr;
    rows.offsets.set(0, 0);
    cs::advise_huge_pages(rows.offsets.data(), static_cast<size_t>(n + 1) * 8);
    const std::int64_t count = (n + chunk_rows - 1) / chunk_rows;
    std::vector<ChunkRows> chunks(static_cast<size_t>(count));
    std::int64_t room = 0;
    if (!place_chunks(columns, fast, chunks, threads, room)) return nullptr;
    // The serials column, made for the most dates the rows can have and cut
    // to theirs at the end: each chunk's dates are copied into it by the
    // work on the chunk that next stages in its place, the last ones at the
    // end, all on the workers.
    Ref serials = Ref::steal(PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room) * 4));
    if (!serials) return nullptr;
    char* const to = PyByteArray_AS_STRING(serials.get());
    cs::advise_huge_pages(to, static_cast<size_t>(room) * 4);
    StagingRing ring(threads);
    auto rows_of = [n](std::int64_t k) {
        return std::pair<Py_ssize_t, Py_ssize_t>(k * chunk_rows, std::min<Py_ssize_t>((k + 1) * chunk_rows, n));
    };
    ProgressTurns turns(progress);
    std::int64_t total = 0;
    const int status = cs::run_chunks_in_order(
        count, threads,
        [&](std::int64_t k) {
            const auto [begin, end] = rows_of(k);
            std::vector<std::int32_t>& place = ring.of(k);
            if (k >= ring.window()) copy_taken(chunks[static_cast<size_t>(k - ring.window())], place, to);
            ChunkRows& chunk = chunks[static_cast<size_t>(k)];
            if (place.size() < static_cast<size_t>(chunk.room)) place.resize(static_cast<size_t>(chunk.room));
            make_rows(columns, fast, rows, place.data(), begin, end, chunk);
        },
        [&](std::int64_t k, const std::exception_ptr& failure) {
            const auto [begin, end] = rows_of(k);
            ChunkRows& chunk = chunks[static_cast<size_t>(k)];
            chunk.first = total;
            if (!take_rows(columns, fast, rows, ring.of(k).data(), *generated, begin, end, chunk, failure, total))
                return false;
            if (chunk.size() > chunk.room) {  // its dates would overrun the next chunk's
                PyErr_Format(PyExc_RuntimeError, "schedules %zd to %zd have more dates than they can have", begin,
                             end - 1);
                return false;
            }
            return turns.after(end, n);
        });
    if (status != 0) return nullptr;
    // The chunks still staged.
    const std::int64_t staged = std::min(count, ring.window());
    const cs::RowChunks groups(staged, static_cast<int>(threads));
    if (!cs::run_chunks_unlocked(groups, static_cast<int>(threads),
                                 [&](std::int64_t, std::int64_t begin, std::int64_t end) {
                                     for (std::int64_t j = count - staged + begin; j < count - staged + end; ++j)
                                         copy_taken(chunks[static_cast<size_t>(j)], ring.of(j), to);
                                 }))
        return nullptr;
    if (!cut_bytearray(serials.get(), static_cast<Py_ssize_t>(total) * 4)) return nullptr;
    Ref made = Ref::steal(Py_BuildValue("(NNNNNN)", rows.offsets.release(), serials.release(), rows.calendar.release(),
                                        rows.convention.release(), rows.tenor.release(), rows.flags.release()));
    if (!made) return nullptr;
    auto* result = as_schedules(PyType_GenericAlloc(&SchedulesType, 0));
    if (!result) return nullptr;
    result->size = n;
    cs::date_columns_memo(result) = made.release();
    cs::generated_rows(result) = generated.release();
    return reinterpret_cast<PyObject*>(result);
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
// one schedule per row, made natively on `threads` threads: as columns
// where the table generator covers the rule, as Schedule objects made by
// QuantLib otherwise.
PyObject* schedules_generate(PyObject* cls, PyObject* args, PyObject* kwds) {
    cs::GenerationArguments given;
    if (!cs::parse_generation_arguments(args, kwds, "effective_dates", "termination_dates", given, true))
        return nullptr;
    long long threads = 1;
    if (!cs::thread_count(given.threads, threads)) return nullptr;
    if (given.progress != Py_None && !PyCallable_Check(given.progress)) {
        PyErr_Format(PyExc_TypeError, "progress must be callable or None, not %.100s",
                     Py_TYPE(given.progress)->tp_name);
        return nullptr;
    }
    GenerationColumns columns;
    if (!read_generation_columns(given, columns)) return nullptr;
    cs::FastSchedules fast(given.rule, columns.rows,
                           cs::needed_days(columns.effective, columns.termination, columns.rows));
    Ref result;
    if (fast.on_table()) {
        result = Ref::steal(cs::call_quantlib([&] { return generate_columns(columns, fast, threads, given.progress); },
                                              PyExc_RuntimeError));
        if (!result) return nullptr;
        if (reinterpret_cast<PyTypeObject*>(cls) != &SchedulesType) {  // a subclass is called with the tuple
            Ref items = Ref::steal(all_items(result.get()));
            if (!items) return nullptr;
            result = Ref::steal(PyObject_CallOneArg(cls, items.get()));
            if (!result) return nullptr;
        }
    } else {
        // every row is QuantLib's, under the interpreter lock
        Ref items = Ref::steal(PyTuple_New(columns.rows));
        if (!items || !generate_objects(columns, fast, given.progress, items.get())) return nullptr;
        result = Ref::steal(schedules_holding(cls, std::move(items)));
        if (!result) return nullptr;
    }
    if (!report_progress(given.progress, columns.rows, columns.rows)) return nullptr;
    return result.release();
}

// Pickles by value: the class, its schedules (each pickled by value) and, for
// a subclass, its instance dictionary.
PyObject* schedules_reduce(PyObject* op, PyObject*) {
    Ref items = Ref::steal(all_items(op));
    if (!items) return nullptr;
    Ref state;
    if (Py_TYPE(op) != &SchedulesType) {
        state = Ref::steal(PyObject_GetAttrString(op, "__dict__"));
        if (!state) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
            PyErr_Clear();
        }
    }
    return Py_BuildValue("(O(O)O)", reinterpret_cast<PyObject*>(Py_TYPE(op)), items.get(),
                         state ? state.get() : Py_None);
}

PyMethodDef schedules_methods[] = {
    {"generate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(schedules_generate)),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     PyDoc_STR("generate($type, /, effective_dates, termination_dates, tenor_months, calendar='NullCalendar', *,\n"
               "         convention=" CORVANE_DOC_FOLLOWING ", termination_convention=None,\n"
               "         rule=" CORVANE_DOC_BACKWARD ", end_of_month=False, threads=None, progress=None)\n"
               "--\n\n"
               "One schedule per row of the 1-D date arrays effective_dates and termination_dates\n"
               "(datetime64[D], or anything NumPy reads as dates), generated natively as QuantLib\n"
               "generates them; tenor_months is an int or an int array of the same length, and\n"
               "the rest is shared by every row. threads: how many threads make the schedules\n"
               "(None: the cores this process may run on); the result is the same on any number.\n"
               "Errors name the row, the first failing one: NaT and masked rows are ValueError, a\n"
               "date outside 1901-01-01 to 2199-12-31 (given or generated) is RuntimeError.\n"
               "Rows made on the calendar's tables are held as the result's date columns: a row's\n"
               "Schedule is made each time it is asked for, equal to QuantLib's, and not kept.\n"
               "progress: None, or progress(done, total), called on the calling thread about every\n"
               "20 ms and once at the end with done == total; what it raises stops the call.")},
    {"__reduce__", schedules_reduce, METH_NOARGS, PyDoc_STR("__reduce__($self, /)\n--\n\nThe value, for pickle.")},
    {"take", schedules_take, METH_O,
     PyDoc_STR("take($self, indices, /)\n--\n\n"
               "A new Schedules of the rows at indices (integers, negative ones from the end), in\n"
               "their order; rows of a generated collection stay date columns.")},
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
    return PyUnicode_FromFormat("%s(%zd schedules)", Py_TYPE(op)->tp_name, as_schedules(op)->size);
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

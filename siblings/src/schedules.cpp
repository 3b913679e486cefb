// corvane.portfolio.time.schedules: Schedules, a sequence of Schedule objects,
// and their generation in bulk from NumPy arrays.
#include "quantlib_values.hpp"
#include "schedule_columns.hpp"
#include "fast_schedules.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace cs = corvane::siblings;
using cs::SchedulesObject;

namespace {

// PyInit_schedules sets this before the module can be used, so the code here reads it without a
// null check. The reference is kept for the life of the process.
PyTypeObject* ScheduleType = nullptr;  // corvane.time.schedule.Schedule
// Stands in for null items when an object whose __init__ has not run is sliced or pickled.
PyObject* empty_tuple = nullptr;
// A pointer, because SchedulesType is defined further down, after the functions that need it.
// Comparing a type with it tells a plain Schedules from a subclass.
PyTypeObject* schedules_type = nullptr;  // Schedules, the type of slices

// An unchecked cast: op must be a Schedules or an instance of a subclass.
SchedulesObject* as_schedules(PyObject* op) { return reinterpret_cast<SchedulesObject*>(op); }

// Replaces the items of `self` with `items` (stolen), a tuple of Schedule.
void schedules_set(SchedulesObject* self, PyObject* items) {
    // The new tuple and its size are in place before the old one is released, since the release
    // may run Python code that looks at this object. On a freshly allocated object the old pointer
    // is null, which Py_XDECREF accepts.
    PyObject* old = self->items;
    self->items = items;
    self->size = PyTuple_GET_SIZE(items);
    Py_XDECREF(old);
}

// A Schedules is made by its __init__, by generate() or by slicing, and never
// changes after that. Until __init__ has run, items is nullptr and the
// length 0.
PyObject* schedules_new(PyTypeObject* type, PyObject*, PyObject*) { return type->tp_alloc(type, 0); }

int schedules_init(PyObject* op, PyObject* args, PyObject* kwds) {
    // Non-null items marks the object as made, so a second call of __init__ is refused even if the
    // first was given an empty iterable.
    if (as_schedules(op)->items) {
        PyErr_Format(PyExc_TypeError, "%.100s is immutable: its schedules are set once, when it is made",
                     Py_TYPE(op)->tp_name);
        return -1;
    }
    static const char* kwlist[] = {"schedules", nullptr};
    PyObject* iterable = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:Schedules", const_cast<char**>(kwlist), &iterable))
        return -1;
    // Takes a tuple of its own first, so that the items checked below are the very ones stored,
    // even if the iterable is a generator or a list that changes later.
    cs::Ref items(PySequence_Tuple(iterable));
    if (!items) return -1;
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(items.get()); i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items.get(), i);
        // Instances of subclasses of Schedule pass too. The rest of the code relies on this check
        // and reads the items as schedules without repeating it.
        if (!PyObject_TypeCheck(item, ScheduleType)) {
            PyErr_Format(PyExc_TypeError, "Schedules() items must be Schedule, not %.100s",
                         Py_TYPE(item)->tp_name);
            return -1;
        }
    }
    // Iterating may have run Python code that made this object meanwhile.
    if (as_schedules(op)->items) {
        PyErr_Format(PyExc_TypeError, "%.100s is immutable: its schedules are set once, when it is made",
                     Py_TYPE(op)->tp_name);
        return -1;
    }
    // Ownership of the tuple passes to the object; on the error returns above, the Ref still holds
    // it and frees it.
    schedules_set(as_schedules(op), items.release());
    return 0;
}

// Lets the cycle collector follow the tuple. Py_VISIT skips a null pointer, so an object whose
// __init__ has not run can be traversed as well.
int schedules_traverse(PyObject* op, visitproc visit, void* arg) {
    Py_VISIT(as_schedules(op)->items);
    return 0;
}

// The size goes to 0 before the tuple is released: code run by that release then sees an empty
// sequence, and schedules_item refuses every index instead of reading through a null tuple.
int schedules_clear(PyObject* op) {
    auto* self = as_schedules(op);
    self->size = 0;
    Py_CLEAR(self->items);
    return 0;
}

// Untracking comes first, so that the collector cannot visit the object while it is being taken
// apart. The memory is freed through the object's own type, which may be a subclass.
void schedules_dealloc(PyObject* op) {
    PyObject_GC_UnTrack(op);
    schedules_clear(op);
    Py_TYPE(op)->tp_free(op);
}

Py_ssize_t schedules_length(PyObject* op) { return as_schedules(op)->size; }

// PySequence_GetItem has already added the length to a negative index: with 3 schedules, -1
// arrives as 2, while -4 arrives as -1 and is refused. The type has no tp_iter, so iteration also
// comes through here, and the IndexError is what ends it.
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
    // Takes int and its subclasses, bool among them; an object that merely has __index__ gets the
    // TypeError at the end.
    if (PyLong_Check(key)) {
        // A negative result means that the index was refused; otherwise i is a valid position in
        // the tuple.
        Py_ssize_t i = cs::sequence_index(key, self->size, "Schedules");
        if (i < 0) return nullptr;
        return Py_NewRef(PyTuple_GET_ITEM(self->items, i));
    }
    if (PySlice_Check(key)) {
        // The tuple's own slicing deals with steps, negative bounds and bounds past the end. It
        // may return the same tuple for a full slice, which can be shared because tuples do not
        // change.
        PyObject* items = self->items ? self->items : empty_tuple;
        PyObject* part = PyObject_GetItem(items, key);  // a tuple
        if (!part) return nullptr;
        // The result is a plain Schedules even when op is of a subclass, and no __init__ runs: the
        // items come from a tuple that was checked already. The allocation is zeroed, so
        // schedules_set finds no old items.
        auto* result = as_schedules(PyType_GenericAlloc(schedules_type, 0));
        if (!result) {
            Py_DECREF(part);
            return nullptr;
        }
        schedules_set(result, part);
        return reinterpret_cast<PyObject*>(result);
    }
    PyErr_Format(PyExc_TypeError, "Schedules indices must be integers or slices, not %.100s",
                 Py_TYPE(key)->tp_name);
    return nullptr;
}

// ---- generation in bulk --------------------------------------------------------

// The values of a 1-D int64 array (a C-contiguous copy when needed), read
// through the buffer protocol.
class Int64Column {
public:
    // view_.obj is null if open() was never called or the buffer was refused, so only a buffer
    // really obtained is released.
    ~Int64Column() {
        if (view_.obj) PyBuffer_Release(&view_);
    }
    bool open(PyObject* array) {
        // Asking for C-contiguous data lets operator[] index buf directly, and it also makes the
        // exporter fill in the shape that size() reads.
        if (PyObject_GetBuffer(array, &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) return false;
        // The callers convert to int64 beforehand, so a mismatch is an internal error and not the
        // user's, hence SystemError.
        if (view_.itemsize != 8 || view_.ndim != 1) {
            PyErr_SetString(PyExc_SystemError, "expected a 1-D int64 buffer");
            return false;
        }
        return true;
    }
    Py_ssize_t size() const { return view_.shape[0]; }
    // No bounds check: i must be in [0, size()).
    long long operator[](Py_ssize_t i) const { return static_cast<const long long*>(view_.buf)[i]; }

private:
    Py_buffer view_{};
};

// Returns a new reference, or nullptr with the exception set. After the first import, the module
// comes from sys.modules.
PyObject* numpy_attribute(const char* name) {
    cs::Ref numpy(PyImport_ImportModule("numpy"));
    if (!numpy) return nullptr;
    return PyObject_GetAttrString(numpy.get(), name);
}

// numpy.<name>(*args) for the module numpy, imported on first use.
PyObject* call_numpy(const char* name, PyObject* args, PyObject* kwargs = nullptr) {
    cs::Ref function(numpy_attribute(name));
    if (!function) return nullptr;
    return PyObject_Call(function.get(), args, kwargs);
}

template <class... Args>
PyObject* call_numpy_with(const char* name, const char* format, Args... args) {
    // The format must be parenthesised, as in "(O)", because PyObject_Call needs a tuple even for
    // a single argument.
    cs::Ref arguments(Py_BuildValue(format, args...));
    if (!arguments) return nullptr;
    return call_numpy(name, arguments.get());
}

// Returns -1 with an exception set on failure, so callers that act on a negative result also ask
// PyErr_Occurred.
long array_ndim(PyObject* array) {
    cs::Ref ndim(PyObject_GetAttrString(array, "ndim"));
    if (!ndim) return -1;
    return PyLong_AsLong(ndim.get());
}

PyObject* array_shape(PyObject* array) { return PyObject_GetAttrString(array, "shape"); }

// A column given as a masked array must have nothing masked: NumPy would read
// the values under the mask as real ones. ValueError "<what>[i] is masked".
bool refuse_masked(PyObject* value, const char* what) {
    cs::Ref ma(numpy_attribute("ma"));
    if (!ma) return false;
    cs::Ref masked_type(PyObject_GetAttrString(ma.get(), "MaskedArray"));
    if (!masked_type) return false;
    const int is = PyObject_IsInstance(value, masked_type.get());
    // 0 means not a masked array, which is fine; -1 means the test itself raised, and false passes
    // that exception on.
    if (is <= 0) return is == 0;
    cs::Ref mask(PyObject_CallMethod(ma.get(), "getmaskarray", "O", value));
    if (!mask) return false;
    // The positions come in ascending order, so the message names the first masked row: a mask of
    // F, F, T, T gives 2, 3 and reports [2]. A 0-d mask is flattened to one element, and its
    // message carries no index.
    cs::Ref positions(call_numpy_with("flatnonzero", "(O)", mask.get()));
    if (!positions) return false;
    const Py_ssize_t count = PyObject_Size(positions.get());
    if (count < 0) return false;
    if (count == 0) return true;
    cs::Ref first(PySequence_GetItem(positions.get(), 0));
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
PyObject* as_array(PyObject* value, Column column, const char* what, cs::Ref& given) {
    // Refused here because numpy.asarray(None) is an object array, a kind that the check below
    // lets through for dates.
    if (value == Py_None) {
        PyErr_Format(PyExc_TypeError, "%s must be an array, not None", what);
        return nullptr;
    }
    given = cs::Ref(call_numpy_with("asarray", "(O)", value));
    if (!given) return nullptr;
    cs::Ref dtype(PyObject_GetAttrString(given.get(), "dtype"));
    if (!dtype) return nullptr;
    cs::Ref kind_text(PyObject_GetAttrString(dtype.get(), "kind"));
    if (!kind_text) return nullptr;
    const char* kind = PyUnicode_Check(kind_text.get()) ? PyUnicode_AsUTF8(kind_text.get()) : nullptr;
    if (!kind) return nullptr;
    const bool integers = column == Column::integers;
    // NumPy's kind letters: i and u are signed and unsigned integers, so floats and bools are
    // refused as tenors. M is datetime64, U and S are text and bytes, and O is objects, whose
    // contents are judged only by astype.
    if (!std::strchr(integers ? "iu" : "MUSO", *kind)) {
        PyErr_Format(PyExc_TypeError, "%s must hold %s, not %R", what,
                     integers ? "integers" : "dates (datetime64[D])", dtype.get());
        return nullptr;
    }
    // The conversion to datetime64[D] drops any time of day: 2024-01-15T18:00 becomes 2024-01-15.
    return PyObject_CallMethod(given.get(), "astype", "s", integers ? "int64" : "datetime64[D]");
}

// The day counts of a 1-D date column, as int64; ValueError naming `what`
// for another shape or a masked row.
PyObject* as_days(PyObject* value, const char* what) {
    cs::Ref given;
    cs::Ref dates(as_array(value, Column::dates, what, given));
    if (!dates) return nullptr;
    const long ndim = array_ndim(dates.get());
    if (ndim < 0 && PyErr_Occurred()) return nullptr;
    if (ndim != 1) {
        cs::Ref shape(array_shape(dates.get()));
        if (shape) PyErr_Format(PyExc_ValueError, "%s must be 1-D, not of shape %R", what, shape.get());
        return nullptr;
    }
    // Looks at value as the caller gave it, since numpy.asarray has already dropped the mask from
    // the converted array.
    if (!refuse_masked(value, what)) return nullptr;
    // The same memory read as int64, which counts days from 1970-01-01, so 1970-01-02 is 1. NumPy
    // does not export datetime64 through the buffer protocol, which Int64Column needs.
    return PyObject_CallMethod(dates.get(), "view", "s", "int64");
}

// ValueError unless `column` has the length of effective_dates, n.
bool same_length(PyObject* column, const char* what, PyObject* effective, Py_ssize_t n) {
    // A 0-d array has no length and raises here, so callers establish that the column is 1-D
    // first.
    const Py_ssize_t size = PyObject_Size(column);
    if (size < 0) return false;
    if (size == n) return true;
    cs::Ref shape(array_shape(column));
    cs::Ref effective_shape(array_shape(effective));
    if (shape && effective_shape)
        PyErr_Format(PyExc_ValueError, "%s has shape %R and effective_dates %R: the arrays differ in length", what,
                     shape.get(), effective_shape.get());
    return false;
}

// A contiguous int64 copy of `array` broadcast to n rows, opened as `out`.
bool open_column(PyObject* array, Py_ssize_t n, Int64Column& out) {
    // The inner parentheses build the shape tuple (n,). A single tenor of 6 with three rows reads
    // as 6, 6, 6, so the row loop needs no separate case for it.
    cs::Ref rows(call_numpy_with("broadcast_to", "(O(n))", array, n));
    if (!rows) return false;
    cs::Ref contiguous(call_numpy_with("ascontiguousarray", "(O)", rows.get()));
    // The Ref to the array ends here, but the buffer view holds a reference of its own that keeps
    // the data alive until the Int64Column is destroyed.
    return contiguous && out.open(contiguous.get());
}

// The tenor given for row i (from the array as given, so that an unsigned
// value too large for int64 is shown as it is), for a message.
PyObject* given_tenor(PyObject* given, Py_ssize_t i) {
    cs::Ref item(array_ndim(given) == 0 ? Py_NewRef(given) : PySequence_GetItem(given, i));
    if (!item) return nullptr;
    // item() turns a NumPy scalar or 0-d array into a Python int, so that the message shows a bare
    // number.
    return PyObject_CallMethod(item.get(), "item", nullptr);
}

// Returns false in every case; its use is the exception it leaves. An unsigned
// 18446744073709551615 wraps to -1 in the int64 column and fails the range check, but the message
// shows the number as given.
bool tenor_error(PyObject* given, Py_ssize_t i, bool scalar) {
    cs::Ref value(given_tenor(given, i));
    if (!value) return false;
    if (scalar)
        PyErr_Format(PyExc_ValueError, "tenor_months must be in [1, 1200], not %R", value.get());
    else
        PyErr_Format(PyExc_ValueError, "tenor_months[%zd] must be in [1, 1200], not %R", i, value.get());
    return false;
}

bool date_at(const Int64Column& days, Py_ssize_t i, const char* what, QuantLib::Date& out) {
    // NaT is stored as the smallest int64, so it is caught here, before the value could be taken
    // for a day count.
    if (days[i] == INT64_MIN) {
        PyErr_Format(PyExc_ValueError, "%s[%zd] is NaT", what, i);
        return false;
    }
    // Long enough for both column names: termination_dates with brackets, a 19-digit index and the
    // terminator takes 39 bytes.
    char where[64];
    std::snprintf(where, sizeof where, "%s[%zd]", what, i);
    return cs::quantlib_date_from_days(days[i], where, out);
}

// Schedules.generate(effective_dates, termination_dates, tenor_months, ...):
// one QuantLib schedule per row, all made in one native loop.
PyObject* schedules_generate(PyObject* cls, PyObject* args, PyObject* kwds) {
    cs::GenerationArguments given;
    if (!cs::parse_generation_arguments(args, kwds, "effective_dates", "termination_dates", given)) return nullptr;
    cs::Ref effective_days(as_days(given.effective, "effective_dates"));
    if (!effective_days) return nullptr;
    cs::Ref termination_days(as_days(given.termination, "termination_dates"));
    if (!termination_days) return nullptr;
    // The effective dates set the number of rows; the other columns are measured against them.
    const Py_ssize_t n = PyObject_Size(effective_days.get());
    if (n < 0 || !same_length(termination_days.get(), "termination_dates", effective_days.get(), n)) return nullptr;
    cs::Ref tenor_given;
    cs::Ref tenors(as_array(given.tenor, Column::integers, "tenor_months", tenor_given));
    if (!tenors) return nullptr;
    const long tenor_ndim = array_ndim(tenors.get());
    if (tenor_ndim < 0 && PyErr_Occurred()) return nullptr;
    if (tenor_ndim > 1) {
        cs::Ref shape(array_shape(tenors.get()));
        if (shape)
            PyErr_Format(PyExc_ValueError, "tenor_months must be an int or a 1-D array, not of shape %R",
                         shape.get());
        return nullptr;
    }
    // Must come before open_column: broadcasting would quietly repeat a one-element array over all
    // rows, while only a 0-d tenor is meant to be shared.
    if (tenor_ndim == 1 && !same_length(tenors.get(), "tenor_months", effective_days.get(), n)) return nullptr;
    if (!refuse_masked(given.tenor, "tenor_months")) return nullptr;
    Int64Column columns[3];
    if (!open_column(effective_days.get(), n, columns[0]) || !open_column(termination_days.get(), n, columns[1]) ||
        !open_column(tenors.get(), n, columns[2]))
        return nullptr;
    // A single tenor is checked once, before any date, so that its message names no row. With n
    // equal to 0 there is no element to read.
    if (tenor_ndim == 0 && n > 0 && (columns[2][0] < 1 || columns[2][0] > 1200)) {
        tenor_error(tenor_given.get(), 0, true);
        return nullptr;
    }
    // The slots start out null and are filled in order. On an early return, freeing the tuple
    // releases the schedules made so far and skips the empty slots.
    cs::Ref items(PyTuple_New(n));
    if (!items) return nullptr;
    cs::FastSchedules fast(given.rule, n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        QuantLib::Date start, end;
        // Rows are handled in order, dates before tenor, so the error raised by this loop belongs
        // to the first bad row.
        if (!date_at(columns[0], i, "effective_dates", start) || !date_at(columns[1], i, "termination_dates", end))
            return nullptr;
        const long long months = columns[2][i];
        if (months < 1 || months > 1200) {
            tenor_error(tenor_given.get(), i, false);
            return nullptr;
        }
        char where[48];
        std::snprintf(where, sizeof where, "schedule %zd", i);
        PyObject* schedule;
        // No C++ exception may leave this function, as its caller is the C interpreter; each
        // becomes a Python error carrying the row, such as "schedule 3".
        try {
            QuantLib::Schedule value = fast.generate(start, end, static_cast<long>(months));
            if (!cs::generated_dates_in_range(value, where)) return nullptr;
            schedule = cs::new_schedule(ScheduleType, std::move(value));
        } catch (...) {
            cs::set_error_from_exception(PyExc_RuntimeError, where);
            return nullptr;
        }
        if (!schedule) return nullptr;
        // PyTuple_SET_ITEM takes over the reference, so schedule is not released here.
        PyTuple_SET_ITEM(items.get(), i, schedule);
    }
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    // A subclass is called with the finished tuple, so that its own construction runs. The plain
    // type is filled directly, which skips the second pass over the items that schedules_init
    // would make.
    if (type != schedules_type) return PyObject_CallOneArg(cls, items.get());
    auto* result = as_schedules(PyType_GenericAlloc(schedules_type, 0));
    if (!result) return nullptr;
    schedules_set(result, items.release());
    return reinterpret_cast<PyObject*>(result);
}

// Pickles by value: the class, its schedules (each pickled by value) and, for
// a subclass, its instance dictionary.
PyObject* schedules_reduce(PyObject* op, PyObject*) {
    PyObject* items = as_schedules(op)->items;
    cs::Ref state;
    // The plain type has no instance dictionary, so it has no state to save. A subclass may lack
    // one too, if it declares __slots__; that AttributeError is cleared, and any other is passed
    // on.
    if (Py_TYPE(op) != schedules_type) {
        state = cs::Ref(PyObject_GetAttrString(op, "__dict__"));
        if (!state) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
            PyErr_Clear();
        }
    }
    // Unpickling calls the class with the tuple of schedules as its one argument, so they pass
    // through __init__ again. None as the third element means no state to restore.
    return Py_BuildValue("(O(O)O)", reinterpret_cast<PyObject*>(Py_TYPE(op)), items ? items : empty_tuple,
                         state ? state.get() : Py_None);
}

// METH_CLASS is what makes the first argument of generate the class it was called on. The double
// cast is needed because a function taking keywords has a different signature from PyCFunction.
PyMethodDef schedules_methods[] = {
    {"generate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(schedules_generate)),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     PyDoc_STR("generate($type, /, effective_dates, termination_dates, tenor_months, calendar='NullCalendar', *,\n"
               "         convention=" CORVANE_DOC_FOLLOWING ", termination_convention=None,\n"
               "         rule=" CORVANE_DOC_BACKWARD ", end_of_month=False)\n"
               "--\n\n"
               "One schedule per row of the 1-D date arrays effective_dates and termination_dates\n"
               "(datetime64[D], or anything NumPy reads as dates), generated by QuantLib in one\n"
               "native loop; tenor_months is an int or an int array of the same length, and the\n"
               "rest is shared by every row. Errors name the row: NaT and masked rows are\n"
               "ValueError, a date outside 1901-01-01 to 2199-12-31 (given or generated) is\n"
               "RuntimeError.")},
    {"__reduce__", schedules_reduce, METH_NOARGS, PyDoc_STR("__reduce__($self, /)\n--\n\nThe value, for pickle.")},
    {"_date_columns", cs::schedules_date_columns, METH_VARARGS, PyDoc_STR("_date_columns(rows=None, /)\n--\n\nThe dates as flat columns.")},
    {nullptr, nullptr, 0, nullptr},
};

// tp_name is the full dotted name for Schedules itself, but the bare class name for a subclass
// written in Python.
PyObject* schedules_repr(PyObject* op) {
    PyObject* items = as_schedules(op)->items;
    return PyUnicode_FromFormat("%s(%zd schedules)", Py_TYPE(op)->tp_name, items ? PyTuple_GET_SIZE(items) : 0);
}

// Serves PySequence_GetItem and iteration. Giving sq_length is what makes the interpreter adjust
// negative indices before sq_item sees them.
PySequenceMethods schedules_as_sequence = {
    .sq_length = schedules_length,
    .sq_item = schedules_item,
};

// Indexing with brackets tries this table before the sequence one, which is how slices reach
// schedules_subscript.
PyMappingMethods schedules_as_mapping = {
    .mp_length = schedules_length,
    .mp_subscript = schedules_subscript,
};

// Py_TPFLAGS_BASETYPE allows subclasses, hence the comparisons with schedules_type above.
// Py_TPFLAGS_HAVE_GC goes together with tp_traverse and tp_clear and with the untracking in
// schedules_dealloc.
PyTypeObject SchedulesType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "corvane.portfolio.time.schedules.Schedules",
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

// A size of -1 says that the module keeps its state in globals, here the three pointers at the
// top, and so does not support separate copies per interpreter.
PyModuleDef schedules_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvane.portfolio.time.schedules",
    .m_doc = PyDoc_STR("Collections of schedules."),
    .m_size = -1,
};

}  // namespace

PyMODINIT_FUNC PyInit_schedules() {
    // The null checks keep the references from an earlier run, so a repeated initialisation
    // neither imports nor allocates them again.
    if (!ScheduleType && !(ScheduleType = cs::import_type("corvane.time.schedule", "Schedule")))
        return nullptr;
    if (!empty_tuple && !(empty_tuple = PyTuple_New(0))) return nullptr;
    // Set before the type is added to the module, so that no method can run while it is still
    // null.
    schedules_type = &SchedulesType;
    cs::Ref module(PyModule_Create(&schedules_module));
    if (!module) return nullptr;
    if (cs::add_type(module.get(), &SchedulesType, "Schedules") < 0) return nullptr;
    return module.release();
}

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

PyTypeObject* ScheduleType = nullptr;  // corvane.time.schedule.Schedule
PyObject* empty_tuple = nullptr;
PyTypeObject* schedules_type = nullptr;  // Schedules, the type of slices

SchedulesObject* as_schedules(PyObject* op) { return reinterpret_cast<SchedulesObject*>(op); }

// Replaces the items of `self` with `items` (stolen), a tuple of Schedule.
void schedules_set(SchedulesObject* self, PyObject* items) {
    PyObject* old = self->items;
    self->items = items;
    self->size = PyTuple_GET_SIZE(items);
    Py_XDECREF(old);
}

PyObject* schedules_new(PyTypeObject* type, PyObject*, PyObject*) {
    auto* self = as_schedules(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    schedules_set(self, Py_NewRef(empty_tuple));
    return reinterpret_cast<PyObject*>(self);
}

int schedules_init(PyObject* op, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"schedules", nullptr};
    PyObject* iterable = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:Schedules", const_cast<char**>(kwlist), &iterable))
        return -1;
    PyObject* items = PySequence_Tuple(iterable);
    if (!items) return -1;
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(items); i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items, i);
        if (!PyObject_TypeCheck(item, ScheduleType)) {
            PyErr_Format(PyExc_TypeError, "Schedules() items must be Schedule, not %.100s",
                         Py_TYPE(item)->tp_name);
            Py_DECREF(items);
            return -1;
        }
    }
    schedules_set(as_schedules(op), items);
    return 0;
}

int schedules_traverse(PyObject* op, visitproc visit, void* arg) {
    Py_VISIT(as_schedules(op)->items);
    return 0;
}

int schedules_clear(PyObject* op) {
    auto* self = as_schedules(op);
    self->size = 0;
    Py_CLEAR(self->items);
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
        PyObject* part = PyObject_GetItem(items, key);  // a tuple
        if (!part) return nullptr;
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

// numpy.<name>(*args) for the module numpy, imported on first use.
PyObject* call_numpy(const char* name, PyObject* args, PyObject* kwargs = nullptr) {
    cs::Ref numpy(PyImport_ImportModule("numpy"));
    if (!numpy) return nullptr;
    cs::Ref function(PyObject_GetAttrString(numpy.get(), name));
    if (!function) return nullptr;
    return PyObject_Call(function.get(), args, kwargs);
}

// What a column of Schedules.generate holds.
enum class Column { integers, dates };

// `value` as an int64 array (integers) or a datetime64[D] one (dates, from
// anything NumPy reads as dates: datetime64, strings, date objects); a
// TypeError naming `what` if it holds something else.
PyObject* as_array(PyObject* value, Column column, const char* what) {
    if (value == Py_None) {
        PyErr_Format(PyExc_TypeError, "%s must be an array, not None", what);
        return nullptr;
    }
    cs::Ref args(Py_BuildValue("(O)", value));
    if (!args) return nullptr;
    cs::Ref array(call_numpy("asarray", args.get()));
    if (!array) return nullptr;
    cs::Ref dtype(PyObject_GetAttrString(array.get(), "dtype"));
    if (!dtype) return nullptr;
    cs::Ref kind_text(PyObject_GetAttrString(dtype.get(), "kind"));
    if (!kind_text) return nullptr;
    const char* kind = PyUnicode_Check(kind_text.get()) ? PyUnicode_AsUTF8(kind_text.get()) : nullptr;
    if (!kind) return nullptr;
    const bool integers = column == Column::integers;
    if (!std::strchr(integers ? "iu" : "MUSO", *kind)) {
        PyErr_Format(PyExc_TypeError, "%s must hold %s, not %R", what,
                     integers ? "integers" : "dates (datetime64[D])", dtype.get());
        return nullptr;
    }
    return PyObject_CallMethod(array.get(), "astype", "s", integers ? "int64" : "datetime64[D]");
}

// The day counts of a datetime64[D] array, as int64.
PyObject* as_days(PyObject* value, const char* what) {
    cs::Ref dates(as_array(value, Column::dates, what));
    if (!dates) return nullptr;
    return PyObject_CallMethod(dates.get(), "view", "s", "int64");
}

bool date_at(const Int64Column& days, Py_ssize_t i, const char* what, QuantLib::Date& out) {
    if (cs::date_from_days(days[i], out)) return true;
    if (days[i] == INT64_MIN)
        PyErr_Format(PyExc_ValueError, "%s[%zd] is NaT", what, i);
    else
        PyErr_Format(PyExc_ValueError, "%s[%zd] is outside QuantLib's dates (1901-01-01 to 2199-12-31)",
                     what, i);
    return false;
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
    cs::Ref tenors(as_array(given.tenor, Column::integers, "tenor_months"));
    if (!tenors) return nullptr;
    for (PyObject* column : {effective_days.get(), termination_days.get()}) {
        cs::Ref ndim(PyObject_GetAttrString(column, "ndim"));
        if (!ndim) return nullptr;
        if (PyLong_AsLong(ndim.get()) != 1) {
            PyErr_Format(PyExc_ValueError, "%s must be 1-D",
                         column == effective_days.get() ? "effective_dates" : "termination_dates");
            return nullptr;
        }
    }
    cs::Ref all(PyTuple_Pack(3, effective_days.get(), termination_days.get(), tenors.get()));
    if (!all) return nullptr;
    cs::Ref broadcast(call_numpy("broadcast_arrays", all.get()));
    if (!broadcast) {
        if (PyErr_ExceptionMatches(PyExc_ValueError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_ValueError,
                            "effective_dates, termination_dates and tenor_months differ in length");
        }
        return nullptr;
    }
    Int64Column columns[3];
    for (Py_ssize_t c = 0; c < 3; ++c) {
        cs::Ref item(PySequence_GetItem(broadcast.get(), c));
        if (!item) return nullptr;
        cs::Ref one(Py_BuildValue("(O)", item.get()));
        if (!one) return nullptr;
        cs::Ref contiguous(call_numpy("ascontiguousarray", one.get()));
        if (!contiguous || !columns[c].open(contiguous.get())) return nullptr;
    }
    const Py_ssize_t n = columns[0].size();
    cs::Ref items(PyTuple_New(n));
    if (!items) return nullptr;
    cs::FastSchedules fast(given.rule, n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        QuantLib::Date start, end;
        if (!date_at(columns[0], i, "effective_dates", start) || !date_at(columns[1], i, "termination_dates", end))
            return nullptr;
        const long long months = columns[2][i];
        if (months < 1 || months > 1200) {
            PyErr_Format(PyExc_ValueError, "tenor_months[%zd] must be in [1, 1200], not %lld", i, months);
            return nullptr;
        }
        PyObject* schedule;
        try {
            schedule = cs::new_schedule(ScheduleType, fast.generate(start, end, static_cast<long>(months)));
        } catch (...) {
            char where[48];
            std::snprintf(where, sizeof where, "schedule %zd", i);
            cs::set_error_from_exception(PyExc_RuntimeError, where);
            return nullptr;
        }
        if (!schedule) return nullptr;
        PyTuple_SET_ITEM(items.get(), i, schedule);
    }
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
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
    if (Py_TYPE(op) != schedules_type) {
        state = cs::Ref(PyObject_GetAttrString(op, "__dict__"));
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
     PyDoc_STR("generate(effective_dates, termination_dates, tenor_months, calendar='NullCalendar', *,\n"
               "         convention=Following, termination_convention=None, rule=Backward,\n"
               "         end_of_month=False)\n"
               "--\n\n"
               "One schedule per row of the datetime64[D] arrays effective_dates and\n"
               "termination_dates, generated by QuantLib in one native loop; tenor_months is an\n"
               "int or an int array of the same length, and the rest is shared by every row.")},
    {"__reduce__", schedules_reduce, METH_NOARGS, nullptr},
    {"_date_columns", cs::schedules_date_columns, METH_VARARGS, PyDoc_STR("_date_columns(rows=None, /)\n--\n\nThe dates as flat columns.")},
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
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "corvane.portfolio.time.schedules.Schedules",
    .tp_basicsize = sizeof(SchedulesObject),
    .tp_dealloc = schedules_dealloc,
    .tp_repr = schedules_repr,
    .tp_as_sequence = &schedules_as_sequence,
    .tp_as_mapping = &schedules_as_mapping,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = PyDoc_STR("Schedules(schedules): a sequence of Schedule."),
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
    if (!ScheduleType && !(ScheduleType = cs::import_type("corvane.time.schedule", "Schedule")))
        return nullptr;
    if (!empty_tuple && !(empty_tuple = PyTuple_New(0))) return nullptr;
    schedules_type = &SchedulesType;
    cs::Ref module(PyModule_Create(&schedules_module));
    if (!module) return nullptr;
    if (cs::add_type(module.get(), &SchedulesType, "Schedules") < 0) return nullptr;
    return module.release();
}

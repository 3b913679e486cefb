// corvane.time.schedule: Schedule, an immutable sequence of Date.
#include "common.hpp"

namespace cs = corvane::siblings;
using cs::ScheduleObject;

namespace {

PyTypeObject* DateType = nullptr;  // corvane.time.date.Date

ScheduleObject* as_schedule(PyObject* op) { return reinterpret_cast<ScheduleObject*>(op); }

PyObject* schedule_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"dates", nullptr};
    PyObject* iterable = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:Schedule", const_cast<char**>(kwlist), &iterable))
        return nullptr;
    cs::Ref dates(PySequence_Tuple(iterable));
    if (!dates) return nullptr;
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(dates.get()); i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(dates.get(), i);
        if (!PyObject_TypeCheck(item, DateType)) {
            PyErr_Format(PyExc_TypeError, "Schedule() items must be Date, not %.100s",
                         Py_TYPE(item)->tp_name);
            return nullptr;
        }
    }
    auto* self = as_schedule(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    self->dates = dates.release();
    return reinterpret_cast<PyObject*>(self);
}

void schedule_dealloc(PyObject* op) {
    Py_XDECREF(as_schedule(op)->dates);
    Py_TYPE(op)->tp_free(op);
}

Py_ssize_t schedule_length(PyObject* op) { return PyTuple_GET_SIZE(as_schedule(op)->dates); }

PyObject* schedule_item(PyObject* op, Py_ssize_t i) {
    PyObject* dates = as_schedule(op)->dates;
    if (i < 0 || i >= PyTuple_GET_SIZE(dates)) {
        PyErr_SetString(PyExc_IndexError, "Schedule index out of range");
        return nullptr;
    }
    return Py_NewRef(PyTuple_GET_ITEM(dates, i));
}

PyObject* schedule_subscript(PyObject* op, PyObject* key) {
    if (!PyLong_Check(key)) {
        PyErr_Format(PyExc_TypeError, "Schedule indices must be integers, not %.100s",
                     Py_TYPE(key)->tp_name);
        return nullptr;
    }
    PyObject* dates = as_schedule(op)->dates;
    Py_ssize_t i = cs::sequence_index(key, PyTuple_GET_SIZE(dates), "Schedule");
    if (i < 0) return nullptr;
    return Py_NewRef(PyTuple_GET_ITEM(dates, i));
}

PyObject* schedule_repr(PyObject* op) {
    return PyUnicode_FromFormat("Schedule(%R)", as_schedule(op)->dates);
}

PyObject* schedule_get_dates(PyObject* op, void*) { return Py_NewRef(as_schedule(op)->dates); }

PySequenceMethods schedule_as_sequence = {
    .sq_length = schedule_length,
    .sq_item = schedule_item,
};

PyMappingMethods schedule_as_mapping = {
    .mp_length = schedule_length,
    .mp_subscript = schedule_subscript,
};

PyGetSetDef schedule_getset[] = {
    {"dates", schedule_get_dates, nullptr, PyDoc_STR("The dates, as a tuple."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject ScheduleType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "corvane.time.schedule.Schedule",
    .tp_basicsize = sizeof(ScheduleObject),
    .tp_dealloc = schedule_dealloc,
    .tp_repr = schedule_repr,
    .tp_as_sequence = &schedule_as_sequence,
    .tp_as_mapping = &schedule_as_mapping,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = PyDoc_STR("Schedule(dates): an immutable sequence of Date."),
    .tp_getset = schedule_getset,
    .tp_new = schedule_new,
};

PyModuleDef schedule_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvane.time.schedule",
    .m_doc = PyDoc_STR("Date schedules."),
    .m_size = -1,
};

}  // namespace

PyMODINIT_FUNC PyInit_schedule() {
    if (!DateType && !(DateType = cs::import_type("corvane.time.date", "Date"))) return nullptr;
    cs::Ref module(PyModule_Create(&schedule_module));
    if (!module) return nullptr;
    if (cs::add_type(module.get(), &ScheduleType, "Schedule") < 0) return nullptr;
    return module.release();
}

// corvane.portfolio.time.schedules: Schedules, a sequence of Schedule objects.
#include "common.hpp"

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

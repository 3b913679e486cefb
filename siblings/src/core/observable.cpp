// corvane.observable: Observable (with a native method table) and Observer.
#include "common/types.hpp"

using corvane::Ref;

namespace cs = corvane::siblings;
using cs::ObservableObject;
using cs::ObserverObject;

namespace {

// Does nothing with the object and returns 0 with no exception set; it stands in the table so that
// the slot can be called on a plain Observable.
int observable_notify_observers(ObservableObject*) { return 0; }

// Derived types copy this table by value through inherit_base and may then replace the slot in
// their own copy, which leaves this one unchanged.
const cs::ObservableMethods observable_methods = {
    .notify_observers = observable_notify_observers,
};

PyObject* observable_new(PyTypeObject* type, PyObject*, PyObject*) {
    auto* self = reinterpret_cast<ObservableObject*>(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    // Set in tp_new and not in an initialiser, so a Python subclass whose __init__ never calls the
    // base's still has its native methods.
    self->vtab = &observable_methods;
    return reinterpret_cast<PyObject*>(self);
}

PyTypeObject ObservableType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "corvane.observable.Observable",
    .tp_basicsize = sizeof(ObservableObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = PyDoc_STR("Observable()\n--\n\nSomething that observers can watch for changes."),
    .tp_new = observable_new,
};

PyObject* observer_new(PyTypeObject* type, PyObject*, PyObject*) {
    return type->tp_alloc(type, 0);  // zeroed state
}

PyTypeObject ObserverType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "corvane.observable.Observer",
    .tp_basicsize = sizeof(ObserverObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = PyDoc_STR("Observer()\n--\n\nSomething that watches observables."),
    .tp_new = observer_new,
};

PyModuleDef observable_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvane.observable",
    .m_doc = PyDoc_STR("The observer pattern."),
    .m_size = -1,
};

}  // namespace

PyMODINIT_FUNC PyInit_observable() {
    Ref module = Ref::steal(PyModule_Create(&observable_module));
    if (!module) return nullptr;
    if (cs::add_type(module.get(), &ObservableType, "Observable") < 0) return nullptr;
    // Follows add_type because the type must be ready before its dictionary can be written. The
    // capsule carries only the table's address, which stays valid as the table is static.
    if (cs::publish_method_table(&ObservableType, &observable_methods) < 0) return nullptr;
    // Observer publishes no table, so inherit_base on it would fail with a TypeError.
    if (cs::add_type(module.get(), &ObserverType, "Observer") < 0) return nullptr;
    return module.release();
}

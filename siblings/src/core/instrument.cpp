// corvane.instrument: Instrument, an Observable with terms and a pricing engine.
#include "common/instrument_record.hpp"
#include "common/types.hpp"

using corvane::Ref;

namespace cs = corvane::siblings;
using cs::InstrumentObject;

namespace {

// Default entry for the is_expired slot: 0 for every object, with no exception set. A type that
// copies this module's table gets it too, until it overwrites the slot.
int instrument_is_expired(InstrumentObject*) { return 0; }

// Needs static storage, because the vtab of each object made by instrument_new and the published
// capsule both hold its address.
cs::InstrumentMethods instrument_methods;  // base part copied from Observable at import

PyObject* instrument_new(PyTypeObject* type, PyObject*, PyObject*) {
    auto* self = reinterpret_cast<InstrumentObject*>(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    // vtab has the type of Observable's table, so it points at the base part of this one. The
    // other fields keep the zeros of tp_alloc.
    self->base.vtab = &instrument_methods.base;
    return reinterpret_cast<PyObject*>(self);
}

PyTypeObject InstrumentType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "corvane.instrument.Instrument",
    .tp_basicsize = sizeof(InstrumentObject),
    .tp_dealloc = cs::instrument_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = PyDoc_STR("Instrument()\n--\n\nA financial instrument."),
    .tp_traverse = cs::instrument_traverse,
    .tp_clear = cs::instrument_clear,
    .tp_new = instrument_new,
};

PyModuleDef instrument_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvane.instrument",
    .m_doc = PyDoc_STR("Financial instruments."),
    .m_size = -1,
};

}  // namespace

PyMODINIT_FUNC PyInit_instrument() {
    // Must run before add_type, since PyType_Ready reads tp_base and would otherwise settle on
    // object as the base.
    if (!cs::inherit_base(InstrumentType, "corvane.observable", "Observable", instrument_methods.base)) return nullptr;
    instrument_methods.is_expired = instrument_is_expired;
    Ref module = Ref::steal(PyModule_Create(&instrument_module));
    if (!module) return nullptr;
    if (cs::add_type(module.get(), &InstrumentType, "Instrument") < 0) return nullptr;
    // Comes last because it needs the ready type's dictionary, and because importers copy the
    // table by value: a slot filled later would not reach them.
    if (cs::publish_method_table(&InstrumentType, &instrument_methods) < 0) return nullptr;
    return module.release();
}

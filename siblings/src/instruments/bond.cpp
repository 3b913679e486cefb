// corvane.instruments.bond: Price and Bond.
#include "common/instrument_record.hpp"
#include "common/types.hpp"

using corvane::Ref;

namespace cs = corvane::siblings;
using cs::BondObject;
using cs::PriceObject;

namespace {

// ---- Price -----------------------------------------------------------------

PyTypeObject PriceType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "corvane.instruments.bond.Price",
    .tp_basicsize = sizeof(PriceObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = PyDoc_STR("Price()\n--\n\nA bond price, clean or dirty."),
    .tp_new = PyType_GenericNew,
};

// ---- Bond ------------------------------------------------------------------

PyObject* bond_terms(BondObject* self) {
    // The pointer is null until terms are stored, because bond_new never sets it, so a fresh Bond
    // answers None. Either way the caller gets a new reference and must release it.
    PyObject* terms = self->base.terms;
    return Py_NewRef(terms ? terms : Py_None);
}

cs::BondMethods bond_methods;  // base part copied from Instrument at import

PyObject* bond_new(PyTypeObject* type, PyObject*, PyObject*) {
    // tp_alloc zero-fills the object, which is why terms starts out null. The constructor
    // arguments are ignored here.
    auto* self = reinterpret_cast<BondObject*>(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    // Each Bond points into the one static table without owning it, so bond_methods has to live as
    // long as the process.
    self->base.base.vtab = &bond_methods.base.base;
    return reinterpret_cast<PyObject*>(self);
}

PyTypeObject BondType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "corvane.instruments.bond.Bond",
    .tp_basicsize = sizeof(BondObject),
    .tp_dealloc = cs::instrument_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = PyDoc_STR("Bond()\n--\n\nA bond."),
    .tp_traverse = cs::instrument_traverse,
    .tp_clear = cs::instrument_clear,
    .tp_new = bond_new,
};

PyModuleDef bond_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvane.instruments.bond",
    .m_doc = PyDoc_STR("Bonds and bond prices."),
    .m_size = -1,
};

}  // namespace

PyMODINIT_FUNC PyInit_bond() {
    // Fills the base part of bond_methods and must succeed before the module offers a Bond, whose
    // vtab points into that part.
    if (!cs::inherit_base(BondType, "corvane.instrument", "Instrument", bond_methods.base)) return nullptr;
    bond_methods.terms = bond_terms;
    // The Ref drops the module on each early return below; release() at the end hands that
    // reference to the importer.
    Ref module = Ref::steal(PyModule_Create(&bond_module));
    if (!module) return nullptr;
    if (cs::add_type(module.get(), &PriceType, "Price") < 0) return nullptr;
    if (cs::add_type(module.get(), &BondType, "Bond") < 0) return nullptr;
    if (cs::publish_method_table(&BondType, &bond_methods) < 0) return nullptr;
    return module.release();
}

// corvane.instruments.bonds.fixedratebond: FixedRateBond, a Bond that keeps its
// eight constructor arguments, as given, in the inherited Instrument terms.
#include "common.hpp"

namespace cs = corvane::siblings;
using cs::FixedRateBondObject;
using cs::InstrumentObject;

namespace {

// Must equal the number of Term enumerators: it sizes the terms tuple that they index.
constexpr Py_ssize_t arg_count = 8;
// The order is that of the constructor's positional arguments, since both constructors store them
// unchanged. Moving an enumerator without moving the argument would make the getters return the
// wrong term.
enum Term : Py_intptr_t {
    SettlementDays,
    FaceAmount,
    Schedule,
    Coupons,
    AccrualDayCounter,
    PaymentConvention,
    Redemption,
    IssueDate,
};

InstrumentObject* as_instrument(PyObject* op) { return reinterpret_cast<InstrumentObject*>(op); }

// Native counterpart of the `coupons` attribute, called through the method table. Returns a new
// reference to the very object passed in, or nullptr with AttributeError when there are no terms.
PyObject* frb_coupons(FixedRateBondObject* self) {
    PyObject* terms = self->base.base.terms;
    if (!terms) {
        PyErr_SetString(PyExc_AttributeError, "coupons");
        return nullptr;
    }
    return Py_NewRef(PyTuple_GET_ITEM(terms, Coupons));
}

cs::FixedRateBondMethods frb_methods;  // base part copied from Bond at import

// Steals `terms`, a tuple of arg_count items.
PyObject* frb_make(PyTypeObject* type, PyObject* terms) {
    auto* self = as_instrument(type->tp_alloc(type, 0));
    if (!self) {
        // The reference is taken over on failure too, so frb_new and frb_vectorcall never release
        // it themselves.
        Py_DECREF(terms);
        return nullptr;
    }
    // The three steps go down from this type's table through Bond's and Instrument's to the
    // Observable part, which is what vtab points to.
    self->base.vtab = &frb_methods.base.base.base;
    self->terms = terms;
    return reinterpret_cast<PyObject*>(self);
}

// Shared by both ways of construction, so they word errors alike. Passing guarantees eight items,
// which the unchecked PyTuple_GET_ITEM calls elsewhere rely on.
bool frb_check_count(Py_ssize_t nargs, bool keywords) {
    if (keywords) {
        PyErr_SetString(PyExc_TypeError, "FixedRateBond() takes no keyword arguments");
        return false;
    }
    if (nargs != arg_count) {
        PyErr_Format(PyExc_TypeError,
                     "FixedRateBond() takes exactly %zd positional arguments (%zd given)",
                     arg_count, nargs);
        return false;
    }
    return true;
}

// Serves Python subclasses and direct __new__ calls; FixedRateBond(...) itself goes to
// frb_vectorcall, because subclasses do not inherit tp_vectorcall.
PyObject* frb_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    if (!frb_check_count(PyTuple_GET_SIZE(args), kwds && PyDict_GET_SIZE(kwds) > 0)) return nullptr;
    PyObject* terms = PyTuple_GetSlice(args, 0, arg_count);  // args itself when an exact tuple
    if (!terms) return nullptr;
    return frb_make(type, terms);
}

PyObject* frb_vectorcall(PyObject* type, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    // The raw count may carry a flag in its top bit, which this macro removes.
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (!frb_check_count(nargs, kwnames && PyTuple_GET_SIZE(kwnames) > 0)) return nullptr;
    PyObject* terms = PyTuple_New(arg_count);
    if (!terms) return nullptr;
    // The caller's arguments are borrowed while PyTuple_SET_ITEM steals, hence the new reference
    // for each. The count check above keeps args[i] within bounds.
    for (Py_ssize_t i = 0; i < arg_count; ++i) PyTuple_SET_ITEM(terms, i, Py_NewRef(args[i]));
    return frb_make(reinterpret_cast<PyTypeObject*>(type), terms);
}

PyObject* frb_get(PyObject* op, void* closure) {
    PyObject* terms = as_instrument(op)->terms;
    if (!terms) {
        PyErr_SetString(PyExc_AttributeError, "FixedRateBond has no terms");
        return nullptr;
    }
    // The closure holds a Term number, put there by the TERM macro: 3 for `coupons`, for example.
    return Py_NewRef(PyTuple_GET_ITEM(terms, reinterpret_cast<Py_intptr_t>(closure)));
}

PyObject* frb_repr(PyObject* op) {
    PyObject* terms = as_instrument(op)->terms;
    if (!terms) return PyUnicode_FromString("FixedRateBond()");
    // A term may lead back to this bond, say a list that contains it. A positive result means its
    // repr is already running, and a negative one is an error with the exception set.
    int entered = Py_ReprEnter(op);
    if (entered != 0) return entered > 0 ? PyUnicode_FromString("FixedRateBond(...)") : nullptr;
    PyObject* r = PyUnicode_FromFormat("FixedRateBond(face_amount=%R, issue_date=%R)",
                                       PyTuple_GET_ITEM(terms, FaceAmount),
                                       PyTuple_GET_ITEM(terms, IssueDate));
    // Must run even when formatting failed and r is null, or later reprs of this bond on the
    // thread would print only "(...)".
    Py_ReprLeave(op);
    return r;
}

#define TERM(name, index) {#name, frb_get, nullptr, nullptr, reinterpret_cast<void*>(index)}
PyGetSetDef frb_getset[] = {
    TERM(settlement_days, SettlementDays),
    TERM(face_amount, FaceAmount),
    TERM(schedule, Schedule),
    TERM(coupons, Coupons),
    TERM(accrual_day_counter, AccrualDayCounter),
    TERM(payment_convention, PaymentConvention),
    TERM(redemption, Redemption),
    TERM(issue_date, IssueDate),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef TERM

// Takes part in garbage collection because the terms are arbitrary objects and can form cycles
// with the bond.
PyTypeObject FixedRateBondType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "corvane.instruments.bonds.fixedratebond.FixedRateBond",
    .tp_basicsize = sizeof(FixedRateBondObject),
    .tp_dealloc = cs::instrument_dealloc,
    .tp_repr = frb_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = PyDoc_STR(
        "FixedRateBond(settlement_days, face_amount, schedule, coupons,\n"
        "              accrual_day_counter, payment_convention, redemption, issue_date)"),
    .tp_traverse = cs::instrument_traverse,
    .tp_clear = cs::instrument_clear,
    .tp_getset = frb_getset,
    .tp_new = frb_new,
    .tp_vectorcall = frb_vectorcall,
};

PyModuleDef frb_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvane.instruments.bonds.fixedratebond",
    .m_doc = PyDoc_STR("Fixed-rate bonds."),
    .m_size = -1,
};

}  // namespace

PyMODINIT_FUNC PyInit_fixedratebond() {
    // tp_base doubles as the mark that this step is done. It is set last, so an import that failed
    // earlier can be tried again.
    if (!FixedRateBondType.tp_base) {
        PyTypeObject* base = cs::import_type("corvane.instruments.bond", "Bond");
        if (!base) return nullptr;
        auto* table = static_cast<const cs::BondMethods*>(cs::method_table_of(base));
        if (!table) {
            Py_DECREF(base);
            return nullptr;
        }
        // Copies Bond's table whole, with what Bond itself inherited; only then is the slot this
        // type adds filled in.
        frb_methods.base = *table;
        frb_methods.coupons = frb_coupons;
        FixedRateBondType.tp_base = base;  // keeps the reference
    }
    cs::Ref module(PyModule_Create(&frb_module));
    if (!module) return nullptr;
    // Needs tp_base in place, as PyType_Ready takes the inherited slots from it. The table is
    // published after this, once the type has its dictionary.
    if (cs::add_type(module.get(), &FixedRateBondType, "FixedRateBond") < 0) return nullptr;
    if (cs::publish_method_table(&FixedRateBondType, &frb_methods) < 0) return nullptr;
    return module.release();
}

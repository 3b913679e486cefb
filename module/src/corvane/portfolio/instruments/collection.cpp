// The FixedRateBonds type object: allocation, garbage collection,
// deallocation, the read-only properties, the length and the text.
#include "collection.h"

#include "module_state.h"
#include "support/reference.h"
#include "traceback_entries.h"

namespace corvane::bonds {
namespace {

// The seven object fields, in field order.
template <class Visit>
int for_each_object_field(FixedRateBondsObject* r, Visit&& visit) {
    PyObject** fields[] = {&r->settlement_days,     &r->face_amounts, &r->schedules,  &r->coupons,
                           &r->accrual_day_counter, &r->redemptions,  &r->issue_dates};
    for (PyObject** field : fields) {
        if (int result = visit(*field)) {
            return result;
        }
    }
    return 0;
}

void collection_dealloc(PyObject* self);

int collection_traverse(PyObject* self, visitproc visit, void* arg) {
    return for_each_object_field(record(self), [&](PyObject*& field) {
        Py_VISIT(field);
        return 0;
    });
}

int collection_clear(PyObject* self) {
    for_each_object_field(record(self), [](PyObject*& field) {
        replace_field(field, Py_None);
        return 0;
    });
    return 0;
}

void collection_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // FixedRateBonds has no finaliser, but a type may still carry one: a
    // Python subclass whose dealloc is inherited from here, or the type
    // itself after tp_finalize was patched in. The interpreter runs such a
    // finaliser only through the type's dealloc, so it is run here, once.
    if (type->tp_finalize != nullptr && !PyObject_GC_IsFinalized(self) && type->tp_dealloc == collection_dealloc) {
        if (PyObject_CallFinalizerFromDealloc(self) < 0) {
            return;  // resurrected
        }
    }
    PyObject_GC_UnTrack(self);
    for_each_object_field(record(self), [](PyObject*& field) {
        Py_CLEAR(field);
        return 0;
    });
    type->tp_free(self);
}

Py_ssize_t collection_length(PyObject* self) {
    Ref schedules = Ref::borrow(record(self)->schedules);
    const Py_ssize_t length = PyObject_Size(schedules.get());
    if (length == -1) {
        add_entry(entries::len::length);
    }
    return length;
}

PyObject* collection_repr(PyObject* self) {
    const Py_ssize_t length = PyObject_Size(self);
    if (length == -1) {
        return fail(entries::repr::length);
    }
    PyObject* text = PyUnicode_FromFormat("<FixedRateBonds with %zd bonds>", length);
    return text != nullptr ? text : fail(entries::repr::text);
}

template <PyObject* FixedRateBondsObject::*field>
PyObject* get_field(PyObject* self, void*) {
    return Py_NewRef(record(self)->*field);
}

PyGetSetDef collection_properties[] = {
    {"settlement_days", get_field<&FixedRateBondsObject::settlement_days>, nullptr,
     "1D int array of settlement days per bond.", nullptr},
    {"face_amounts", get_field<&FixedRateBondsObject::face_amounts>, nullptr,
     "1D float array of face amounts per bond.", nullptr},
    {"schedules", get_field<&FixedRateBondsObject::schedules>, nullptr, "Schedules object for all bonds.", nullptr},
    {"coupons", get_field<&FixedRateBondsObject::coupons>, nullptr, "Coupon rates: 1D (N,) or 2D (N, M) float array.",
     nullptr},
    {"redemptions", get_field<&FixedRateBondsObject::redemptions>, nullptr,
     "1D float array of redemption amounts per bond.", nullptr},
    {"issue_dates", get_field<&FixedRateBondsObject::issue_dates>, nullptr,
     "1D datetime64[D] array of issue dates, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMappingMethods collection_mapping = {
    collection_length,     // mp_length
    collection_subscript,  // mp_subscript
    nullptr,               // mp_ass_subscript
};

PySequenceMethods collection_sequence = {
    collection_length,  // sq_length
    nullptr,            // sq_concat
    nullptr,            // sq_repeat
    collection_item,    // sq_item
    nullptr,            // was_sq_slice
    nullptr,            // sq_ass_item
    nullptr,            // was_sq_ass_slice
    nullptr,            // sq_contains
    nullptr,            // sq_inplace_concat
    nullptr,            // sq_inplace_repeat
};

constexpr const char collection_doc[] =
    "FixedRateBonds(settlement_days, face_amounts, Schedules schedules, coupons, DayCounter "
    "accrual_day_counter, BusinessDayConvention payment_convention=Following, redemptions=100.0, "
    "issue_dates=None)\n"
    "\n"
    "A collection of fixed-rate bonds stored as parallel arrays.\n"
    "\n"
    "Stores parameters for bulk FixedRateBond construction.\n"
    "Individual bonds are reconstructed on demand via indexing.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "settlement_days : ndarray[int]\n"
    "    Settlement days per bond, shape (N,).\n"
    "face_amounts : ndarray[float]\n"
    "    Face amounts per bond, shape (N,).\n"
    "schedules : Schedules\n"
    "    Payment schedules for all bonds.\n"
    "coupons : ndarray[float]\n"
    "    Coupon rates. Shape (N,) for a single coupon per bond,\n"
    "    or (N, M) for up to M coupons per bond (NaN-padded).\n"
    "accrual_day_counter : DayCounter\n"
    "    Day counter for accrual (shared across all bonds).\n"
    "payment_convention : BusinessDayConvention, optional\n"
    "    Payment convention (shared). Default: Following.\n"
    "redemptions : float or ndarray[float], optional\n"
    "    Redemption amounts, scalar or shape (N,). Default: 100.0.\n"
    "issue_dates : ndarray[datetime64[D]] or None, optional\n"
    "    Issue dates per bond, shape (N,). Default: None.";

PyTypeObject make_collection_type() {
    PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
    type.tp_name = collection_qualified_name;
    type.tp_basicsize = sizeof(FixedRateBondsObject);
    type.tp_itemsize = 0;
    type.tp_dealloc = collection_dealloc;
    type.tp_repr = collection_repr;
    type.tp_as_sequence = &collection_sequence;
    type.tp_as_mapping = &collection_mapping;
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    type.tp_doc = collection_doc;
    type.tp_traverse = collection_traverse;
    type.tp_clear = collection_clear;
    type.tp_getset = collection_properties;
    type.tp_init = collection_init;
    type.tp_new = collection_new;
    return type;
}

}  // namespace

PyTypeObject collection_type_object = make_collection_type();

PyObject* collection_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = nullptr;
    if (type->tp_flags & Py_TPFLAGS_IS_ABSTRACT) {
        // object.__new__ reports the abstract class.
        self = PyBaseObject_Type.tp_new(type, state.empty_tuple, nullptr);
    } else {
        self = type->tp_alloc(type, 0);
    }
    if (self == nullptr) {
        return nullptr;
    }
    // The allocator zero-fills the record, which leaves the convention at
    // QuantLib::Following.
    for_each_object_field(record(self), [](PyObject*& field) {
        field = Py_NewRef(Py_None);
        return 0;
    });
    return self;
}

const char getitem_docstring[] =
    "FixedRateBonds.__getitem__(self, index)\n\nIndex or slice the collection.\n\nParameters\n"
    "----------\nindex : int or slice\n    int returns a singular FixedRateBond, slice returns a new\n"
    "    FixedRateBonds.";

}  // namespace corvane::bonds

// The FixedRateBonds record and the slots of its type.
#pragma once

#include <Python.h>

#include <cstdint>

namespace corvane::bonds {

inline constexpr const char collection_qualified_name[] = "corvane.portfolio.instruments.bonds.FixedRateBonds";

// N bonds as parallel arrays. The seven object fields are never null
// between allocation and deallocation: None until constructed. N is not
// stored; it is always the length of `schedules`.
struct FixedRateBondsObject {
    PyObject_HEAD PyObject* settlement_days;  // int64 array, first extent N
    PyObject* face_amounts;                   // float64 array, first extent N
    PyObject* schedules;                      // the Schedules object given to the constructor
    PyObject* coupons;                        // float64 array, (N,) or (N, M)
    PyObject* accrual_day_counter;            // the DayCounter given, or None
    // Raw 32-bit QuantLib::BusinessDayConvention value. Any value from 0 to
    // 2^32 - 1 that construction accepted is carried, not only the defined
    // enumerators, so it is held as an unsigned integer rather than in the
    // enumeration type itself.
    std::uint32_t payment_convention;
    PyObject* redemptions;  // float64 array (N,) owned by the collection
    PyObject* issue_dates;  // datetime64[D] array, first extent N, or None
};

extern PyTypeObject collection_type_object;

inline FixedRateBondsObject* record(PyObject* self) noexcept { return reinterpret_cast<FixedRateBondsObject*>(self); }

// tp_new: a record in the allocated state (every object field None).
PyObject* collection_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);
// tp_init: construction and validation.
int collection_init(PyObject* self, PyObject* args, PyObject* kwargs);
// mp_subscript (element_access.cpp) and the sq_item bridge that forwards to
// it (sequence_item.cpp).
PyObject* collection_subscript(PyObject* self, PyObject* index);
PyObject* collection_item(PyObject* self, Py_ssize_t position);
// The slice branch of mp_subscript: a new collection of views (slicing.cpp).
PyObject* collection_slice(PyObject* self, PyObject* slice);

// The docstring given to FixedRateBonds.__getitem__ at module initialisation.
extern const char getitem_docstring[];

}  // namespace corvane::bonds

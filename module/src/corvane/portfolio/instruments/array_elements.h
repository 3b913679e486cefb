// Direct reads of single elements of stored arrays.
//
// Element access reads one element of each stored array per bond. When the
// array is exactly numpy.ndarray (not a subclass, whose __getitem__ may do
// anything) with the stored element type in native byte order, and the
// position lies within its first extent, the element is read straight from
// the array's memory. The value is the one NumPy's own subscription would
// give; every other case goes through NumPy.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>

#include "module_state.h"
#include "numpy_headers.h"
#include "support/reference.h"

namespace corvane::bonds {

static_assert(sizeof(long) == 8, "int64 arrays are NPY_LONG arrays on this platform");

enum class ElementType { int64, float64, datetime64 };

inline bool has_element_type(PyArray_Descr* descr, ElementType type) noexcept {
    if (!PyArray_ISNBO(descr->byteorder)) {
        return false;
    }
    switch (type) {
        case ElementType::int64:
            return descr->type_num == NPY_LONG || descr->type_num == NPY_LONGLONG;
        case ElementType::float64:
            return descr->type_num == NPY_DOUBLE;
        case ElementType::datetime64:
            return descr->type_num == NPY_DATETIME;  // 8 bytes in every unit
    }
    return false;
}

// The array record of `object` when it can be read directly with `dimensions`
// dimensions and holds `position` in its first extent; null otherwise.
inline PyArrayObject* readable_array(PyObject* object, ElementType type, int dimensions, Py_ssize_t position) noexcept {
    if (Py_TYPE(object) != state.numpy_ndarray) {
        return nullptr;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != dimensions || !has_element_type(PyArray_DESCR(array), type) || position < 0 ||
        position >= PyArray_DIM(array, 0)) {
        return nullptr;
    }
    return array;
}

// The element at `position` of a 1-D array, or the start of row `position`
// of a 2-D one.
inline const char* element_address(PyArrayObject* array, Py_ssize_t position) noexcept {
    return PyArray_BYTES(array) + position * PyArray_STRIDE(array, 0);
}

// Asks the processor to start loading the element at `position` of an
// exact ndarray, so that the loads of one bond's elements overlap instead
// of waiting on memory one after the other. No effect on anything else.
inline void prefetch_element(PyObject* object, Py_ssize_t position) noexcept {
    if (Py_TYPE(object) != state.numpy_ndarray || position < 0) {
        return;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) >= 1 && position < PyArray_DIM(array, 0)) {
        __builtin_prefetch(element_address(array, position));
    }
}

template <class Value>
Value read_element(const char* address) noexcept {
    Value value;
    std::memcpy(&value, address, sizeof value);
    return value;
}

// Element `position` of a stored 1-D array, converted: read in place as a
// `Native` when the array allows it, else taken as an object through NumPy
// by `take` (a callable giving a Ref). `convert` is called with the native
// value or with the element object and gives the result; an empty result
// (or an empty Ref from `take`) is a failure with an exception set.
template <class Native, class Take, class Convert>
auto convert_element(PyObject* array, ElementType type, Py_ssize_t position, Take&& take, Convert&& convert)
    -> decltype(convert(Native{})) {
    if (PyArrayObject* readable = readable_array(array, type, 1, position)) {
        return convert(read_element<Native>(element_address(readable, position)));
    }
    Ref element = take();
    if (!element) {
        return {};
    }
    return convert(element.get());
}

// One callable made of several, for `convert` above.
template <class... Calls>
struct Overloaded : Calls... {
    using Calls::operator()...;
};

}  // namespace corvane::bonds

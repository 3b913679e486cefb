// The coupon list of one bond: the element of 1-D coupons, or the entries
// of a row of 2-D coupons that np.isnan does not flag.
#include <cmath>
#include <memory>
#include <new>

#include "array_elements.h"
#include "element_access.h"
#include "module_state.h"
#include "namespace_lookup.h"
#include "numpy_headers.h"
#include "support/conversion.h"
#include "traceback_entries.h"

namespace corvane::bonds {
namespace {

// Whether `np` in the module namespace was found to be the NumPy module
// with NumPy's own isnan, and neither dictionary has changed since. The
// interpreter tells us about every change of a watched dictionary.
bool isnan_verified = false;
enum class Watching { not_yet, yes, unavailable };
Watching dictionaries_watched = Watching::not_yet;

int forget_isnan_check(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    isnan_verified = false;
    return 0;
}

// Watches the module namespace and NumPy's, trying once; false when the
// interpreter has no watcher left for us, so that every access checks.
bool watch_dictionaries(PyObject* numpy_dict) {
    if (dictionaries_watched == Watching::not_yet) {
        dictionaries_watched = Watching::unavailable;
        const int watcher = PyDict_AddWatcher(forget_isnan_check);
        if (watcher >= 0 && PyDict_Watch(watcher, state.module_dict) == 0 && PyDict_Watch(watcher, numpy_dict) == 0) {
            dictionaries_watched = Watching::yes;
        } else if (watcher >= 0) {
            PyDict_ClearWatcher(watcher);
        }
        PyErr_Clear();
    }
    return dictionaries_watched == Watching::yes;
}

// True while `np` in the module namespace is the NumPy module and its
// isnan is NumPy's own ufunc, so that NaN may be dropped by the C
// library's test. Anything else goes through whatever `np.isnan` is.
bool numpy_isnan_is_numpys() {
    if (!Py_IS_TYPE(state.numpy_module, &PyModule_Type)) {
        return false;
    }
    if (isnan_verified) {
        return true;
    }
    PyObject* numpy = PyDict_GetItemWithError(state.module_dict, state.strings.np);
    if (numpy != state.numpy_module) {
        if (numpy == nullptr) {
            PyErr_Clear();
        }
        return false;
    }
    // A plain module's attribute is the entry of its dictionary.
    PyObject* numpy_dict = PyModule_GetDict(numpy);
    PyObject* isnan = PyDict_GetItemWithError(numpy_dict, state.strings.isnan);
    if (isnan == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (isnan != state.numpy_isnan) {
        return false;
    }
    isnan_verified = watch_dictionaries(numpy_dict);
    return true;
}

// The non-NaN entries of row `position` of a float64 array, read in place.
// The row is first compacted into a buffer without branching on NaN, which
// is as likely as not in a NaN-padded row.
Ref direct_coupon_row(PyArrayObject* coupons, Py_ssize_t position) {
    const char* row = element_address(coupons, position);
    const npy_intp count = PyArray_DIM(coupons, 1);
    const npy_intp stride = PyArray_STRIDE(coupons, 1);
    constexpr npy_intp on_stack = 64;
    double stack_buffer[on_stack];
    std::unique_ptr<double[]> heap_buffer;
    double* kept = stack_buffer;
    if (count > on_stack) {
        heap_buffer.reset(new (std::nothrow) double[static_cast<size_t>(count)]);
        if (!heap_buffer) {
            PyErr_NoMemory();
            add_entry(entries::getitem::coupon_row_entries);
            return {};
        }
        kept = heap_buffer.get();
    }
    Py_ssize_t rates = 0;
    for (npy_intp j = 0; j < count; ++j) {
        const double rate = read_element<double>(row + j * stride);
        kept[rates] = rate;
        rates += !std::isnan(rate);
    }
    Ref list = Ref::steal(PyList_New(rates));
    if (!list) {
        add_entry(entries::getitem::coupon_row_entries);
        return {};
    }
    for (Py_ssize_t k = 0; k < rates; ++k) {
        PyObject* value = PyFloat_FromDouble(kept[k]);
        if (value == nullptr) {
            add_entry(entries::getitem::coupon_row_entries);
            return {};
        }
        PyList_SET_ITEM(list.get(), k, value);
    }
    return list;
}

// A coupon entry as a float: itself when exactly a float.
Ref coupon_value(PyObject* entry) {
    if (PyFloat_CheckExact(entry)) {
        return Ref::borrow(entry);
    }
    return Ref::steal(to_float_object(entry));
}

// The one coupon of 1-D coupons, as a list.
Ref single_coupon_list(PyObject* coupons, PyObject* index, Py_ssize_t position) {
    Ref value = convert_element<double>(
        coupons, ElementType::float64, position, [&] { return Ref::steal(get_item(coupons, index)); },
        Overloaded{
            [](double native) { return Ref::steal(PyFloat_FromDouble(native)); },
            [](PyObject* entry) { return coupon_value(entry); },
        });
    Ref list = value ? Ref::steal(PyList_New(1)) : Ref();
    if (!list) {
        add_entry(entries::getitem::coupon);
        return {};
    }
    PyList_SET_ITEM(list.get(), 0, value.release());
    return list;
}

// The entries of row `index` of 2-D coupons that `np.isnan` does not flag,
// each asked through Python: the row by indexing, its entries by iterating,
// and `np.isnan` as the module namespace has it at each entry.
Ref general_coupon_row(PyObject* coupons, PyObject* index) {
    Ref row = Ref::steal(get_item(coupons, index));
    if (!row) {
        add_entry(entries::getitem::coupon_row);
        return {};
    }
    Ref list = Ref::steal(PyList_New(0));
    Ref entries = list ? Ref::steal(PyObject_GetIter(row.get())) : Ref();
    if (!entries) {
        add_entry(entries::getitem::coupon_row_entries);
        return {};
    }
    while (Ref entry = Ref::steal(PyIter_Next(entries.get()))) {
        Ref isnan = Ref::steal(numpy_attribute(state.strings.isnan));
        Ref flagged = isnan ? Ref::steal(call_object(isnan.get(), {entry.get()})) : Ref();
        const int is_nan = flagged ? PyObject_IsTrue(flagged.get()) : -1;
        if (is_nan < 0) {
            add_entry(entries::getitem::coupon_row_entries);
            return {};
        }
        if (is_nan) {
            continue;
        }
        Ref value = coupon_value(entry.get());
        if (!value || PyList_Append(list.get(), value.get()) < 0) {
            add_entry(entries::getitem::coupon_row_entries);
            return {};
        }
    }
    if (PyErr_Occurred()) {
        add_entry(entries::getitem::coupon_row_entries);
        return {};
    }
    return list;
}

}  // namespace

Ref coupon_list(PyObject* coupons, PyObject* index, Py_ssize_t position) {
    if (!PyObject_TypeCheck(coupons, state.numpy_ndarray)) {
        PyErr_Format(PyExc_TypeError, "coupons must be a numpy.ndarray, not %.200s", Py_TYPE(coupons)->tp_name);
        add_entry(entries::getitem::coupon);
        return {};
    }
    if (PyArray_NDIM(reinterpret_cast<PyArrayObject*>(coupons)) == 1) {
        return single_coupon_list(coupons, index, position);
    }
    // A float64 row readable in place, with NumPy's own isnan: read directly.
    if (PyArrayObject* array = readable_array(coupons, ElementType::float64, 2, position)) {
        if (numpy_isnan_is_numpys()) {
            return direct_coupon_row(array, position);
        }
    }
    return general_coupon_row(coupons, index);
}

}  // namespace corvane::bonds

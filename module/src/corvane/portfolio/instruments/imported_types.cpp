// The NumPy and sibling types the module relies on, imported and size-checked once.
#include "imported_types.h"

#include <corvane/layout/corvane_siblings.h>

#include "module_state.h"
#include "numpy_headers.h"
#include "support/reference.h"

#include <numpy/ufuncobject.h>

#include <string_view>

namespace corvane::bonds {
namespace {

namespace siblings = corvane::siblings;

// warn: a larger type draws a RuntimeWarning; ignore: a larger type passes
// silently. A smaller type fails in both modes.
enum class SizeCheck { warn, ignore };

struct ImportedType {
    const char* module_name;
    const char* type_name;
    Py_ssize_t expected_size;  // from the headers the module is built against
    SizeCheck check;
    bool publishes_method_table;
    // Where the module keeps the type, for the types it uses beyond the
    // check; null for the others.
    PyTypeObject* ModuleState::*field;
};

const ImportedType imported_types[] = {
    {"builtins", "type", sizeof(PyHeapTypeObject), SizeCheck::warn, false, nullptr},
    {"numpy", "dtype", sizeof(PyArray_Descr), SizeCheck::ignore, false, nullptr},
    {"numpy", "flatiter", sizeof(PyArrayIterObject), SizeCheck::ignore, false, nullptr},
    {"numpy", "broadcast", sizeof(PyArrayMultiIterObject), SizeCheck::ignore, false, nullptr},
    {"numpy", "ndarray", sizeof(PyArrayObject_fields), SizeCheck::ignore, false, &ModuleState::numpy_ndarray},
    {"numpy", "generic", sizeof(PyObject), SizeCheck::warn, false, nullptr},
    {"numpy", "number", sizeof(PyObject), SizeCheck::warn, false, nullptr},
    {"numpy", "integer", sizeof(PyObject), SizeCheck::warn, false, nullptr},
    {"numpy", "signedinteger", sizeof(PyObject), SizeCheck::warn, false, nullptr},
    {"numpy", "unsignedinteger", sizeof(PyObject), SizeCheck::warn, false, nullptr},
    {"numpy", "inexact", sizeof(PyObject), SizeCheck::warn, false, nullptr},
    {"numpy", "floating", sizeof(PyObject), SizeCheck::warn, false, nullptr},
    {"numpy", "complexfloating", sizeof(PyObject), SizeCheck::warn, false, nullptr},
    {"numpy", "flexible", sizeof(PyObject), SizeCheck::warn, false, nullptr},
    {"numpy", "character", sizeof(PyObject), SizeCheck::warn, false, nullptr},
    {"numpy", "ufunc", sizeof(PyUFuncObject), SizeCheck::ignore, false, nullptr},
    {"corvane.time.date", "Period", sizeof(siblings::PeriodObject), SizeCheck::warn, false, nullptr},
    {"corvane.time.date", "Date", sizeof(siblings::DateObject), SizeCheck::warn, false, &ModuleState::date_type},
    {"corvane.time.daycounter", "DayCounter", sizeof(siblings::DayCounterObject), SizeCheck::warn, false,
     &ModuleState::day_counter_type},
    {"corvane.time.schedule", "Schedule", sizeof(siblings::ScheduleObject), SizeCheck::warn, false, nullptr},
    {"corvane.observable", "Observable", sizeof(siblings::ObservableObject), SizeCheck::warn, true, nullptr},
    {"corvane.observable", "Observer", sizeof(siblings::ObserverObject), SizeCheck::warn, false, nullptr},
    {"corvane.instrument", "Instrument", sizeof(siblings::InstrumentObject), SizeCheck::warn, true, nullptr},
    {"corvane.instruments.bond", "Price", sizeof(siblings::PriceObject), SizeCheck::warn, false, nullptr},
    {"corvane.instruments.bond", "Bond", sizeof(siblings::BondObject), SizeCheck::warn, true, nullptr},
    {"corvane.instruments.bonds.fixedratebond", "FixedRateBond", sizeof(siblings::FixedRateBondObject), SizeCheck::warn,
     true, &ModuleState::fixed_rate_bond_type},
    {"corvane.portfolio.time.schedules", "Schedules", sizeof(siblings::SchedulesObject), SizeCheck::warn, false,
     &ModuleState::schedules_type},
};

// The type's dictionary must publish its native method table: an unnamed
// capsule holding a non-null pointer. The pointer is only tested.
bool check_method_table(PyTypeObject* type) noexcept {
    Ref dict = Ref::steal(PyType_GetDict(type));
    if (!dict) {
        return false;
    }
    Ref key = Ref::steal(PyUnicode_FromString(siblings::native_method_table_key));
    if (!key) {
        return false;
    }
    Ref capsule = Ref::steal(PyObject_GetItem(dict.get(), key.get()));
    if (!capsule) {
        return false;
    }
    void* table = PyCapsule_GetPointer(capsule.get(), nullptr);
    if (table == nullptr && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_RuntimeError, "invalid vtable found for imported type");
    }
    return table != nullptr;
}

// Takes one type from an imported module and checks its instance size.
PyTypeObject* import_type(PyObject* module, const ImportedType& wanted) noexcept {
    Ref attribute = Ref::steal(PyObject_GetAttrString(module, wanted.type_name));
    if (!attribute) {
        return nullptr;
    }
    if (!PyType_Check(attribute.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a type object", wanted.module_name, wanted.type_name);
        return nullptr;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(attribute.get());
    const Py_ssize_t basic_size = type->tp_basicsize;
    // The items of a variable-size type count as at least one aligned word
    // each, as the size check of the importing side rounds them.
    constexpr Py_ssize_t least_item_size = 8;
    Py_ssize_t item_size = type->tp_itemsize;
    if (item_size != 0 && item_size < least_item_size) {
        item_size = least_item_size;
    }
    if (basic_size + item_size < wanted.expected_size) {
        PyErr_Format(PyExc_ValueError,
                     "%.200s.%.200s size changed, may indicate binary incompatibility. Expected %zd from C "
                     "header, got %zd from PyObject",
                     wanted.module_name, wanted.type_name, wanted.expected_size, basic_size + item_size);
        return nullptr;
    }
    if (wanted.check == SizeCheck::warn && wanted.expected_size < basic_size) {
        if (PyErr_WarnFormat(nullptr, 0,
                             "%.200s.%.200s size changed, may indicate binary incompatibility. Expected %zd "
                             "from C header, got %zd from PyObject",
                             wanted.module_name, wanted.type_name, wanted.expected_size, basic_size) < 0) {
            return nullptr;
        }
    }
    if (wanted.publishes_method_table && !check_method_table(type)) {
        return nullptr;
    }
    return reinterpret_cast<PyTypeObject*>(attribute.release());
}

}  // namespace

bool import_types() noexcept {
    Ref module;
    const char* module_name = nullptr;
    for (const ImportedType& wanted : imported_types) {
        if (module_name == nullptr || std::string_view(module_name) != wanted.module_name) {
            module = Ref();
            module = Ref::steal(PyImport_ImportModule(wanted.module_name));
            if (!module) {
                return false;
            }
            module_name = wanted.module_name;
        }
        // The reference is never released, for a type that is only checked
        // as for one the module keeps: nothing imported at initialisation
        // is torn down.
        PyTypeObject* type = import_type(module.get(), wanted);
        if (type == nullptr) {
            return false;
        }
        if (wanted.field != nullptr) {
            state.*wanted.field = type;
        }
    }
    return true;
}

}  // namespace corvane::bonds

// The payment convention: its raw value as a member of BusinessDayConvention.
#include "conventions.h"

#include <corvane/dates/quantlib_values.h>

#include <utility>

#include "module_state.h"
#include "support/conversion.h"
#include "support/errors.h"
#include "traceback_entries.h"

namespace corvane::bonds {
namespace {

// The member names for the raw values 0 to 6.
PyObject* member_name(std::uint32_t value) {
    PyObject* const names[] = {
        state.strings.Following,         state.strings.ModifiedFollowing, state.strings.Preceding,
        state.strings.ModifiedPreceding, state.strings.Unadjusted,        state.strings.HalfMonthModifiedFollowing,
        state.strings.Nearest,
    };
    return quantlib_values::convention_in_range(value) ? names[value] : nullptr;
}

// The members of the convention class found by the last lookups, kept for
// as long as neither the class nor its metaclass changes: the interpreter
// gives a type a new version tag whenever its dictionary or one of its
// bases changes. Only plain attribute lookups are remembered (standard
// type attribute access, a member that is no descriptor), so a remembered
// member is the object the lookup gives.
struct MemberCache {
    PyObject* convention_class = nullptr;  // strong reference
    unsigned int class_version = 0;
    unsigned int metaclass_version = 0;
    PyObject* members[quantlib_values::convention_count] = {};  // strong references
};
MemberCache member_cache;

bool has_valid_version(PyTypeObject* type) {
    return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) && type->tp_version_tag != 0;
}

// Only a type is ever remembered, with valid (non-zero) version tags; a
// change of the type sets its tag to 0 until it gets a new one.
bool member_cache_applies(PyObject* convention_class) {
    return member_cache.convention_class == convention_class &&
           reinterpret_cast<PyTypeObject*>(convention_class)->tp_version_tag == member_cache.class_version &&
           Py_TYPE(convention_class)->tp_version_tag == member_cache.metaclass_version;
}

void remember_member(PyObject* convention_class, std::uint32_t value, PyObject* name, PyObject* member) {
    if (!PyType_Check(convention_class) || Py_TYPE(convention_class)->tp_getattro != PyType_Type.tp_getattro ||
        Py_TYPE(member)->tp_descr_get != nullptr) {
        return;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(convention_class);
    // The member must be the class's own entry, with nothing of that name
    // on the metaclass.
    if (_PyType_Lookup(Py_TYPE(convention_class), name) != nullptr || _PyType_Lookup(type, name) != member ||
        !has_valid_version(type) || !has_valid_version(Py_TYPE(convention_class))) {
        return;
    }
    // What the cache held is released only once the cache is consistent
    // again, since releasing it may run arbitrary code.
    MemberCache previous;
    if (!member_cache_applies(convention_class)) {
        previous = std::exchange(member_cache, MemberCache{});
        member_cache.convention_class = Py_NewRef(convention_class);
        member_cache.class_version = type->tp_version_tag;
        member_cache.metaclass_version = Py_TYPE(convention_class)->tp_version_tag;
    }
    Ref old_member = Ref::steal(std::exchange(member_cache.members[value], Py_NewRef(member)));
    Py_XDECREF(previous.convention_class);
    for (PyObject* remembered : previous.members) {
        Py_XDECREF(remembered);
    }
}

// from corvane.time.businessdayconvention import BusinessDayConvention
PyObject* import_convention_class() {
    PyObject* module_name = state.strings.businessdayconvention_module;
    PyObject* class_name = state.strings.BusinessDayConvention;
    Ref module = Ref::steal(PyImport_GetModule(module_name));
    if (!module && PyErr_Occurred()) {
        return nullptr;
    }
    if (module) {
        // Already loaded and already holding the class: used unchanged.
        PyObject* loaded = PyObject_GetAttr(module.get(), class_name);
        if (loaded != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return loaded;
        }
        PyErr_Clear();
    }
    Ref locals = Ref::steal(PyDict_New());
    Ref from_list = locals ? Ref::steal(PyList_New(1)) : Ref();
    if (!from_list) {
        return nullptr;
    }
    PyList_SET_ITEM(from_list.get(), 0, Py_NewRef(class_name));
    module =
        Ref::steal(PyImport_ImportModuleLevelObject(module_name, state.module_dict, locals.get(), from_list.get(), 0));
    if (!module) {
        return nullptr;
    }
    PyObject* found = PyObject_GetAttr(module.get(), class_name);
    if (found != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return found;
    }
    PyErr_Clear();
    // As `from ... import` does: the loaded submodule "<__name__>.<class>",
    // and ImportError when the object in sys.modules has no str __name__
    // (it need not be a module object).
    Ref module_own_name = Ref::steal(PyObject_GetAttrString(module.get(), "__name__"));
    if (!module_own_name || !PyUnicode_Check(module_own_name.get())) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name %S", class_name);
        return nullptr;
    }
    Ref full_name = Ref::steal(PyUnicode_FromFormat("%U.%U", module_own_name.get(), class_name));
    if (!full_name) {
        return nullptr;
    }
    found = PyImport_GetModule(full_name.get());
    if (found == nullptr && !PyErr_Occurred()) {
        PyErr_Format(PyExc_ImportError, "cannot import name %S", class_name);
    }
    return found;
}

// Resolves the convention class cache while it is unresolved: the class, or
// unimportable after an ImportError (with one warning). False with an exception set
// when resolution fails otherwise or the warning fails.
bool resolve_convention_class() {
    HandledExceptionScope except_clause;
    Ref found = Ref::steal(import_convention_class());
    if (found) {
        PyObject* old = std::exchange(state.convention_class_cache, found.release());
        Py_DECREF(old);
        return true;
    }
    if (!exception_matches(PyExc_ImportError)) {
        return false;
    }
    Ref handled = fetch_handled_exception(entries::convention::conversion);
    PyObject* old = std::exchange(state.convention_class_cache, Py_NewRef(convention_class_unimportable()));
    Py_DECREF(old);
    Ref warnings_locals = Ref::steal(PyDict_New());
    Ref warnings = warnings_locals ? Ref::steal(PyImport_ImportModuleLevelObject(
                                         state.strings.warnings, state.module_dict, warnings_locals.get(), nullptr, 0))
                                   : Ref();
    Ref warn = warnings ? Ref::steal(PyObject_GetAttr(warnings.get(), state.strings.warn)) : Ref();
    Ref warned = warn ? Ref::steal(call_object(warn.get(), {state.strings.convention_warning})) : Ref();
    return static_cast<bool>(warned);
}

}  // namespace

PyObject* convention_from_native(std::uint32_t value) noexcept {
    if (state.convention_class_cache == convention_class_unresolved() && !resolve_convention_class()) {
        return fail(entries::convention::conversion);
    }
    // Read as a signed 32-bit value wherever it becomes a Python int.
    const long as_int = static_cast<std::int32_t>(value);
    if (state.convention_class_cache == convention_class_unimportable()) {
        PyObject* number = PyLong_FromLong(as_int);
        return number != nullptr ? number : fail(entries::convention::conversion);
    }
    Ref convention_class = Ref::borrow(state.convention_class_cache);
    PyObject* member = nullptr;
    if (PyObject* name = member_name(value)) {
        if (member_cache_applies(convention_class.get()) && member_cache.members[value] != nullptr) {
            return Py_NewRef(member_cache.members[value]);
        }
        member = PyObject_GetAttr(convention_class.get(), name);
        if (member != nullptr) {
            remember_member(convention_class.get(), value, name, member);
        }
    } else {
        Ref number = Ref::steal(PyLong_FromLong(as_int));
        member = number ? call_object(convention_class.get(), {number.get()}) : nullptr;
    }
    return member != nullptr ? member : fail(entries::convention::conversion);
}

}  // namespace corvane::bonds

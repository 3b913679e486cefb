// The module's one process-wide record: shared constants, interned
// identifiers, imported types and the few values computed at import.
//
// Filled by module initialisation (bonds.cpp) and read everywhere else
// without checks. It holds its references for the life of the process,
// except the convention class cache, whose value is replaced (and the old
// one released) when the class is resolved.
//
// The rest of the process-wide state lives beside the code that owns it:
// - the FixedRateBonds type object (collection.cpp) and the copy of the
//   __getitem__ slot description that carries its docstring (bonds.cpp);
// - NumPy's native API table, in NumPy's own symbol set up by its import
//   procedure (numpy_headers.h);
// - the imported types that are only size-checked, each held by one
//   reference that is never released (imported_types.cpp);
// - the members of the convention class found by the last lookups
//   (conventions.cpp) and whether `np.isnan` is NumPy's own (coupon_list.cpp);
// - the namespace that traceback frames use as globals and the cache of
//   their code objects (support/errors.cpp).
#pragma once

#include <Python.h>

#include <cstdint>

namespace corvane::bonds {

// Identifiers: attribute, keyword, module and member names. Interned, so
// that lookups find them by identity, with their hash computed in advance.
#define CORVANE_BONDS_IDENTIFIERS(X)                                      \
    X(settlement_days, "settlement_days")                                 \
    X(face_amounts, "face_amounts")                                       \
    X(schedules, "schedules")                                             \
    X(coupons, "coupons")                                                 \
    X(accrual_day_counter, "accrual_day_counter")                         \
    X(payment_convention, "payment_convention")                           \
    X(redemptions, "redemptions")                                         \
    X(issue_dates, "issue_dates")                                         \
    X(np, "np")                                                           \
    X(numpy, "numpy")                                                     \
    X(asarray, "asarray")                                                 \
    X(broadcast_to, "broadcast_to")                                       \
    X(dtype, "dtype")                                                     \
    X(int64, "int64")                                                     \
    X(float64, "float64")                                                 \
    X(datetime64, "datetime64")                                           \
    X(isnan, "isnan")                                                     \
    X(copy, "copy")                                                       \
    X(view, "view")                                                       \
    X(warnings, "warnings")                                               \
    X(warn, "warn")                                                       \
    X(BusinessDayConvention, "BusinessDayConvention")                     \
    X(businessdayconvention_module, "corvane.time.businessdayconvention") \
    X(Following, "Following")                                             \
    X(ModifiedFollowing, "ModifiedFollowing")                             \
    X(Preceding, "Preceding")                                             \
    X(ModifiedPreceding, "ModifiedPreceding")                             \
    X(Unadjusted, "Unadjusted")                                           \
    X(HalfMonthModifiedFollowing, "HalfMonthModifiedFollowing")           \
    X(Nearest, "Nearest")                                                 \
    X(module_name, "corvane.portfolio.instruments.bonds")                 \
    X(FixedRateBonds, "FixedRateBonds")                                   \
    X(dunder_test, "__test__")                                            \
    X(dunder_getitem, "__getitem__")                                      \
    X(i8, "i8")                                                           \
    X(NaT, "NaT")                                                         \
    X(D, "D")

// Messages and message fragments: ordinary strings.
#define CORVANE_BONDS_MESSAGES(X)                                                           \
    X(datetime64_days, "datetime64[D]")                                                     \
    X(index_must_be_int_or_slice, "index must be int or slice")                             \
    X(coupons_dimensions, "coupons must be 1D or 2D array")                                 \
    X(convention_warning,                                                                   \
      "enum class BusinessDayConvention not importable from "                               \
      "corvane.time.businessdayconvention. It is probably declared only in a declarations " \
      "file (.pxd/.pyi) that has no importable module behind it.")

struct Strings {
#define CORVANE_BONDS_FIELD(name, text) PyObject* name;
    CORVANE_BONDS_IDENTIFIERS(CORVANE_BONDS_FIELD)
    CORVANE_BONDS_MESSAGES(CORVANE_BONDS_FIELD)
#undef CORVANE_BONDS_FIELD
};

struct ModuleState {
    std::int64_t main_interpreter_id = -1;
    PyObject* module = nullptr;
    PyObject* module_dict = nullptr;
    PyObject* builtins_module = nullptr;

    PyObject* empty_tuple = nullptr;
    PyObject* empty_str = nullptr;
    Strings strings{};
    PyObject* float_100 = nullptr;
    PyObject* int_0 = nullptr;
    PyObject* nat_d_args = nullptr;
    // ("dtype",): the keyword names of a vector call that passes dtype=.
    PyObject* dtype_kwnames = nullptr;

    // The imported types the module uses beyond their size check.
    PyTypeObject* numpy_ndarray = nullptr;
    PyTypeObject* date_type = nullptr;
    PyTypeObject* day_counter_type = nullptr;
    PyTypeObject* fixed_rate_bond_type = nullptr;
    PyTypeObject* schedules_type = nullptr;

    PyTypeObject* collection_type = nullptr;
    // convention_class_unresolved(), the BusinessDayConvention class, or
    // convention_class_unimportable().
    PyObject* convention_class_cache = nullptr;
    // The day count of NumPy's NaT at day resolution.
    std::int64_t nat_day_count = 0;
    // Raw QuantLib::BusinessDayConvention value of a collection made without
    // payment_convention (Following).
    std::uint32_t payment_convention_default = 0;
    // The numpy module and its isnan ufunc as bound at initialisation: while
    // `np` still is that module and its isnan that ufunc, element access may
    // drop NaN coupons with the C library's test.
    PyObject* numpy_module = nullptr;
    PyObject* numpy_isnan = nullptr;
};

extern ModuleState state;

// The two values of ModuleState::convention_class_cache that are no class:
// not looked up yet (None), and looked up but not importable (False).
inline PyObject* convention_class_unresolved() noexcept { return Py_None; }
inline PyObject* convention_class_unimportable() noexcept { return Py_False; }

}  // namespace corvane::bonds

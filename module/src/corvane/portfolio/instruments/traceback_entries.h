// Every traceback entry the module adds, in one table: the function the
// entry names, the step that failed, and the line number the entry shows.
//
// A failing operation adds an entry naming itself (a frame of an empty code
// object with this name, file and line) before it returns its failure
// value. The numbers are not lines of any source file: they are fixed
// values that identify the failing step, and callers that read tracebacks
// and this module's tests rely on every one of them. Change none.
//
// The tests read this table from this file (tests/traceback_entries.py), so
// keep each row on a line of its own, in the form FUNCTION(id, "name",
// "file") or ENTRY(function id, step, line).
#pragma once

#include "support/errors.h"

namespace corvane::bonds {

#define CORVANE_BONDS_TRACEBACK_TABLE(FUNCTION, ENTRY)                                                                 \
    FUNCTION(init, "corvane.portfolio.instruments.bonds.FixedRateBonds.__init__",                                      \
             "corvane/portfolio/instruments/bonds")                                                                    \
    ENTRY(init, binding, 59)         /* binding the arguments */                                                       \
    ENTRY(init, convention, 62)      /* converting payment_convention */                                               \
    ENTRY(init, length, 66)          /* the length of schedules */                                                     \
    ENTRY(init, settlement_days, 68) /* np.asarray of settlement_days */                                               \
    ENTRY(init, face_amounts, 69)    /* np.asarray of face_amounts */                                                  \
    ENTRY(init, coupons, 70)         /* np.asarray of coupons */                                                       \
    ENTRY(init, settlement_days_length, 73)                                                                            \
    ENTRY(init, settlement_days_length_message, 75) /* composing its message */                                        \
    ENTRY(init, face_amounts_length, 77)                                                                               \
    ENTRY(init, face_amounts_length_message, 79)                                                                       \
    ENTRY(init, coupons_length, 82) /* 1-D coupons */                                                                  \
    ENTRY(init, coupons_length_message, 84)                                                                            \
    ENTRY(init, coupons_rows, 87) /* 2-D coupons */                                                                    \
    ENTRY(init, coupons_rows_message, 89)                                                                              \
    ENTRY(init, coupons_dimensions, 91) /* coupons neither 1-D nor 2-D */                                              \
    ENTRY(init, broadcast, 94)          /* np.broadcast_to, fetched or called */                                       \
    ENTRY(init, redemptions, 95)        /* the rest of building the owned redemptions */                               \
    ENTRY(init, issue_dates, 100)       /* np.asarray of issue_dates */                                                \
    ENTRY(init, issue_dates_length, 102)                                                                               \
    ENTRY(init, issue_dates_length_message, 104)                                                                       \
    FUNCTION(getitem, "corvane.portfolio.instruments.bonds.FixedRateBonds.__getitem__",                                \
             "corvane/portfolio/instruments/bonds")                                                                    \
    ENTRY(getitem, negative_test, 163)        /* comparing the index with 0 */                                         \
    ENTRY(getitem, count_from_end, 164)       /* the length, or adding it */                                           \
    ENTRY(getitem, range_check, 165)          /* the range comparisons or the length */                                \
    ENTRY(getitem, out_of_range, 166)         /* the IndexError itself */                                              \
    ENTRY(getitem, out_of_range_message, 167) /* formatting the index or composing the message */                      \
    ENTRY(getitem, out_of_range_length, 168)  /* the length shown in the message */                                    \
    ENTRY(getitem, schedule, 171)                                                                                      \
    ENTRY(getitem, coupon, 174)     /* 1-D coupons */                                                                  \
    ENTRY(getitem, coupon_row, 176) /* subscripting 2-D coupons */                                                     \
    ENTRY(getitem, coupon_row_entries, 177)                                                                            \
    ENTRY(getitem, issue_date, 180)      /* converting the day count */                                                \
    ENTRY(getitem, issue_day_count, 181) /* reading the day count */                                                   \
    ENTRY(getitem, default_issue_date, 183)                                                                            \
    ENTRY(getitem, bond_call, 185)                                                                                     \
    ENTRY(getitem, settlement_days, 186)                                                                               \
    ENTRY(getitem, face_amount, 187)                                                                                   \
    ENTRY(getitem, convention, 191)                                                                                    \
    ENTRY(getitem, redemption, 192)                                                                                    \
    ENTRY(getitem, slice_allocation, 196)                                                                              \
    ENTRY(getitem, slice_settlement_days, 197)                                                                         \
    ENTRY(getitem, slice_face_amounts, 198)                                                                            \
    ENTRY(getitem, slice_schedules, 199)                                                                               \
    ENTRY(getitem, slice_coupons, 200)                                                                                 \
    ENTRY(getitem, slice_redemptions, 203)                                                                             \
    ENTRY(getitem, slice_issue_dates, 204)                                                                             \
    ENTRY(getitem, classification, 209) /* a key neither int nor slice */                                              \
    FUNCTION(date, "corvane.portfolio.instruments.bonds._date_from_np_dt64", "corvane/portfolio/instruments/bonds")    \
    ENTRY(date, default_date, 26) /* Date() for NaT */                                                                 \
    ENTRY(date, allocation, 27)   /* allocating the Date, or it is none */                                             \
    ENTRY(date, serial, 28)       /* the QuantLib::Date of the serial number */                                        \
    FUNCTION(convention, "corvane.portfolio.instruments.bonds._convention_from_native",                                \
             "corvane/portfolio/instruments/bonds")                                                                    \
    ENTRY(convention, conversion, 40)                                                                                  \
    FUNCTION(len, "corvane.portfolio.instruments.bonds.FixedRateBonds.__len__", "corvane/portfolio/instruments/bonds") \
    ENTRY(len, length, 118)                                                                                            \
    FUNCTION(repr, "corvane.portfolio.instruments.bonds.FixedRateBonds.__repr__",                                      \
             "corvane/portfolio/instruments/bonds")                                                                    \
    ENTRY(repr, length, 212)                                                                                           \
    ENTRY(repr, text, 213) /* making the string */                                                                     \
    FUNCTION(module_init, "init corvane.portfolio.instruments.bonds", "corvane/portfolio/instruments/bonds")           \
    ENTRY(module_init, setup, 1) /* registration, constants, the type, the imported types */                           \
    ENTRY(module_init, bind_numpy, 4)                                                                                  \
    ENTRY(module_init, array_api, 6) /* NumPy's native array interface */                                              \
    ENTRY(module_init, nat, 20)      /* the day count of NaT */                                                        \
    FUNCTION(import_array, "numpy.import_array", "numpy/__multiarray_api.h")                                           \
    ENTRY(import_array, procedure, 1)

struct TracebackEntry {
    const char* function;
    const char* file;
    int line;
};

// entries::<function>::<step>, and entries::<function>::name and ::file.
namespace entries {
#define CORVANE_BONDS_FUNCTION(id, qualified_name, file_name) \
    namespace id {                                            \
    inline constexpr char name[] = qualified_name;            \
    inline constexpr char file[] = file_name;                 \
    }
#define CORVANE_BONDS_ENTRY(id, step, number)                 \
    namespace id {                                            \
    inline constexpr TracebackEntry step{name, file, number}; \
    }
CORVANE_BONDS_TRACEBACK_TABLE(CORVANE_BONDS_FUNCTION, CORVANE_BONDS_ENTRY)
#undef CORVANE_BONDS_FUNCTION
#undef CORVANE_BONDS_ENTRY
}  // namespace entries

inline void add_entry(const TracebackEntry& entry) noexcept {
    add_traceback_entry(entry.function, entry.file, entry.line);
}

// Adds the entry and gives the failure value of the slot.
template <class Failure = std::nullptr_t>
Failure fail(const TracebackEntry& entry, Failure failure = nullptr) noexcept {
    add_entry(entry);
    return failure;
}

inline Ref fetch_handled_exception(const TracebackEntry& entry) noexcept {
    return fetch_handled_exception(entry.function, entry.file, entry.line);
}

}  // namespace corvane::bonds

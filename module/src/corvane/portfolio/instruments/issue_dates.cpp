// An issue date: its datetime64[D] day count made into the sibling Date.
#include "issue_dates.h"

#include <corvane/dates/quantlib_values.h>
#include <corvane/layout/corvane_siblings.h>
#include <ql/time/date.hpp>

#include <limits>

#include "module_state.h"
#include "support/conversion.h"
#include "support/errors.h"
#include "traceback_entries.h"

namespace corvane::bonds {
namespace {

using quantlib_values::epoch_serial;

}  // namespace

PyObject* date_from_np_dt64(std::int64_t days) noexcept {
    if (days == state.nat_day_count) {
        PyObject* date = call_object(reinterpret_cast<PyObject*>(state.date_type), {});
        return date != nullptr ? date : fail(entries::date::default_date);
    }
    Ref date = Ref::steal(state.date_type->tp_new(state.date_type, state.empty_tuple, nullptr));
    if (!date || !check_value_type(date.get(), state.date_type)) {
        return fail(entries::date::allocation);
    }
    // A day count this close to the largest 64-bit value has no serial number.
    if (days > std::numeric_limits<std::int64_t>::max() - epoch_serial) {
        PyErr_SetString(PyExc_OverflowError, "issue date day count too large to convert to a QuantLib::Date");
        return fail(entries::date::serial);
    }
    QuantLib::Date value;
    if (!guard_native_call(
            [&] { value = QuantLib::Date(static_cast<QuantLib::Date::serial_type>(days + epoch_serial)); })) {
        return fail(entries::date::serial);
    }
    reinterpret_cast<corvane::siblings::DateObject*>(date.get())->date = value;
    return date.release();
}

}  // namespace corvane::bonds

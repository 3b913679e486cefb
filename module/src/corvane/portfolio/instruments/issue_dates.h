// An issue date stored as a datetime64[D] day count, converted into the
// sibling Date that a FixedRateBond takes.
#pragma once

#include <Python.h>

#include <cstdint>

namespace corvane::bonds {

// A day count is days since 1970-01-01, as NumPy stores datetime64[D]. NaT
// gives Date(); any other count a Date whose QuantLib::Date has serial
// number count + quantlib_values::epoch_serial (the serial of 1970-01-01),
// written into a Date whose __init__ never runs.
// New reference, or null with an exception set and the entry of
// _date_from_np_dt64 added.
PyObject* date_from_np_dt64(std::int64_t days) noexcept;

}  // namespace corvane::bonds

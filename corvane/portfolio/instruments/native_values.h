// Conversion of the two values a collection stores natively into the
// sibling objects a FixedRateBond takes: a day count into a Date, and the
// raw convention value into a BusinessDayConvention member.
#pragma once

#include <Python.h>

#include <cstdint>

namespace corvane::bonds {

// A day count is days since 1970-01-01, as NumPy stores datetime64[D]. NaT
// gives Date(); any other count a Date whose QuantLib::Date has serial
// number count + 25569. New reference, or null with an exception set.
PyObject* _date_from_np_dt64(std::int64_t days) noexcept;

// The member of BusinessDayConvention for the raw value, whatever the
// class returns when called with it for a value outside 0 to 6, or a plain
// int when the class cannot be imported (warned about once).
PyObject* convention_from_native(std::uint32_t value) noexcept;

}  // namespace corvane::bonds

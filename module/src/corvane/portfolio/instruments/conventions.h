// The payment convention stored as its raw 32-bit value, converted into a
// member of the sibling enumeration class BusinessDayConvention, which is
// imported at first use.
#pragma once

#include <Python.h>

#include <cstdint>

namespace corvane::bonds {

// The member of BusinessDayConvention for the raw value, whatever the
// class returns when called with it for a value outside 0 to 6, or a plain
// int when the class cannot be imported (warned about once). New
// reference, or null with an exception set and the conversion's own
// entry added.
PyObject* convention_from_native(std::uint32_t value) noexcept;

}  // namespace corvane::bonds

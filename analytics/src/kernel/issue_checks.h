// The kernel's reading of the bonds' issue dates against their schedules.
#pragma once

#include <Python.h>

namespace corvane::bonds_kernel {

// issue_dates(days, offsets, serials, refused, issue, late, threads): for
// each bond, its issue date (days since 1970-01-01, NaT as the smallest
// int64) as a serial in `issue` (0 for NaT and for a date outside
// QuantLib's, which also sets refused[i]), and in `late` whether the date
// is at or after the schedule's last date (serials[offsets[i + 1] - 1],
// counted from the end when negative, as NumPy indexes).
PyObject* entry_issue_dates(PyObject*, PyObject* args);

}  // namespace corvane::bonds_kernel

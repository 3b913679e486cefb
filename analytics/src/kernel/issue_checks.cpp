// Issue dates as serials, refused outside QuantLib's dates, and compared
// with each schedule's last date, on threads.
#include "issue_checks.h"

#include <cstdint>
#include <limits>

#include "columns.h"
#include "parallel.h"

#include "corvane/dates/quantlib_values.h"

namespace corvane::bonds_kernel {

PyObject* entry_issue_dates(PyObject*, PyObject* args) {
    namespace qv = corvane::quantlib_values;
    PyObject *days_object, *offsets_object, *serials_object, *refused_object, *issue_object, *late_object;
    int threads;
    if (!PyArg_ParseTuple(args, "OOOOOOi:issue_dates", &days_object, &offsets_object, &serials_object, &refused_object,
                          &issue_object, &late_object, &threads))
        return nullptr;
    Column<std::int64_t> days, offsets;
    Column<std::int32_t> serials;
    Column<std::uint8_t> refused, late;
    Column<std::int64_t> issue;
    if (!days.open(days_object, "days", int64_kinds) || !offsets.open(offsets_object, "offsets", int64_kinds) ||
        !serials.open(serials_object, "serials", int32_kinds))
        return nullptr;
    const std::int64_t n = days.size(), dates = serials.size();
    // Bond i's dates end at offsets[i + 1] - 1, so the last bond needs the extra entry; without
    // this test the loop would read past the column.
    if (offsets.size() != n + 1) {
        PyErr_SetString(PyExc_ValueError, "issue_dates: offsets must hold one more value than days");
        return nullptr;
    }
    if (!output(refused_object, "refused", uint8_kinds, n, refused) ||
        !output(issue_object, "issue", int64_kinds, n, issue) || !output(late_object, "late", uint8_kinds, n, late))
        return nullptr;
    constexpr std::int64_t nat = std::numeric_limits<std::int64_t>::min();
    if (run_rows(n, threads, Py_None, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) {
                const std::int64_t day = days[i];
                const bool outside = day != nat && (day < qv::min_day_count || day > qv::max_day_count);
                // Just ones are written, so `refused` must come in filled with zeros.
                if (outside) refused.data()[i] = 1;
                // Zero stands for no usable date. NaT gets it without being marked as refused,
                // while a date outside the range gets both.
                const std::int64_t serial = day == nat || outside ? 0 : day + qv::epoch_serial;
                issue.data()[i] = serial;
                bool after = false;
                if (serial != 0 && dates > 0) {
                    std::int64_t last = offsets[i + 1] - 1;
                    // A single wrap from the end: with 10 serials, an end offset of 0 gives -1 and
                    // then 9. An index still out of range is never read, and the bond counts as
                    // not late.
                    if (last < 0) last += dates;
                    after = last >= 0 && last < dates && serial >= serials[last];
                }
                // Written for each row, so unlike `refused` this column needs no preparation; a
                // bond without a usable issue date gets 0.
                late.data()[i] = after ? 1 : 0;
            }
        }) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

}  // namespace corvane::bonds_kernel

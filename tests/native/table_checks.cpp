// The date tables of the shared headers against QuantLib, for the tests:
// the business-day tables that are filled a span at a time
// (corvane/dates/quantlib_calendars.h), the adjustment on them
// (corvane/dates/business_days.h), also while other threads read it, and
// the stand-ins' date stamps
// (siblings/src/common/date_stamps.hpp). The tables are this module's own,
// kept for the process as in every module that uses them.
#include "table_checks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "common/date_stamps.hpp"
#include "corvane/dates/quantlib_calendars.h"

namespace corvane::bonds_tests {
namespace {

namespace bd = corvane::business_days;
namespace qv = corvane::quantlib_values;

bool calendar_kind(int kind) {
    if (kind >= 0 && kind < qv::calendar_count) return true;
    PyErr_SetString(PyExc_ValueError, "calendar kind out of range");
    return false;
}

// The (first, last) serials of `given`, a sequence of pairs.
bool spans_of(PyObject* given, std::vector<std::pair<long long, long long>>& spans) {
    PyObject* items = PySequence_Fast(given, "spans must be a sequence");
    if (!items) return false;
    bool ok = true;
    for (Py_ssize_t i = 0; ok && i < PySequence_Fast_GET_SIZE(items); ++i) {
        long long first = 0, last = 0;
        ok = PyArg_ParseTuple(PySequence_Fast_GET_ITEM(items, i), "LL", &first, &last) != 0;
        if (ok) spans.emplace_back(first, last);
    }
    Py_DECREF(items);
    return ok;
}

}  // namespace

// fill_business_days(kind, spans): fills the table of calendar `kind` for
// each span in turn, one call each, as calls of several books do; then
// (known, wrong, missing): the days the table knows, those of them whose
// state is not QuantLib's isBusinessDay, and the days of the spans it does
// not know.
PyObject* fill_business_days(PyObject*, PyObject* args) {
    int kind = 0;
    PyObject* spans = nullptr;
    if (!PyArg_ParseTuple(args, "iO", &kind, &spans) || !calendar_kind(kind)) return nullptr;
    std::vector<std::pair<long long, long long>> given;
    if (!spans_of(spans, given)) return nullptr;
    long long known = 0, wrong = 0, missing = 0;
    try {
        const auto which = static_cast<qv::CalendarKind>(kind);
        const bd::BusinessDays* table = &qv::business_day_table(which, bd::NeededDays());
        for (const auto& [first, last] : given) {
            bd::NeededDays needed;
            needed.add(first, last);
            table = &qv::business_day_table(which, needed);
        }
        const QuantLib::Calendar calendar = qv::quantlib_calendar(which);
        for (std::int64_t s = qv::min_serial; s <= qv::max_serial; ++s) {
            const bd::DayState state = table->state(static_cast<bd::Serial>(s));
            if (state == bd::unknown_day) continue;
            ++known;
            const bool business = calendar.isBusinessDay(QuantLib::Date(static_cast<QuantLib::Date::serial_type>(s)));
            wrong += business != (state == bd::business_day);
        }
        for (const auto& [first, last] : given)
            for (long long s = std::max<long long>(first, qv::min_serial);
                 s <= std::min<long long>(last, qv::max_serial); ++s)
                missing += table->state(static_cast<bd::Serial>(s)) == bd::unknown_day;
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return nullptr;
    }
    return Py_BuildValue("(LLL)", known, wrong, missing);
}

// adjust_on_table(kind, serials, convention): each serial adjusted by
// `convention` on the table of calendar `kind` as it is now, against
// QuantLib's Calendar::adjust; (same, unknown, differ): the table's answers
// equal to QuantLib's, the serials it leaves to QuantLib (-1), and those it
// answers otherwise (QuantLib's error counts as -1).
PyObject* adjust_on_table(PyObject*, PyObject* args) {
    int kind = 0, convention = 0;
    PyObject* serials = nullptr;
    if (!PyArg_ParseTuple(args, "iOi", &kind, &serials, &convention) || !calendar_kind(kind)) return nullptr;
    if (!qv::convention_in_range(convention)) {
        PyErr_SetString(PyExc_ValueError, "convention out of range");
        return nullptr;
    }
    PyObject* items = PySequence_Fast(serials, "serials must be a sequence");
    if (!items) return nullptr;
    long long same = 0, unknown = 0, differ = 0;
    try {
        const bd::BusinessDays& table = qv::business_day_table(static_cast<qv::CalendarKind>(kind), bd::NeededDays());
        const QuantLib::Calendar calendar = qv::quantlib_calendar(static_cast<qv::CalendarKind>(kind));
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items); ++i) {
            const long serial = PyLong_AsLong(PySequence_Fast_GET_ITEM(items, i));
            if (serial == -1 && PyErr_Occurred()) break;
            const bd::Serial got = bd::adjust(table, static_cast<bd::Serial>(serial), convention);
            if (got < 0) {
                ++unknown;
                continue;
            }
            long long want = -1;
            try {
                want = calendar
                           .adjust(QuantLib::Date(static_cast<QuantLib::Date::serial_type>(serial)),
                                   static_cast<QuantLib::BusinessDayConvention>(convention))
                           .serialNumber();
            } catch (const std::exception&) {
            }
            if (got == want)
                ++same;
            else
                ++differ;
        }
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    Py_DECREF(items);
    if (PyErr_Occurred()) return nullptr;
    return Py_BuildValue("(LLL)", same, unknown, differ);
}

// adjust_while_filling(kind, spans, convention, threads): `threads` threads
// adjust every day of the spans on the table of calendar `kind`, pass after
// pass, while the calling thread fills the spans one by one (it starts
// once every reader has made a pass, and the readers stop after it ends);
// then (wrong, passes, answered): the readers' answers that are neither
// QuantLib's nor left to it, their passes, and the days of the spans the
// table answers afterwards as QuantLib does.
PyObject* adjust_while_filling(PyObject*, PyObject* args) {
    int kind = 0, convention = 0, threads = 0;
    PyObject* spans = nullptr;
    if (!PyArg_ParseTuple(args, "iOii", &kind, &spans, &convention, &threads) || !calendar_kind(kind)) return nullptr;
    if (!qv::convention_in_range(convention) || threads < 1 || threads > 64) {
        PyErr_SetString(PyExc_ValueError, "convention or threads out of range");
        return nullptr;
    }
    std::vector<std::pair<long long, long long>> given;
    if (!spans_of(spans, given)) return nullptr;
    long long wrong = 0, passes = 0, answered = 0;
    try {
        const auto which = static_cast<qv::CalendarKind>(kind);
        const QuantLib::Calendar calendar = qv::quantlib_calendar(which);
        std::vector<bd::Serial> days;
        std::vector<bd::Serial> want;
        for (const auto& [first, last] : given) {
            for (long long s = std::max<long long>(first, qv::min_serial + 31);
                 s <= std::min<long long>(last, qv::max_serial - 31); ++s) {
                days.push_back(static_cast<bd::Serial>(s));
                want.push_back(
                    static_cast<bd::Serial>(calendar
                                                .adjust(QuantLib::Date(static_cast<QuantLib::Date::serial_type>(s)),
                                                        static_cast<QuantLib::BusinessDayConvention>(convention))
                                                .serialNumber()));
            }
        }
        const bd::BusinessDays& table = qv::business_day_table(which, bd::NeededDays());
        std::atomic<bool> stop{false};
        std::atomic<int> started{0};
        std::atomic<long long> wrong_seen{0}, passes_made{0};
        auto read = [&] {
            bool counted = false;
            while (!stop.load()) {
                long long bad = 0;
                for (size_t i = 0; i < days.size(); ++i) {
                    const bd::Serial got = bd::adjust(table, days[i], convention);
                    bad += got >= 0 && got != want[i];
                }
                wrong_seen += bad;
                ++passes_made;
                if (!counted) {
                    counted = true;
                    ++started;
                }
            }
        };
        std::vector<std::thread> readers;
        for (int t = 0; t < threads; ++t) readers.emplace_back(read);
        while (started.load() < threads) std::this_thread::yield();
        for (const auto& [first, last] : given) {
            bd::NeededDays needed;
            needed.add(first, last);
            qv::business_day_table(which, needed);
        }
        stop = true;
        for (std::thread& reader : readers) reader.join();
        wrong = wrong_seen.load();
        passes = passes_made.load();
        for (size_t i = 0; i < days.size(); ++i) answered += bd::adjust(table, days[i], convention) == want[i];
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return nullptr;
    }
    return Py_BuildValue("(LLL)", wrong, passes, answered);
}

// date_stamps_checked(): (checked, differ) over every serial of QuantLib's
// range: the stamps' date of the serial against QuantLib's Date, and the
// serial read back from QuantLib's Date.
PyObject* date_stamps_checked(PyObject*, PyObject*) {
    long long checked = 0, differ = 0;
    try {
        const corvane::siblings::DateStamps& stamps = corvane::siblings::date_stamps();
        for (std::int64_t s = qv::min_serial; s <= qv::max_serial; ++s) {
            const QuantLib::Date want(static_cast<QuantLib::Date::serial_type>(s));
            ++checked;
            differ += stamps.date(static_cast<std::int32_t>(s)) != want || stamps(want) != s;
        }
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return nullptr;
    }
    return Py_BuildValue("(LL)", checked, differ);
}

}  // namespace corvane::bonds_tests

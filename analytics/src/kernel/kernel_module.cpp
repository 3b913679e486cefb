// bonds_book._kernel: the native answers behind
// bonds_book.analytics, computed on plain arrays without the interpreter lock.
// Every function writes one status per bond: 0 answered, 1 not answered by
// the kernel (the caller asks the bond itself), 2 a settlement date outside
// QuantLib's dates, 3 a settlement on or after the redemption's date, where
// QuantLib refuses to price the bond.
#include <Python.h>

#include <cmath>
#include <vector>

#include "corvane/python/thread_count.h"
#include "book_object.h"
#include "issue_checks.h"
#include "one_pass.h"
#include "risk_entries.h"
#include "row_answers.h"

namespace corvane::bonds_kernel {
namespace {

// Parses the yield quote (day counter, compounding, frequency).
bool to_quote(int day_counter, int compounding, int frequency, YieldQuote& quote) {
    // Sets the Python exception itself, so a caller has just to return nullptr. The entries call
    // it before they open any array.
    if (!day_counter_ok(day_counter) || !compounding_ok(compounding)) {
        PyErr_SetString(PyExc_ValueError, "yield quote out of range");
        return false;
    }
    // The frequency is held as a double because the discounting formulas divide by it and multiply
    // it by times.
    quote = {day_counter, compounding, static_cast<double>(frequency)};
    return true;
}

// A question of each bond's flows alone, with the arguments (book, out,
// status, threads, progress); `value` (book, i, flows) answers a bond whose
// flows the kernel builds.
template <class T, class Value>
PyObject* per_bond_flows(PyObject* args, const char* format, const char* kinds, const Value& value) {
    // T is the element type of the output column and `kinds` the array kinds accepted for it, so
    // the two must agree, as must the format string with the five variables parsed here.
    PyObject *book_tuple, *out_object, *status_object, *progress;
    int threads;
    if (!PyArg_ParseTuple(args, format, &book_tuple, &out_object, &status_object, &threads, &progress)) return nullptr;
    BookHandle c;
    Column<T> out;
    Column<std::uint8_t> status;
    // The book is opened first because its size is the length demanded of both outputs; the ||
    // chain stops at the first failure, which has then to be reported by the helper that met it.
    if (!c.open(book_tuple) || !output(out_object, "out", kinds, c.book.size, out) ||
        !output(status_object, "status", uint8_kinds, c.book.size, status))
        return nullptr;
    const Book& book = c.book;
    return each_bond(book, threads, progress, [&](std::int64_t i, std::vector<Flow>& flows) {
        // `value` runs only on flows that were built. Otherwise the row gets 0, which is a
        // placeholder and not an answer: the status beside it tells the caller to ask the bond.
        const bool ok = bond_flows(book, i, flows);
        out.data()[i] = ok ? value(book, i, flows) : 0;
        status.data()[i] = ok ? answered : ask_the_bond;
    });
}

PyObject* entry_maturities(PyObject*, PyObject* args) {
    // The maturity is the schedule's last date.
    return per_bond_flows<std::int32_t>(args, "OOOiO:maturities", int32_kinds,
                                        [](const Book& book, std::int64_t i, const std::vector<Flow>&) {
                                            // Bond i's dates run from offsets[i] to offsets[i + 1]
                                            // - 1, so with offsets 0, 5, 9 the second bond's
                                            // maturity is serials[8]. The flows are not read, yet
                                            // a bond whose flows cannot be built is still left
                                            // unanswered.
                                            return book.serials[book.offsets[i + 1] - 1];
                                        });
}

PyObject* entry_flow_counts(PyObject*, PyObject* args) {
    return per_bond_flows<std::int64_t>(args, "OOOiO:flow_counts", int64_kinds,
                                        [](const Book&, std::int64_t, const std::vector<Flow>& flows) {
                                            // The number of rows the bond takes in flow_columns,
                                            // which compares it with the width set aside in
                                            // `starts`.
                                            return static_cast<std::int64_t>(flows.size());
                                        });
}

// Fills the flat cash-flow columns at the rows given by `starts` (the start
// of each bond's rows; bonds whose count was 0 are skipped).
PyObject* entry_flow_columns(PyObject*, PyObject* args) {
    PyObject *book_tuple, *starts_object, *status_object, *dates_object, *amounts_object, *progress;
    int threads;
    if (!PyArg_ParseTuple(args, "OOOOOiO:flow_columns", &book_tuple, &starts_object, &status_object, &dates_object,
                          &amounts_object, &threads, &progress))
        return nullptr;
    BookHandle c;
    Column<std::int64_t> starts;
    // An input here, unlike in the other entries: it says which bonds were answered before and so
    // have rows to fill.
    Column<std::uint8_t> status;
    Column<std::int32_t> dates;
    Column<double> amounts;
    if (!c.open(book_tuple) || !starts.open(starts_object, "starts", int64_kinds) ||
        !status.open(status_object, "status", uint8_kinds) || !dates.open(dates_object, "dates", int32_kinds, true) ||
        !amounts.open(amounts_object, "amounts", float64_kinds, true))
        return nullptr;
    const Book& book = c.book;
    // `starts` is a running total with one extra entry: counts of 3, 0 and 2 give 0, 3, 3, 5 and
    // columns of 5 rows. Its length is tested before its last entry is read, and the || order
    // keeps it so.
    if (starts.size() != book.size + 1 || status.size() != book.size || dates.size() != amounts.size() ||
        starts[book.size] != dates.size()) {
        PyErr_SetString(PyExc_ValueError, "flow_columns: the arrays differ in length");
        return nullptr;
    }
    return each_bond(book, threads, progress, [&](std::int64_t i, std::vector<Flow>& flows) {
        // The flows are built again rather than kept from the counting call. A bond that was not
        // answered then, or cannot be built now, leaves its rows as the caller passed them.
        if (status[i] != answered || !bond_flows(book, i, flows)) return;
        const std::int64_t at = starts[i];
        // The width set aside must match the flows just built. Without this test a longer list
        // would run into the next bond's rows, and a shorter one would leave some of the bond's
        // rows unfilled.
        if (starts[i + 1] - at != static_cast<std::int64_t>(flows.size())) return;
        for (size_t k = 0; k < flows.size(); ++k) {
            dates.data()[at + k] = flows[k].payment;
            amounts.data()[at + k] = flows[k].amount;
        }
    });
}

PyObject* entry_accrued(PyObject*, PyObject* args) {
    PyObject *book_tuple, *settle_object, *out_object, *status_object, *progress;
    int threads;
    if (!PyArg_ParseTuple(args, "OOOOiO:accrued", &book_tuple, &settle_object, &out_object, &status_object, &threads,
                          &progress))
        return nullptr;
    BookHandle c;
    Input<std::int32_t> settle;
    Column<double> out;
    Column<std::uint8_t> status;
    if (!c.open(book_tuple) || !open_input(settle_object, "settlement", int32_kinds, c.book.size, settle) ||
        !output(out_object, "out", float64_kinds, c.book.size, out) ||
        !output(status_object, "status", uint8_kinds, c.book.size, status))
        return nullptr;
    const Book& book = c.book;
    // Unlike the prices, the accrued amount is answered (0) past redemption.
    return each_bond(book, threads, progress, [&](std::int64_t i, std::vector<Flow>& flows) {
        // Both start as unanswered, so a bond that falls through the branches below, its flows or
        // accrued amount not worked out, keeps ask_the_bond.
        double value = NAN;
        std::uint8_t s = ask_the_bond;
        // Tested first, so that a date outside the range gets its own status and reaches neither
        // calculation.
        if (!settlement_ok(settle[i]))
            s = bad_settlement;
        else if (book.one_pass)
            s = one_pass_accrued(book, i, settle[i], value);
        else if (bond_flows(book, i, flows, settle[i]) && accrued_amount(flows, book, i, settle[i], value))
            s = answered;
        // The status decides, not the value: a number left behind by a calculation that did not
        // answer is replaced by NaN.
        out.data()[i] = s == answered ? value : NAN;
        status.data()[i] = s;
    });
}

PyObject* entry_prices(PyObject*, PyObject* args) {
    PyObject *book_tuple, *settle_object, *yield_object, *dirty_object, *accrued_object, *clean_object, *status_object,
        *progress;
    int day_counter, compounding, frequency, threads;
    if (!PyArg_ParseTuple(args, "OOOiiiOOOOiO:prices", &book_tuple, &settle_object, &yield_object, &day_counter,
                          &compounding, &frequency, &dirty_object, &accrued_object, &clean_object, &status_object,
                          &threads, &progress))
        return nullptr;
    SettledInputs in;
    Column<double> dirty, accrued_out, clean;
    Column<std::uint8_t> status;
    YieldQuote quote;
    // The book is opened apart from the other inputs because in.size(), read next, depends on it,
    // and the three price columns are checked against that size.
    if (!to_quote(day_counter, compounding, frequency, quote) || !in.c.open(book_tuple)) return nullptr;
    const std::int64_t n = in.size();
    if (!in.open(settle_object, yield_object, "yields") || !output(dirty_object, "dirty", float64_kinds, n, dirty) ||
        !output(accrued_object, "accrued", float64_kinds, n, accrued_out) ||
        !output(clean_object, "clean", float64_kinds, n, clean) ||
        !output(status_object, "status", uint8_kinds, n, status))
        return nullptr;
    const Book& book = in.c.book;
    // Shared by the two routes below, so a row is stored the same way whichever one answers. Each
    // call touches row i alone.
    auto write = [&](std::int64_t i, std::uint8_t s, const BondAnswer& answer) {
        dirty.data()[i] = answer.dirty;
        accrued_out.data()[i] = answer.accrued;
        clean.data()[i] = answer.clean;
        status.data()[i] = s;
    };
    // NaN in the three fields, because a zero could be taken for a real price.
    const BondAnswer none{NAN, NAN, NAN};
    // The choice is made once for the whole call. The one-pass functions work from the book and
    // the row number, while the other route hands over a vector of built flows.
    if (book.one_pass)
        return settle_rows_in_one_pass(
            book, in.settle.at, threads, progress, none,
            [&](std::int64_t i, BondAnswer& answer) {
                // in.given holds whatever the second input array was: yields in this entry, clean
                // prices in entry_yields.
                return one_pass_prices(book, i, in.settle[i], in.given[i], quote, answer);
            },
            write);
    return settle_rows(
        book, in.settle.at, threads, progress, none,
        [&](const std::vector<Flow>& flows, std::int64_t i, BondAnswer& answer) {
            return prices(flows, book, i, in.settle[i], in.given[i], quote, answer);
        },
        write);
}

PyObject* entry_yields(PyObject*, PyObject* args) {
    PyObject *book_tuple, *settle_object, *clean_object, *out_object, *status_object, *progress;
    int day_counter, compounding, frequency, max_iterations, threads;
    double accuracy;
    // The letters must follow the variables in order and type: iiidi reads three ints, then
    // `accuracy` as a double, then `max_iterations` as an int. A letter out of place would store a
    // value through a pointer of the wrong type.
    if (!PyArg_ParseTuple(args, "OOOiiidiOOiO:yields", &book_tuple, &settle_object, &clean_object, &day_counter,
                          &compounding, &frequency, &accuracy, &max_iterations, &out_object, &status_object, &threads,
                          &progress))
        return nullptr;
    SettledInputs in;
    OneAnswer answers;
    YieldQuote quote;
    // The order matters: the inputs and outputs are opened after the book, and in.size() is
    // evaluated last, once the book is there to give it.
    if (!to_quote(day_counter, compounding, frequency, quote) || !in.c.open(book_tuple) ||
        !in.open(settle_object, clean_object, "clean_prices") || !answers.open(out_object, status_object, in.size()))
        return nullptr;
    const Book& book = in.c.book;
    if (book.one_pass)
        return settle_rows_in_one_pass(
            book, in.settle.at, threads, progress, static_cast<double>(NAN),
            [&](std::int64_t i, double& value) {
                return one_pass_yield(book, i, in.settle[i], in.given[i], quote, accuracy, max_iterations, value);
            },
            [&](std::int64_t i, std::uint8_t s, double value) {
                // The counterpart of `write` in entry_prices for a single value per bond; the
                // value and its status go to the same row.
                answers.out.data()[i] = value;
                answers.status.data()[i] = s;
            });
    // Takes the two output columns directly, so this route needs no writing lambda of its own.
    return settle_into(book, in.settle.at, answers.out, answers.status, threads, progress,
                       [&](const std::vector<Flow>& flows, std::int64_t i, double& value) {
                           // Solves with the caller's accuracy and iteration limit, the same two
                           // passed on the one-pass route, so neither setting depends on how the
                           // book is answered.
                           return yield_from_clean(flows, book, i, in.settle[i], in.given[i], quote, accuracy,
                                                   max_iterations, value);
                       });
}

// thread_count(threads): the threads a call runs on, as every threaded call
// reads its `threads` option.
PyObject* entry_thread_count(PyObject*, PyObject* threads) {
    // Registered with METH_O, so `threads` is the argument itself and not a tuple to parse. The
    // initial 1 is never returned on failure, as the next line leaves first.
    long long count = 1;
    if (!thread_count(threads, count)) return nullptr;
    return PyLong_FromLongLong(count);
}

// The flag must match how a function reads its arguments: METH_O passes one object, METH_VARARGS a
// tuple. The text before the "--" line is the signature that Python's help shows, so it has to
// change with the format string. The null entry at the end stops Python's scan of the table.
PyMethodDef kernel_methods[] = {
    {"thread_count", entry_thread_count, METH_O,
     PyDoc_STR("thread_count(threads)\n--\n\nThe threads a call runs on: None for the cores this process may run on,"
               " otherwise an int of at least 1; at most max_threads.")},
    {"issue_dates", entry_issue_dates, METH_VARARGS,
     PyDoc_STR("issue_dates(days, offsets, serials, refused, issue, late, threads)\n--\n\n"
               "Issue dates as serials, and whether each is at or after its schedule's last date.")},
    {"maturities", entry_maturities, METH_VARARGS,
     PyDoc_STR("maturities(book, out, status, threads, progress)\n--\n\nLast schedule date of each bond.")},
    {"flow_counts", entry_flow_counts, METH_VARARGS,
     PyDoc_STR("flow_counts(book, out, status, threads, progress)\n--\n\nNumber of cash flows of each bond.")},
    {"flow_columns", entry_flow_columns, METH_VARARGS,
     PyDoc_STR("flow_columns(book, starts, status, dates, amounts, threads, progress)\n--\n\n"
               "Payment dates and amounts of every bond's cash flows, from row starts[i].")},
    {"accrued", entry_accrued, METH_VARARGS,
     PyDoc_STR("accrued(book, settlement, out, status, threads, progress)\n--\n\n"
               "Accrued amount per 100 of face of each bond.")},
    {"prices", entry_prices, METH_VARARGS,
     PyDoc_STR("prices(book, settlement, yields, day_counter, compounding, frequency, dirty, accrued, clean,"
               " status, threads, progress)\n--\n\nDirty, accrued and clean prices per 100 of face.")},
    {"yields", entry_yields, METH_VARARGS,
     PyDoc_STR("yields(book, settlement, clean_prices, day_counter, compounding, frequency, accuracy,"
               " max_iterations, out, status, threads, progress)\n--\n\nYield of each bond from its clean price.")},
    {nullptr, nullptr, 0, nullptr},
};

// Python runs these in the order given when the module is executed, after it has been created with
// the methods above. The casts are needed because a slot holds a plain void pointer, and the zero
// entry ends the list.
PyModuleDef_Slot kernel_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(add_book_type)},
    {Py_mod_exec, reinterpret_cast<void*>(add_risk_functions)},
    {0, nullptr},
};

// An m_size of 0 means no per-module state; a negative size would not be accepted together with
// slots. The definition has to outlive the module, which its static storage ensures.
PyModuleDef kernel_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "bonds_book._kernel",
    .m_doc = PyDoc_STR("Native bulk answers for bonds_book.analytics; not a public interface."),
    .m_size = 0,
    .m_methods = kernel_methods,
    .m_slots = kernel_slots,
};

}  // namespace
}  // namespace corvane::bonds_kernel

// Returns the definition and not a finished module: the import system creates the module from it
// and then runs the slots. The function's name must be PyInit_ followed by the last part of the
// module's name, here _kernel, which explains the double underscore.
PyMODINIT_FUNC PyInit__kernel() { return PyModuleDef_Init(&corvane::bonds_kernel::kernel_module); }

// corvane.portfolio.instruments._bonds_kernel: the native answers behind
// bonds_analytics, computed on plain arrays without the interpreter lock.
// Every function writes one status per bond: 0 answered, 1 not answered by
// the kernel (the caller asks the bond itself), 2 a settlement date outside
// QuantLib's dates, 3 a settlement on or after the redemption's date, where
// QuantLib refuses to price the bond.
#include <Python.h>

#include <cmath>
#include <vector>

#include "columns.h"
#include "parallel.h"
#include "pricing.h"
#include "risk_entries.h"

namespace corvane::bonds_kernel {
namespace {

// These numbers go unchanged into the caller's uint8 status column, so they are part of the
// interface and can't be renumbered alone. risk_entries.cpp has its own copy of the enum, and the
// two must agree.
enum Status : std::uint8_t { answered = 0, ask_the_bond = 1, bad_settlement = 2, not_tradable = 3 };

// Both ends count as valid. The loops below ask this before bond_flows, because the settlement is
// one of the arguments the flows are built from.
bool settlement_ok(Serial s) { return s >= qv::min_serial && s <= qv::max_serial; }

// Parses the yield quote (day counter, compounding, frequency).
bool to_quote(int day_counter, int compounding, int frequency, YieldQuote& quote) {
    // These two integers come straight from Python. Compounding later picks a switch case in
    // compound_factor, where an unknown value would give NaN, so it is refused once here rather
    // than bond by bond.
    if (day_counter < 0 || day_counter >= qv::day_counter_count || compounding < 0 ||
        compounding >= qv::compounding_count) {
        PyErr_SetString(PyExc_ValueError, "yield quote out of range");
        return false;
    }
    // The frequency is kept as a double so that the rate / f and f * t of compound_factor are
    // floating-point: with frequency 2 and t = 0.25 the exponent is 0.5, not 0.
    quote = {day_counter, compounding, static_cast<double>(frequency)};
    return true;
}

// Builds each bond's flows only to learn whether the kernel can handle the bond; the date itself
// is read from the book's schedule columns.
PyObject* entry_maturities(PyObject*, PyObject* args) {
    PyObject *book_tuple, *out_object, *status_object, *progress;
    int threads;
    // The "O" arguments are borrowed references that the args tuple keeps alive for the whole
    // call, so the early returns have nothing to release.
    if (!PyArg_ParseTuple(args, "OOOiO:maturities", &book_tuple, &out_object, &status_object, &threads, &progress))
        return nullptr;
    BookColumns c;
    Column<std::int32_t> out;
    Column<std::uint8_t> status;
    // open_book has to come first: c.book.size is the row count the two output columns are opened
    // with, and || stops at the first failure before it is read.
    if (!open_book(book_tuple, c) || !output(out_object, "out", int32_kinds, c.book.size, out) ||
        !output(status_object, "status", uint8_kinds, c.book.size, status))
        return nullptr;
    const Book& book = c.book;
    // The lambda runs on worker threads that do not hold the interpreter lock, so it may touch
    // plain arrays only and never the Python API. Each row falls in exactly one chunk, so writes
    // to out[i] and status[i] need no lock.
    if (run_rows(book.size, threads, progress, [&](std::int64_t begin, std::int64_t end) {
            std::vector<Flow> flows;
            for (std::int64_t i = begin; i < end; ++i) {
                // offsets[i] to offsets[i + 1] bound bond i's schedule in serials. With offsets 0,
                // 5, 9 the last dates are serials[4] for bond 0 and serials[8] for bond 1.
                const bool ok = bond_flows(book, i, flows);
                // The maturity is the schedule's last date.
                out.data()[i] = ok ? book.serials[book.offsets[i + 1] - 1] : 0;
                status.data()[i] = ok ? answered : ask_the_bond;
            }
        }) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// First of two passes over the flows: the counts tell the caller how many rows to allocate and
// where each bond's rows start, and entry_flow_columns then fills them.
PyObject* entry_flow_counts(PyObject*, PyObject* args) {
    PyObject *book_tuple, *out_object, *status_object, *progress;
    int threads;
    if (!PyArg_ParseTuple(args, "OOOiO:flow_counts", &book_tuple, &out_object, &status_object, &threads, &progress))
        return nullptr;
    BookColumns c;
    Column<std::int64_t> out;
    Column<std::uint8_t> status;
    if (!open_book(book_tuple, c) || !output(out_object, "out", int64_kinds, c.book.size, out) ||
        !output(status_object, "status", uint8_kinds, c.book.size, status))
        return nullptr;
    const Book& book = c.book;
    if (run_rows(book.size, threads, progress, [&](std::int64_t begin, std::int64_t end) {
            std::vector<Flow> flows;
            for (std::int64_t i = begin; i < end; ++i) {
                const bool ok = bond_flows(book, i, flows);
                // An unanswered bond counts 0, so it takes no rows in a running sum: counts 3, 0,
                // 2 give starts 0, 3, 3, 5.
                out.data()[i] = ok ? static_cast<std::int64_t>(flows.size()) : 0;
                status.data()[i] = ok ? answered : ask_the_bond;
            }
        }) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Fills the flat cash-flow columns at the rows given by `starts` (the start
// of each bond's rows; bonds whose count was 0 are skipped).
PyObject* entry_flow_columns(PyObject*, PyObject* args) {
    // Here status is an input, the column an earlier call filled, and this function does not write
    // to it.
    PyObject *book_tuple, *starts_object, *status_object, *dates_object, *amounts_object, *progress;
    int threads;
    if (!PyArg_ParseTuple(args, "OOOOOiO:flow_columns", &book_tuple, &starts_object, &status_object, &dates_object,
                          &amounts_object, &threads, &progress))
        return nullptr;
    BookColumns c;
    Column<std::int64_t> starts;
    Column<std::uint8_t> status;
    Column<std::int32_t> dates;
    Column<double> amounts;
    // Only dates and amounts, the columns written below, are opened with the extra true. No
    // lengths are given here, so they are compared in the next step.
    if (!open_book(book_tuple, c) || !starts.open(starts_object, "starts", int64_kinds) ||
        !status.open(status_object, "status", uint8_kinds) || !dates.open(dates_object, "dates", int32_kinds, true) ||
        !amounts.open(amounts_object, "amounts", float64_kinds, true))
        return nullptr;
    const Book& book = c.book;
    // starts has one entry more than there are bonds, and its last entry is the total row count.
    // Three bonds with counts 3, 0, 2 need four starts, ending in 5, and five rows in both dates
    // and amounts.
    if (starts.size() != book.size + 1 || status.size() != book.size || dates.size() != amounts.size() ||
        starts[book.size] != dates.size()) {
        PyErr_SetString(PyExc_ValueError, "flow_columns: the arrays differ in length");
        return nullptr;
    }
    if (run_rows(book.size, threads, progress, [&](std::int64_t begin, std::int64_t end) {
            std::vector<Flow> flows;
            for (std::int64_t i = begin; i < end; ++i) {
                // The status is tested first, which saves building flows for bonds that were not
                // answered. The flows are built again because nothing is kept from the counting
                // call.
                if (status[i] != answered || !bond_flows(book, i, flows)) continue;
                const std::int64_t at = starts[i];
                // Guards the writes below: if the room between two starts differs from the number
                // of flows found now, the bond is skipped and its rows keep whatever the caller
                // put there.
                if (starts[i + 1] - at != static_cast<std::int64_t>(flows.size())) continue;
                for (size_t k = 0; k < flows.size(); ++k) {
                    dates.data()[at + k] = flows[k].payment;
                    amounts.data()[at + k] = flows[k].amount;
                }
            }
        }) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Never reports not_tradable: accrued_amount answers 0 for a bond that is no longer tradable at
// settlement, so such a row comes out as answered.
PyObject* entry_accrued(PyObject*, PyObject* args) {
    PyObject *book_tuple, *settle_object, *out_object, *status_object, *progress;
    int threads;
    if (!PyArg_ParseTuple(args, "OOOOiO:accrued", &book_tuple, &settle_object, &out_object, &status_object, &threads,
                          &progress))
        return nullptr;
    BookColumns c;
    Column<std::int32_t> settle_column;
    Column<double> out;
    Column<std::uint8_t> status;
    Broadcast<std::int32_t> settle;
    // The settlement column is opened before it is broadcast, and the book before both, since the
    // broadcast needs the bond count.
    if (!open_book(book_tuple, c) || !settle_column.open(settle_object, "settlement", int32_kinds) ||
        !broadcast(settle_column, c.book.size, "settlement", settle) ||
        !output(out_object, "out", float64_kinds, c.book.size, out) ||
        !output(status_object, "status", uint8_kinds, c.book.size, status))
        return nullptr;
    const Book& book = c.book;
    if (run_rows(book.size, threads, progress, [&](std::int64_t begin, std::int64_t end) {
            std::vector<Flow> flows;
            for (std::int64_t i = begin; i < end; ++i) {
                double value = NAN;
                std::uint8_t s = ask_the_bond;
                if (!settlement_ok(settle[i]))
                    s = bad_settlement;
                else if (bond_flows(book, i, flows, settle[i]) && accrued_amount(flows, book, i, settle[i], value))
                    s = answered;
                // The value is per 100 of face: accrued interest of 12.5 on a face of 1000 becomes
                // 12.5 * 100 / 1000 = 1.25.
                out.data()[i] = s == answered ? value : NAN;
                status.data()[i] = s;
            }
        }) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Prices each bond from its yield by discounting the flows after settlement for the dirty price,
// then taking off the accrued amount for the clean one.
PyObject* entry_prices(PyObject*, PyObject* args) {
    PyObject *book_tuple, *settle_object, *yield_object, *dirty_object, *accrued_object, *clean_object,
        *status_object, *progress;
    int day_counter, compounding, frequency, threads;
    // The format letters and the addresses must stay in step: three inputs, three quote integers,
    // four output columns, the thread count, then progress. A mismatch is not caught by the
    // compiler and would write through the wrong pointer.
    if (!PyArg_ParseTuple(args, "OOOiiiOOOOiO:prices", &book_tuple, &settle_object, &yield_object, &day_counter,
                          &compounding, &frequency, &dirty_object, &accrued_object, &clean_object, &status_object,
                          &threads, &progress))
        return nullptr;
    BookColumns c;
    Column<std::int32_t> settle_column;
    Column<double> yield_column, dirty, accrued_out, clean;
    Column<std::uint8_t> status;
    Broadcast<std::int32_t> settle;
    Broadcast<double> yields;
    YieldQuote quote;
    // The quote is checked before the book is opened, so a bad quote fails without that work.
    if (!to_quote(day_counter, compounding, frequency, quote) || !open_book(book_tuple, c)) return nullptr;
    const std::int64_t n = c.book.size;
    if (!settle_column.open(settle_object, "settlement", int32_kinds) || !broadcast(settle_column, n, "settlement", settle) ||
        !yield_column.open(yield_object, "yields", float64_kinds) || !broadcast(yield_column, n, "yields", yields) ||
        !output(dirty_object, "dirty", float64_kinds, n, dirty) ||
        !output(accrued_object, "accrued", float64_kinds, n, accrued_out) ||
        !output(clean_object, "clean", float64_kinds, n, clean) || !output(status_object, "status", uint8_kinds, n, status))
        return nullptr;
    const Book& book = c.book;
    if (run_rows(n, threads, progress, [&](std::int64_t begin, std::int64_t end) {
            std::vector<Flow> flows;
            for (std::int64_t i = begin; i < end; ++i) {
                BondAnswer answer{NAN, NAN, NAN};
                std::uint8_t s = ask_the_bond;
                // The order decides the status. tradable reads the flows, so they must exist
                // first, and it has to be asked before prices, which also returns false for such a
                // bond and would turn status 3 into 1.
                if (!settlement_ok(settle[i]))
                    s = bad_settlement;
                else if (!bond_flows(book, i, flows, settle[i]))
                    s = ask_the_bond;
                else if (!tradable(flows, settle[i]))
                    s = not_tradable;
                else if (prices(flows, book, i, settle[i], yields[i], quote, answer))
                    s = answered;
                // prices sets the dirty price before the accrued amount can fail, so a failed row
                // may hold half an answer. Resetting all three keeps partial results out of the
                // columns.
                if (s != answered) answer = {NAN, NAN, NAN};
                dirty.data()[i] = answer.dirty;
                accrued_out.data()[i] = answer.accrued;
                clean.data()[i] = answer.clean;
                status.data()[i] = s;
            }
        }) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// The reverse of entry_prices: yield_from_clean adds the accrued amount to the clean price and
// searches for the yield by Newton steps starting at 5%.
PyObject* entry_yields(PyObject*, PyObject* args) {
    PyObject *book_tuple, *settle_object, *clean_object, *out_object, *status_object, *progress;
    int day_counter, compounding, frequency, max_iterations, threads;
    // The solver stops on a step a thousand times smaller than this, but not below 1e-15: an
    // accuracy of 1e-8 means a last step of at most 1e-11. max_iterations below 100 is raised to
    // 100.
    double accuracy;
    if (!PyArg_ParseTuple(args, "OOOiiidiOOiO:yields", &book_tuple, &settle_object, &clean_object, &day_counter,
                          &compounding, &frequency, &accuracy, &max_iterations, &out_object, &status_object,
                          &threads, &progress))
        return nullptr;
    BookColumns c;
    Column<std::int32_t> settle_column;
    Column<double> clean_column, out;
    Column<std::uint8_t> status;
    Broadcast<std::int32_t> settle;
    Broadcast<double> cleans;
    YieldQuote quote;
    if (!to_quote(day_counter, compounding, frequency, quote) || !open_book(book_tuple, c)) return nullptr;
    const std::int64_t n = c.book.size;
    if (!settle_column.open(settle_object, "settlement", int32_kinds) || !broadcast(settle_column, n, "settlement", settle) ||
        !clean_column.open(clean_object, "clean_prices", float64_kinds) ||
        !broadcast(clean_column, n, "clean_prices", cleans) || !output(out_object, "out", float64_kinds, n, out) ||
        !output(status_object, "status", uint8_kinds, n, status))
        return nullptr;
    const Book& book = c.book;
    if (run_rows(n, threads, progress, [&](std::int64_t begin, std::int64_t end) {
            std::vector<Flow> flows;
            for (std::int64_t i = begin; i < end; ++i) {
                double value = NAN;
                std::uint8_t s = ask_the_bond;
                // Same order of tests as in entry_prices. A price that isn't finite, or a search
                // that does not converge, leaves ask_the_bond in place, so the row falls back to
                // the bond itself.
                if (!settlement_ok(settle[i]))
                    s = bad_settlement;
                else if (!bond_flows(book, i, flows, settle[i]))
                    s = ask_the_bond;
                else if (!tradable(flows, settle[i]))
                    s = not_tradable;
                else if (yield_from_clean(flows, book, i, settle[i], cleans[i], quote, accuracy, max_iterations, value))
                    s = answered;
                out.data()[i] = s == answered ? value : NAN;
                status.data()[i] = s;
            }
        }) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Python finds the end of this table by its null entry, so new functions go above it. The risk
// functions have a table of their own in risk_entries.cpp.
PyMethodDef kernel_methods[] = {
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

// The exec slot runs after the module object has been created, and adds the risk functions to it.
// If it returns -1 the import fails with the exception that was set. The zero entry ends the list.
PyModuleDef_Slot kernel_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(add_risk_functions)},
    {0, nullptr},
};

// A size of 0 says the module keeps no state of its own, and slots require a size that is not
// negative. Python holds on to this object and the tables it points to, so they must be static.
PyModuleDef kernel_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvane.portfolio.instruments._bonds_kernel",
    .m_doc = PyDoc_STR("Native bulk answers for bonds_analytics; not a public interface."),
    .m_size = 0,
    .m_methods = kernel_methods,
    .m_slots = kernel_slots,
};

}  // namespace
}  // namespace corvane::bonds_kernel

// Returns the definition rather than a finished module; the import system then creates the module
// and runs the slots. The function stands outside the namespaces, and its name must be PyInit_
// followed by the last part of the module name.
PyMODINIT_FUNC PyInit__bonds_kernel() { return PyModuleDef_Init(&corvane::bonds_kernel::kernel_module); }

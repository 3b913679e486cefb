// The kernel's entries for the risk questions at a yield. Statuses as for
// the price questions: 0 answered, 1 the caller asks the bond, 2 a
// settlement date outside QuantLib's dates, 3 not tradable at settlement.
#include "risk_entries.h"

#include <cmath>
#include <vector>

#include "columns.h"
#include "parallel.h"
#include "yield_risk.h"

namespace corvane::bonds_kernel {
namespace {

enum Status : std::uint8_t { answered = 0, ask_the_bond = 1, bad_settlement = 2, not_tradable = 3 };

bool settlement_ok(Serial s) { return s >= qv::min_serial && s <= qv::max_serial; }

PyObject* entry_yield_risk(PyObject*, PyObject* args) {
    PyObject *book_tuple, *settle_object, *yield_object, *out_object, *status_object, *progress;
    int day_counter, compounding, frequency, measure, threads;
    if (!PyArg_ParseTuple(args, "OOOiiiiOOiO:yield_risk", &book_tuple, &settle_object, &yield_object, &day_counter,
                          &compounding, &frequency, &measure, &out_object, &status_object, &threads, &progress))
        return nullptr;
    if (day_counter < 0 || day_counter >= qv::day_counter_count || compounding < 0 ||
        compounding >= qv::compounding_count || measure < 0 ||
        measure > static_cast<int>(RiskMeasure::basis_point_value)) {
        PyErr_SetString(PyExc_ValueError, "yield_risk: quote or measure out of range");
        return nullptr;
    }
    const YieldQuote quote{day_counter, compounding, static_cast<double>(frequency)};
    const auto what = static_cast<RiskMeasure>(measure);
    BookColumns c;
    Column<std::int32_t> settle_column;
    Column<double> yield_column, out;
    Column<std::uint8_t> status;
    Broadcast<std::int32_t> settle;
    Broadcast<double> yields;
    if (!open_book(book_tuple, c)) return nullptr;
    const std::int64_t n = c.book.size;
    if (!settle_column.open(settle_object, "settlement", int32_kinds) ||
        !broadcast(settle_column, n, "settlement", settle) ||
        !yield_column.open(yield_object, "yields", float64_kinds) || !broadcast(yield_column, n, "yields", yields) ||
        !output(out_object, "out", float64_kinds, n, out) || !output(status_object, "status", uint8_kinds, n, status))
        return nullptr;
    const Book& book = c.book;
    if (run_rows(n, threads, progress, [&](std::int64_t begin, std::int64_t end) {
            std::vector<Flow> flows;
            for (std::int64_t i = begin; i < end; ++i) {
                double value = NAN;
                std::uint8_t s = ask_the_bond;
                if (!settlement_ok(settle[i]))
                    s = bad_settlement;
                else if (!bond_flows(book, i, flows, settle[i]))
                    s = ask_the_bond;
                else if (!tradable(flows, settle[i]))
                    s = not_tradable;
                else if (yield_risk(flows, book, i, settle[i], yields[i], quote, what, value))
                    s = answered;
                out.data()[i] = s == answered ? value : NAN;
                status.data()[i] = s;
            }
        }) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef risk_methods[] = {
    {"yield_risk", entry_yield_risk, METH_VARARGS,
     PyDoc_STR("yield_risk(book, settlement, yields, day_counter, compounding, frequency, measure, out, status,"
               " threads, progress)\n--\n\n"
               "Duration (measure 0 simple, 1 Macaulay, 2 modified), convexity (3) or basis-point value\n"
               "per 100 of face (4) of each bond at its yield.")},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_risk_functions(PyObject* module) { return PyModule_AddFunctions(module, risk_methods); }

}  // namespace corvane::bonds_kernel

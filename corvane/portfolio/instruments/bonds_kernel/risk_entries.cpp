// The kernel's entries for the risk questions at a yield. Statuses as for
// the price questions: 0 answered, 1 the caller asks the bond, 2 a
// settlement date outside QuantLib's dates, 3 not tradable at settlement.
#include "risk_entries.h"

#include <cmath>
#include <vector>

#include "columns.h"
#include "curve_pricing.h"
#include "parallel.h"
#include "yield_risk.h"

namespace corvane::bonds_kernel {
namespace {

// The same numbers as the enum in kernel_module.cpp. Each file keeps its copy in an unnamed
// namespace, so the compiler will not notice if only one is changed.
enum Status : std::uint8_t { answered = 0, ask_the_bond = 1, bad_settlement = 2, not_tradable = 3 };

// The range includes both its first and last date. A row outside it gets status 2 and its flows
// are never built.
bool settlement_ok(Serial s) { return s >= qv::min_serial && s <= qv::max_serial; }

// Answers five risk questions with one loop: `measure` picks the question once for the whole call,
// while settlement and yield may differ from bond to bond.
PyObject* entry_yield_risk(PyObject*, PyObject* args) {
    PyObject *book_tuple, *settle_object, *yield_object, *out_object, *status_object, *progress;
    int day_counter, compounding, frequency, measure, threads;
    if (!PyArg_ParseTuple(args, "OOOiiiiOOiO:yield_risk", &book_tuple, &settle_object, &yield_object, &day_counter,
                          &compounding, &frequency, &measure, &out_object, &status_object, &threads, &progress))
        return nullptr;
    // basis_point_value is taken as the highest measure, 4, so a measure added after it is refused
    // until this bound moves. The check must come before the cast to RiskMeasure below.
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
    // The book is opened on its own because its size, read on the next line, is the length the
    // other columns are matched to.
    if (!open_book(book_tuple, c)) return nullptr;
    const std::int64_t n = c.book.size;
    if (!settle_column.open(settle_object, "settlement", int32_kinds) ||
        !broadcast(settle_column, n, "settlement", settle) ||
        !yield_column.open(yield_object, "yields", float64_kinds) || !broadcast(yield_column, n, "yields", yields) ||
        !output(out_object, "out", float64_kinds, n, out) || !output(status_object, "status", uint8_kinds, n, status))
        return nullptr;
    const Book& book = c.book;
    // Workers run this without the interpreter lock and share quote, what and the columns by
    // reference. That holds because run_rows joins its threads before it returns, while these
    // locals are still alive.
    if (run_rows(n, threads, progress, [&](std::int64_t begin, std::int64_t end) {
            std::vector<Flow> flows;
            for (std::int64_t i = begin; i < end; ++i) {
                double value = NAN;
                std::uint8_t s = ask_the_bond;
                // The tests go from cheap to costly and each relies on the one before: a valid
                // date, then flows, then a bond still tradable. Only then is the measure computed,
                // and a false from it leaves ask_the_bond.
                if (!settlement_ok(settle[i]))
                    s = bad_settlement;
                else if (!bond_flows(book, i, flows, settle[i]))
                    s = ask_the_bond;
                else if (!tradable(flows, settle[i]))
                    s = not_tradable;
                else if (yield_risk(flows, book, i, settle[i], yields[i], quote, what, value))
                    s = answered;
                // A row without an answer holds NaN, so a caller that overlooks the status doesn't
                // take a leftover number for a result.
                out.data()[i] = s == answered ? value : NAN;
                status.data()[i] = s;
            }
        }) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Reads a curve tuple (discounts, day_counter, node serials, node values,
// compounding, frequency) into `curve`; false with ValueError when the
// kernel cannot reproduce the curve (the caller then asks each bond).
bool open_curve(PyObject* tuple, CurveNodes& curve) {
    // These are read from the tuple nested in the call's arguments. The two objects are borrowed
    // from it, so it must outlive this function, as it does while the caller's args are held.
    int discounts, day_counter, compounding, frequency;
    PyObject *dates_object, *values_object;
    if (!PyArg_ParseTuple(tuple, "iiOOii:curve", &discounts, &day_counter, &dates_object, &values_object,
                          &compounding, &frequency))
        return false;
    Column<std::int32_t> dates;
    Column<double> values;
    if (!dates.open(dates_object, "curve dates", int32_kinds) || !values.open(values_object, "curve values", float64_kinds))
        return false;
    // The lengths are compared before build_curve runs, because it receives two bare pointers and
    // a single count for both. Serials and values pair up by position.
    if (compounding < 0 || compounding >= qv::compounding_count || dates.size() != values.size() ||
        !build_curve(discounts != 0, day_counter, dates.data(), values.data(), dates.size(),
                     YieldQuote{day_counter, compounding, static_cast<double>(frequency)}, curve)) {
        // This fails the whole call before a row is touched, so no statuses are written; a curve
        // is shared by all bonds and cannot fail for just one.
        PyErr_SetString(PyExc_ValueError, "curve: the kernel cannot read this curve");
        return false;
    }
    return true;
}

// Statuses and answers of one question on a curve, row by row.
template <class Answer>
PyObject* run_on_curve(const Book& book, const Broadcast<std::int32_t>& settle, Column<double>& out,
                       Column<std::uint8_t>& status, int threads, PyObject* progress, const Answer& answer) {
    // `answer` is called from several threads at once, so it must not change anything shared or
    // use the Python API. It sees only bonds that have flows and are tradable, and returns false
    // to hand a bond back to the caller.
    if (run_rows(book.size, threads, progress, [&](std::int64_t begin, std::int64_t end) {
            std::vector<Flow> flows;
            for (std::int64_t i = begin; i < end; ++i) {
                double value = NAN;
                std::uint8_t s = ask_the_bond;
                // A bad date, missing flows and an untradable bond are settled here, so the
                // callers' lambdas need not repeat these tests or know the status numbers.
                if (!settlement_ok(settle[i]))
                    s = bad_settlement;
                else if (!bond_flows(book, i, flows, settle[i]))
                    s = ask_the_bond;
                else if (!tradable(flows, settle[i]))
                    s = not_tradable;
                else if (answer(flows, i, value))
                    s = answered;
                out.data()[i] = s == answered ? value : NAN;
                status.data()[i] = s;
            }
        }) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Supplies run_on_curve with a lambda that prices one bond on the curve, with a spread on top
// where one applies.
PyObject* entry_curve_prices(PyObject*, PyObject* args) {
    PyObject *book_tuple, *curve_tuple, *settle_object, *spread_object, *out_object, *status_object, *progress;
    int spreaded, dirty, compounding, frequency, threads;
    // "p" takes any Python object and stores its truth as 0 or 1 in spreaded, whereas dirty is a
    // plain integer. The addresses follow the letters, so dirty comes after compounding and
    // frequency although it is declared before them.
    if (!PyArg_ParseTuple(args, "OOOOpiiiOOiO:curve_prices", &book_tuple, &curve_tuple, &settle_object,
                          &spread_object, &spreaded, &compounding, &frequency, &dirty, &out_object, &status_object,
                          &threads, &progress))
        return nullptr;
    if (compounding < 0 || compounding >= qv::compounding_count) {
        PyErr_SetString(PyExc_ValueError, "curve_prices: compounding out of range");
        return nullptr;
    }
    // This quote describes the spread, not the curve: its day counter is fixed here, and the curve
    // brings its own day counter, compounding and frequency in its tuple.
    const YieldQuote quote{qv::Actual365Fixed, compounding, static_cast<double>(frequency)};
    BookColumns c;
    CurveNodes curve;
    Column<std::int32_t> settle_column;
    Column<double> spread_column, out;
    Column<std::uint8_t> status;
    Broadcast<std::int32_t> settle;
    Broadcast<double> spreads;
    // The curve is read once, before any worker starts, and is then shared by all rows.
    if (!open_book(book_tuple, c) || !open_curve(curve_tuple, curve)) return nullptr;
    const std::int64_t n = c.book.size;
    if (!settle_column.open(settle_object, "settlement", int32_kinds) ||
        !broadcast(settle_column, n, "settlement", settle) ||
        !spread_column.open(spread_object, "z_spreads", float64_kinds) ||
        !broadcast(spread_column, n, "z_spreads", spreads) || !output(out_object, "out", float64_kinds, n, out) ||
        !output(status_object, "status", uint8_kinds, n, status))
        return nullptr;
    const Book& book = c.book;
    return run_on_curve(book, settle, out, status, threads, progress,
                        [&](const std::vector<Flow>& flows, std::int64_t i, double& value) {
                            BondAnswer a;
                            // Without a spread the curve discounts as it stands.
                            const double spread = spreads[i];
                            // A spread of 0 turns the spread off for that row alone: with spreaded
                            // set and spreads 0 and 0.01, the first bond is priced on the plain
                            // curve and the second with the spread. A NaN spread is unequal to 0.0
                            // and so counts as a spread.
                            if (!curve_prices(flows, book, i, settle[i], curve, spreaded && spread != 0.0, spread,
                                              quote, a))
                                return false;
                            // One call yields both prices, and they are read only after it
                            // succeeded.
                            value = dirty ? a.dirty : a.clean;
                            return true;
                        });
}

// The reverse of entry_curve_prices: the clean price is given and the spread over the curve is
// sought, one search per bond.
PyObject* entry_z_spreads(PyObject*, PyObject* args) {
    PyObject *book_tuple, *curve_tuple, *settle_object, *clean_object, *out_object, *status_object, *progress;
    int compounding, frequency, max_iterations, threads;
    double accuracy;
    if (!PyArg_ParseTuple(args, "OOOOiidiOOiO:z_spreads", &book_tuple, &curve_tuple, &settle_object, &clean_object,
                          &compounding, &frequency, &accuracy, &max_iterations, &out_object, &status_object,
                          &threads, &progress))
        return nullptr;
    // Written as !(accuracy > 0.0) so that NaN is refused along with zero and negative values;
    // accuracy <= 0.0 would let NaN through.
    if (compounding < 0 || compounding >= qv::compounding_count || !(accuracy > 0.0) || max_iterations < 1) {
        PyErr_SetString(PyExc_ValueError, "z_spreads: quote or solver option out of range");
        return nullptr;
    }
    const YieldQuote quote{qv::Actual365Fixed, compounding, static_cast<double>(frequency)};
    BookColumns c;
    CurveNodes curve;
    Column<std::int32_t> settle_column;
    Column<double> clean_column, out;
    Column<std::uint8_t> status;
    Broadcast<std::int32_t> settle;
    Broadcast<double> cleans;
    if (!open_book(book_tuple, c) || !open_curve(curve_tuple, curve)) return nullptr;
    const std::int64_t n = c.book.size;
    if (!settle_column.open(settle_object, "settlement", int32_kinds) ||
        !broadcast(settle_column, n, "settlement", settle) ||
        !clean_column.open(clean_object, "clean_prices", float64_kinds) ||
        !broadcast(clean_column, n, "clean_prices", cleans) || !output(out_object, "out", float64_kinds, n, out) ||
        !output(status_object, "status", uint8_kinds, n, status))
        return nullptr;
    const Book& book = c.book;
    // A search that fails makes the lambda return false, so that row gets NaN and ask_the_bond
    // while the other rows go on.
    return run_on_curve(book, settle, out, status, threads, progress,
                        [&](const std::vector<Flow>& flows, std::int64_t i, double& value) {
                            return z_spread(flows, book, i, settle[i], curve, cleans[i], quote, accuracy,
                                            max_iterations, value);
                        });
}

// The function objects keep pointers into this table, so it has to live as long as the module. The
// null entry marks its end.
PyMethodDef risk_methods[] = {
    {"yield_risk", entry_yield_risk, METH_VARARGS,
     PyDoc_STR("yield_risk(book, settlement, yields, day_counter, compounding, frequency, measure, out, status,"
               " threads, progress)\n--\n\n"
               "Duration (measure 0 simple, 1 Macaulay, 2 modified), convexity (3) or basis-point value\n"
               "per 100 of face (4) of each bond at its yield.")},
    {"curve_prices", entry_curve_prices, METH_VARARGS,
     PyDoc_STR("curve_prices(book, curve, settlement, z_spreads, spreaded, compounding, frequency, dirty, out,"
               " status, threads, progress)\n--\n\n"
               "Clean (dirty 0) or dirty (1) price per 100 of face of each bond on the curve tuple\n"
               "(discounts, day_counter, node serials, node values, compounding, frequency).")},
    {"z_spreads", entry_z_spreads, METH_VARARGS,
     PyDoc_STR("z_spreads(book, curve, settlement, clean_prices, compounding, frequency, accuracy,"
               " max_iterations, out, status, threads, progress)\n--\n\n"
               "Z-spread of each bond over the curve tuple from its clean price.")},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The one function here visible to other files: the exec slot in kernel_module.cpp calls it on the
// new module. It passes on the 0 or -1 of PyModule_AddFunctions, which is just what such a slot
// must return.
int add_risk_functions(PyObject* module) { return PyModule_AddFunctions(module, risk_methods); }

}  // namespace corvane::bonds_kernel

// The kernel's entries for the risk questions at a yield and the questions
// on a curve; statuses as for the price questions (row_answers.h).
#include "risk_entries.h"

#include <cmath>
#include <vector>

#include "curve_pricing.h"
#include "row_answers.h"
#include "yield_risk.h"

namespace corvane::bonds_kernel {
namespace {

PyObject* entry_yield_risk(PyObject*, PyObject* args) {
    PyObject *book_tuple, *settle_object, *yield_object, *out_object, *status_object, *progress;
    int day_counter, compounding, frequency, measure, threads;
    if (!PyArg_ParseTuple(args, "OOOiiiiOOiO:yield_risk", &book_tuple, &settle_object, &yield_object, &day_counter,
                          &compounding, &frequency, &measure, &out_object, &status_object, &threads, &progress))
        return nullptr;
    if (!day_counter_ok(day_counter) || !compounding_ok(compounding) || measure < 0 ||
        measure > static_cast<int>(RiskMeasure::basis_point_value)) {
        PyErr_SetString(PyExc_ValueError, "yield_risk: quote or measure out of range");
        return nullptr;
    }
    const YieldQuote quote{day_counter, compounding, static_cast<double>(frequency)};
    const auto what = static_cast<RiskMeasure>(measure);
    SettledInputs in;
    OneAnswer answers;
    if (!in.c.open(book_tuple) || !in.open(settle_object, yield_object, "yields") ||
        !answers.open(out_object, status_object, in.size()))
        return nullptr;
    const Book& book = in.c.book;
    return settle_into(book, in.settle.at, answers.out, answers.status, threads, progress,
                       [&](const std::vector<Flow>& flows, std::int64_t i, double& value) {
                           return yield_risk(flows, book, i, in.settle[i], in.given[i], quote, what, value);
                       });
}

// How a curve tuple was read: into the kernel's nodes, as a curve the kernel
// does not reproduce (every bond is then left to itself, no exception set),
// or not at all (an exception set: a fault of the caller's arrays).
enum class CurveReading { read, not_mine, failed };

// Reads a curve tuple (discounts, day_counter, node serials, node values,
// compounding, frequency) into `curve`.
CurveReading open_curve(PyObject* tuple, CurveNodes& curve) {
    int discounts, day_counter, compounding, frequency;
    PyObject *dates_object, *values_object;
    if (!PyArg_ParseTuple(tuple, "iiOOii:curve", &discounts, &day_counter, &dates_object, &values_object, &compounding,
                          &frequency))
        return CurveReading::failed;
    Column<std::int32_t> dates;
    Column<double> values;
    if (!dates.open(dates_object, "curve dates", int32_kinds) ||
        !values.open(values_object, "curve values", float64_kinds))
        return CurveReading::failed;
    if (!compounding_ok(compounding) || dates.size() != values.size() ||
        !build_curve(discounts != 0, day_counter, dates.data(), values.data(), dates.size(),
                     YieldQuote{day_counter, compounding, static_cast<double>(frequency)}, curve))
        return CurveReading::not_mine;
    return CurveReading::read;
}

// The arrays of a question on a curve: the book, the curve, the settlement
// dates, one number per bond and the out and status columns.
struct CurveCall {
    SettledInputs in;
    CurveNodes curve;
    OneAnswer answers;
    CurveReading reading = CurveReading::failed;

    // False with an exception set; `given_name` names the per-bond number.
    // Every array is read, the curve's or not.
    bool open(PyObject* book_tuple, PyObject* curve_tuple, PyObject* settle_object, PyObject* given_object,
              const char* given_name, PyObject* out_object, PyObject* status_object) {
        if (!in.c.open(book_tuple) || (reading = open_curve(curve_tuple, curve)) == CurveReading::failed) return false;
        return in.open(settle_object, given_object, given_name) && answers.open(out_object, status_object, in.size());
    }

    // settle_into over the book, `answer` (flows, i, value) -> bool: None.
    // False, with nothing written, for a curve the kernel does not reproduce.
    template <class Answer>
    PyObject* run(int threads, PyObject* progress, const Answer& answer) {
        if (reading == CurveReading::not_mine) Py_RETURN_FALSE;
        return settle_into(in.c.book, in.settle.at, answers.out, answers.status, threads, progress, answer);
    }
};

PyObject* entry_curve_prices(PyObject*, PyObject* args) {
    PyObject *book_tuple, *curve_tuple, *settle_object, *spread_object, *out_object, *status_object, *progress;
    int spreaded, dirty, compounding, frequency, threads;
    if (!PyArg_ParseTuple(args, "OOOOpiiiOOiO:curve_prices", &book_tuple, &curve_tuple, &settle_object, &spread_object,
                          &spreaded, &compounding, &frequency, &dirty, &out_object, &status_object, &threads,
                          &progress))
        return nullptr;
    if (!compounding_ok(compounding)) {
        PyErr_SetString(PyExc_ValueError, "curve_prices: compounding out of range");
        return nullptr;
    }
    const YieldQuote quote{qv::Actual365Fixed, compounding, static_cast<double>(frequency)};
    CurveCall call;
    if (!call.open(book_tuple, curve_tuple, settle_object, spread_object, "z_spreads", out_object, status_object))
        return nullptr;
    const Book& book = call.in.c.book;
    return call.run(threads, progress, [&](const std::vector<Flow>& flows, std::int64_t i, double& value) {
        BondAnswer a;
        // Without a spread the curve discounts as it stands.
        const double spread = call.in.given[i];
        if (!curve_prices(flows, book, i, call.in.settle[i], call.curve, spreaded && spread != 0.0, spread, quote, a))
            return false;
        value = dirty ? a.dirty : a.clean;
        return true;
    });
}

PyObject* entry_z_spreads(PyObject*, PyObject* args) {
    PyObject *book_tuple, *curve_tuple, *settle_object, *clean_object, *out_object, *status_object, *progress;
    int compounding, frequency, max_iterations, threads;
    double accuracy;
    if (!PyArg_ParseTuple(args, "OOOOiidiOOiO:z_spreads", &book_tuple, &curve_tuple, &settle_object, &clean_object,
                          &compounding, &frequency, &accuracy, &max_iterations, &out_object, &status_object, &threads,
                          &progress))
        return nullptr;
    if (!compounding_ok(compounding) || !(accuracy > 0.0) || max_iterations < 1) {
        PyErr_SetString(PyExc_ValueError, "z_spreads: quote or solver option out of range");
        return nullptr;
    }
    const YieldQuote quote{qv::Actual365Fixed, compounding, static_cast<double>(frequency)};
    CurveCall call;
    if (!call.open(book_tuple, curve_tuple, settle_object, clean_object, "clean_prices", out_object, status_object))
        return nullptr;
    const Book& book = call.in.c.book;
    return call.run(threads, progress, [&](const std::vector<Flow>& flows, std::int64_t i, double& value) {
        return z_spread(flows, book, i, call.in.settle[i], call.curve, call.in.given[i], quote, accuracy,
                        max_iterations, value);
    });
}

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

int add_risk_functions(PyObject* module) { return PyModule_AddFunctions(module, risk_methods); }

}  // namespace corvane::bonds_kernel

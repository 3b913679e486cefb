// The risk questions a FixedRateBond answers (duration, convexity and the
// value of a basis point at a yield) and its prices on a yield curve, with a
// z-spread over the curve, and the z-spread that gives a price. QuantLib's
// BondFunctions answer them, always for the settlement date given; a curve
// has a reference date of its own, so nothing reads QuantLib's global
// evaluation date.
#include "instruments/bond_questions.hpp"
#include "instruments/bond_risk.hpp"
#include "termstructures/curve_object.hpp"
#include "common/question_arguments.hpp"

#include <ql/cashflows/duration.hpp>
#include <ql/pricingengines/bond/bondfunctions.hpp>

using corvane::Ref;

namespace cs = corvane::siblings;

namespace {

PyTypeObject* curve_type = nullptr;  // corvane.termstructures.curves.YieldCurve, imported on first use

// ---- at a yield ----------------------------------------------------------------------

// A question at a yield: the yield, quoted as the price questions quote it,
// the settlement date and the bond asked.
struct YieldQuestion {
    double rate = 0.0;
    QuantLib::Date settlement;
    cs::YieldQuote quote;
    // Borrowed from the FixedRateBond's record, so it stays good while the caller holds self.
    // read_yield_question sets it last.
    const QuantLib::FixedRateBond* bond = nullptr;

    // An explicit day counter wins; otherwise the bond's own accrual day counter is used. That
    // fallback dereferences bond, so call this only after read_yield_question has returned true.
    const QuantLib::DayCounter& day_counter() const {
        return quote.day_counter ? *quote.day_counter : bond->dayCounter();
    }
};

// `options` are day_counter, compounding and frequency.
bool read_yield_question(PyObject* self, PyObject* rate, PyObject* settlement, PyObject* const* options,
                         YieldQuestion& question) {
    // The checks run left to right and stop at the first failure, so one exception is set and it
    // names the first bad argument. The bond is looked up, and on first use built, only once the
    // arguments have passed.
    if (!cs::to_finite_float(rate, question.rate, "yield_rate") ||
        !cs::settlement_date_argument(settlement, question.settlement) ||
        !cs::yield_quote_arguments(options, question.quote))
        return false;
    question.bond = cs::quantlib_bond_of(self);
    // Settlement on the issue date itself is accepted; one day earlier is a ValueError. A true
    // result means every field the QuantLib call needs is set, with quote.day_counter left null if
    // none was given.
    return question.bond && cs::settles_after_issue(*question.bond, question.settlement);
}

// The order here fixes the slots of arg in frb_duration. The three quoting options must stay
// together at the end, because they are passed on as arg + 3.
cs::ArgumentNames<6> duration_arguments = {
    {"yield_rate", "settlement_date", "kind", "day_counter", "compounding", "frequency"}};

PyObject* frb_duration(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    PyObject* arg[6];
    // The first two arguments are required and the rest are keyword-only, as the text signature
    // says. An option that was not given leaves a null slot, which the code below tests for before
    // reading it.
    if (!cs::bind("duration", args, nargsf, kwnames, duration_arguments, 2, 2, arg)) return nullptr;
    PyObject *rate = arg[0], *settlement = arg[1], *kind_arg = arg[2], *const *options = arg + 3;
    // An omitted kind stays Modified. A given one must lie between Simple (0) and Modified (2), so
    // kind=3 is refused here and the later cast to Duration::Type only sees real enumerators.
    // Passing None is not the same as omitting kind: it goes through the integer check.
    long kind = QuantLib::Duration::Modified;
    if (kind_arg && !cs::int_in_range(kind_arg, QuantLib::Duration::Simple, QuantLib::Duration::Modified, "kind", kind))
        return nullptr;
    YieldQuestion q;
    if (!read_yield_question(self, rate, settlement, options, q)) return nullptr;
    return cs::call_quantlib([&]() -> PyObject* {
        return PyFloat_FromDouble(
            QuantLib::BondFunctions::duration(*q.bond, q.rate, q.day_counter(), q.quote.compounding, q.quote.frequency,
                                              static_cast<QuantLib::Duration::Type>(kind), q.settlement));
    });
}

// Picks the question frb_measure answers at compile time; the two share their arguments and their
// reading, and differ only in the QuantLib call and its scaling.
enum class Measure { convexity, basis_point_value };

// There is no kind here, so the quoting options begin at slot 2 and are passed on as arg + 2, not
// arg + 3 as in frb_duration.
cs::ArgumentNames<5> measure_arguments = {{"yield_rate", "settlement_date", "day_counter", "compounding", "frequency"}};

template <Measure measure>
PyObject* frb_measure(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    constexpr const char* function = measure == Measure::convexity ? "convexity" : "basis_point_value";
    PyObject* arg[5];
    if (!cs::bind(function, args, nargsf, kwnames, measure_arguments, 2, 2, arg)) return nullptr;
    YieldQuestion q;
    if (!read_yield_question(self, arg[0], arg[1], arg + 2, q)) return nullptr;
    return cs::call_quantlib([&]() -> PyObject* {
        if (measure == Measure::convexity)
            return PyFloat_FromDouble(QuantLib::BondFunctions::convexity(
                *q.bond, q.rate, q.day_counter(), q.quote.compounding, q.quote.frequency, q.settlement));
        // QuantLib values a bond with no notional left at nothing, where
        // its sibling questions refuse it: refused as they refuse it.
        QL_REQUIRE(QuantLib::BondFunctions::isTradable(*q.bond, q.settlement),
                   "non tradable at " << q.settlement << " (maturity being " << q.bond->maturityDate() << ")");
        // QuantLib's value is for the bond's notional; the question is per 100 of it.
        const double value = QuantLib::BondFunctions::basisPointValue(
            *q.bond, q.rate, q.day_counter(), q.quote.compounding, q.quote.frequency, q.settlement);
        // For a notional of 1,000,000 and a QuantLib value of -450, the result is -450 * 100 /
        // 1,000,000 = -0.045. The isTradable check above has already ruled out a zero notional, so
        // the division is defined.
        return PyFloat_FromDouble(value * 100.0 / q.bond->notional(q.settlement));
    });
}

// ---- on a curve ----------------------------------------------------------------------

// A question on a curve: the curve, the settlement date, how a z-spread is
// quoted and the bond asked.
struct CurveQuestion {
    // Points at the shared_ptr inside the Python curve object, which the caller's argument keeps
    // alive. The shared_ptr itself is needed, not just the curve, because QuantLib's z-spread
    // functions take it in that form.
    const QuantLib::ext::shared_ptr<QuantLib::YieldTermStructure>* curve = nullptr;
    QuantLib::Date settlement;
    cs::YieldQuote quote;
    const QuantLib::FixedRateBond* bond = nullptr;

    const QuantLib::DayCounter& day_counter() const {
        return quote.day_counter ? *quote.day_counter : bond->dayCounter();
    }
};

bool to_curve(PyObject* value, CurveQuestion& question) {
    // The type is looked up once and kept for later calls. A failed import leaves curve_type null
    // with the exception set, so the next question tries again.
    if (!curve_type && !(curve_type = cs::import_type(cs::curves_module_name, cs::yield_curve_type_name))) return false;
    if (!PyObject_TypeCheck(value, curve_type)) {
        PyErr_Format(PyExc_TypeError, "curve must be a ZeroCurve or DiscountCurve, not %.100s",
                     Py_TYPE(value)->tp_name);
        return false;
    }
    // Reached only after the type check, so curve_of is never given an object of another type.
    // Instances of subclasses of YieldCurve pass as well.
    question.curve = &cs::curve_of(value);
    return true;
}

// The curve must discount every payment after settlement to the settlement
// date: it starts on or before that date and reaches the last payment.
bool check_curve_reach(const CurveQuestion& q) {
    const QuantLib::YieldTermStructure& curve = **q.curve;
    const QuantLib::Date reference = curve.referenceDate(), last_date = curve.maxDate();
    // Settlement on the reference date itself passes; only an earlier date is refused.
    if (q.settlement < reference) {
        PyErr_Format(PyExc_ValueError, "settlement_date (%s) is before the curve's reference date (%s)",
                     cs::iso_text(q.settlement).c_str(), cs::iso_text(reference).c_str());
        return false;
    }
    const QuantLib::Leg& flows = q.bond->cashflows();
    // An empty leg gives the null date, which sorts before every real date, so the test below then
    // passes.
    const QuantLib::Date last_payment = flows.empty() ? QuantLib::Date() : flows.back()->date();
    // The curve's end matters only while a payment is still to come. A curve ending on the day of
    // the last payment is long enough and one ending a day earlier is refused, but if the last
    // payment is on or before settlement, any end date will do.
    if (last_payment > q.settlement && last_payment > last_date) {
        PyErr_Format(PyExc_ValueError, "the curve ends on %s, before the bond's last payment on %s",
                     cs::iso_text(last_date).c_str(), cs::iso_text(last_payment).c_str());
        return false;
    }
    return true;
}

// `options` are day_counter, compounding and frequency.
bool read_curve_question(PyObject* self, PyObject* curve, PyObject* settlement, PyObject* const* options,
                         CurveQuestion& question) {
    // The curve is checked first, so a wrong curve is reported ahead of a bad date or option. The
    // reach check has to wait until the end, since it needs the curve, the settlement date and the
    // bond together.
    if (!to_curve(curve, question) || !cs::settlement_date_argument(settlement, question.settlement) ||
        !cs::yield_quote_arguments(options, question.quote))
        return false;
    question.bond = cs::quantlib_bond_of(self);
    if (!question.bond || !cs::settles_after_issue(*question.bond, question.settlement)) return false;
    // Two results are combined here. call_quantlib reports whether the QuantLib calls ran without
    // throwing, while reached says whether the curve covers the payments. A curve that is too
    // short throws nothing, so without reached it would be taken as good.
    bool reached = false;
    return cs::call_quantlib([&] { reached = check_curve_reach(question); }) && reached;
}

enum class PriceKind { clean, dirty };

// Slot 2 holds z_spread, so the quoting options start at slot 3.
cs::ArgumentNames<6> curve_price_arguments = {
    {"curve", "settlement_date", "z_spread", "day_counter", "compounding", "frequency"}};

template <PriceKind kind>
PyObject* frb_price_on_curve(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    constexpr const char* function = kind == PriceKind::clean ? "clean_price_on_curve" : "dirty_price_on_curve";
    PyObject* arg[6];
    if (!cs::bind(function, args, nargsf, kwnames, curve_price_arguments, 2, 2, arg)) return nullptr;
    PyObject *curve = arg[0], *settlement = arg[1], *spread_arg = arg[2], *const *options = arg + 3;
    // An omitted z_spread and an explicit 0.0 take the same path below, where the curve is used
    // without a spread and the quoting options have no effect. A negative spread is accepted.
    double spread = 0.0;
    if (spread_arg && !cs::to_finite_float(spread_arg, spread, "z_spread")) return nullptr;
    CurveQuestion q;
    if (!read_curve_question(self, curve, settlement, options, q)) return nullptr;
    return cs::call_quantlib([&]() -> PyObject* {
        // Without a spread the curve discounts as it stands.
        double price = spread == 0.0
                           ? QuantLib::BondFunctions::cleanPrice(*q.bond, **q.curve, q.settlement)
                           : QuantLib::BondFunctions::cleanPrice(*q.bond, *q.curve, spread, q.day_counter(),
                                                                 q.quote.compounding, q.quote.frequency, q.settlement);
        // Both parts are per 100 of notional, so they add directly: a clean price of 98.50 with
        // 1.25 accrued gives 99.75 dirty.
        if (kind == PriceKind::dirty) price += q.bond->accruedAmount(q.settlement);
        return PyFloat_FromDouble(price);
    });
}

// Three arguments are required here, against two for the other questions. The quoting options fill
// slots 3 to 5, which leaves accuracy in slot 6 and max_iterations in slot 7.
cs::ArgumentNames<8> z_spread_arguments = {{"clean_price", "curve", "settlement_date", "day_counter", "compounding",
                                            "frequency", "accuracy", "max_iterations"}};

PyObject* frb_z_spread(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    PyObject* arg[8];
    if (!cs::bind("z_spread", args, nargsf, kwnames, z_spread_arguments, 3, 3, arg)) return nullptr;
    PyObject *price_arg = arg[0], *curve = arg[1], *settlement = arg[2], *const *options = arg + 3;
    PyObject *accuracy_arg = arg[6], *iterations_arg = arg[7];
    double price = 0.0, accuracy = 1.0e-10;
    long iterations = 100;
    // Omitted solver options keep their defaults of 1.0e-10 and 100. Limiting max_iterations to 1
    // through 1,000,000 keeps the later cast to the unsigned QuantLib::Size from wrapping a
    // negative number.
    if (!cs::to_finite_float(price_arg, price, "clean_price") ||
        (accuracy_arg && !cs::to_finite_float(accuracy_arg, accuracy, "accuracy")) ||
        (iterations_arg && !cs::int_in_range(iterations_arg, 1, 1000000, "max_iterations", iterations)))
        return nullptr;
    // Refuses zero and negative values; NaN and infinity were already turned away by
    // to_finite_float. The default is positive, so this branch runs only when accuracy_arg was
    // given, and %R never receives a null pointer.
    if (!(accuracy > 0.0)) {
        PyErr_Format(PyExc_ValueError, "accuracy must be positive, not %R", accuracy_arg);
        return nullptr;
    }
    CurveQuestion q;
    if (!read_curve_question(self, curve, settlement, options, q)) return nullptr;
    // The solver throws if it finds no spread within the allowed steps. Running it inside
    // call_quantlib turns that into a Python exception instead of letting it cross into the
    // interpreter.
    return cs::call_quantlib([&]() -> PyObject* {
        return PyFloat_FromDouble(QuantLib::BondFunctions::zSpread(*q.bond, price, *q.curve, q.day_counter(),
                                                                   q.quote.compounding, q.quote.frequency, q.settlement,
                                                                   accuracy, static_cast<QuantLib::Size>(iterations)));
    });
}

// ---- the method table ------------------------------------------------------------------

// Text signatures give the enumeration defaults by value: Modified is 2,
// Compounded is 1, Annual is 1.
#define YIELD_OPTIONS "day_counter=None, compounding=1, frequency=1"
// The descriptors made in add_risk_questions keep pointers to these entries, so the table must be
// static. The defaults in the signatures are only text: change them together with YieldQuote's
// initial values and the defaults set in the functions. The null entry at the end stops the loop
// that adds the methods.
PyMethodDef risk_methods[] = {
    {"duration", cs::fastcall(frb_duration), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("duration($self, /, yield_rate, settlement_date, *, kind=2, " YIELD_OPTIONS ")\n--\n\n"
               "The bond's duration at the given yield for settlement on settlement_date, in\n"
               "years: kind is a corvane.cashflows.duration.Duration (Simple 0, Macaulay 1,\n"
               "Modified 2) or its int. The yield is quoted as for clean_price. With Simple compounding QuantLib "
               "discounts each payment simply\n"
               "over its whole time here but compounds period by period in the price, so\n"
               "the duration is then not the derivative of clean_price.")},
    {"convexity", cs::fastcall(frb_measure<Measure::convexity>), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("convexity($self, /, yield_rate, settlement_date, *, " YIELD_OPTIONS ")\n--\n\n"
               "The bond's convexity at the given yield: the second derivative of its dirty\n"
               "price by the yield, divided by that price (for Simple compounding, see\n"
               "duration).")},
    {"basis_point_value", cs::fastcall(frb_measure<Measure::basis_point_value>), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("basis_point_value($self, /, yield_rate, settlement_date, *, " YIELD_OPTIONS ")\n--\n\n"
               "The change of the dirty price per 100 of face amount when the yield rises by\n"
               "one basis point, with QuantLib's sign (negative when the price falls), as\n"
               "QuantLib works it out from the duration and the convexity.")},
    {"clean_price_on_curve", cs::fastcall(frb_price_on_curve<PriceKind::clean>), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("clean_price_on_curve($self, /, curve, settlement_date, *, z_spread=0.0, " YIELD_OPTIONS ")\n--\n\n"
               "The clean price per 100 of face amount of the payments after settlement_date,\n"
               "discounted to settlement_date on curve (a ZeroCurve or DiscountCurve), which\n"
               "must start on or before settlement_date and reach the last payment. A\n"
               "z_spread is added to the curve's zero rates in the given compounding and\n"
               "frequency, over the curve's own times (QuantLib takes day_counter but does\n"
               "not use it); with no spread the curve discounts as it stands.")},
    {"dirty_price_on_curve", cs::fastcall(frb_price_on_curve<PriceKind::dirty>), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("dirty_price_on_curve($self, /, curve, settlement_date, *, z_spread=0.0, " YIELD_OPTIONS ")\n--\n\n"
               "clean_price_on_curve plus the amount accrued at settlement_date.")},
    {"z_spread", cs::fastcall(frb_z_spread), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("z_spread($self, /, clean_price, curve, settlement_date, *, " YIELD_OPTIONS
               ", accuracy=1e-10,\n    max_iterations=100)\n--\n\n"
               "The spread over the curve's zero rates, quoted as for clean_price_on_curve,\n"
               "at which the clean price on the curve is clean_price; QuantLib's solver finds\n"
               "it to within accuracy in at most max_iterations steps.")},
    {nullptr, nullptr, 0, nullptr},
};
#undef YIELD_OPTIONS

}  // namespace

int cs::add_risk_questions(PyTypeObject* type) {
    // The argument names are interned before any method is added, so no question can be called
    // while its names are not ready.
    if (!duration_arguments.intern() || !measure_arguments.intern() || !curve_price_arguments.intern() ||
        !z_spread_arguments.intern())
        return -1;
    Ref dict = Ref::steal(PyType_GetDict(type));
    if (!dict) return -1;
    for (PyMethodDef* method = risk_methods; method->ml_name; ++method) {
        // A method descriptor checks that self is an instance of type before calling, which is
        // what lets the functions above treat self as a FixedRateBond. The dict takes its own
        // reference, and the Ref releases the one made here.
        Ref descriptor = Ref::steal(PyDescr_NewMethod(type, method));
        if (!descriptor || PyDict_SetItemString(dict.get(), method->ml_name, descriptor.get()) < 0) return -1;
    }
    // Writing straight into the dict bypasses the type's attribute cache. Without this call, a
    // lookup made earlier could go on giving its old answer.
    PyType_Modified(type);
    return 0;
}

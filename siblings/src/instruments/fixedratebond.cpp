// corvane.instruments.bonds.fixedratebond: FixedRateBond, a Bond that keeps its
// eight constructor arguments, as given, in the inherited Instrument terms.
// The first question that needs QuantLib (a price, a yield, the cash flows)
// builds a QuantLib::FixedRateBond from them, which the bond keeps for the
// questions after it. Every question that depends on a date takes that date:
// nothing reads QuantLib's global evaluation date.
#include "instruments/bond_questions.hpp"
#include "instruments/bond_risk.hpp"
#include "common/instrument_record.hpp"

#include "common/question_arguments.hpp"

#include <ql/pricingengines/bond/bondfunctions.hpp>

using corvane::Ref;

namespace cs = corvane::siblings;
using cs::FixedRateBondObject;
using cs::InstrumentObject;
using cs::Term;

namespace {

// Defines the Python type FixedRateBond and the module that exports it. Both ways of constructing
// a bond check the argument count and hand a tuple to frb_make, which checks no value in it. The
// term getters, the repr and pickling read that tuple alone, so they work on a bond whose terms
// QuantLib would refuse. A question converts its own arguments first, then asks quantlib_bond_of
// for the QuantLib bond and computes inside call_quantlib. Module init fills the static method
// table that every bond points to, so it has to finish before a bond is made.
constexpr Py_ssize_t arg_count = cs::term_count;
cs::TermTypes& term_types = cs::bond_term_types;  // imported at module init

InstrumentObject* as_instrument(PyObject* op) { return reinterpret_cast<InstrumentObject*>(op); }

// Reads the coupons term straight from the tuple, without building the QuantLib bond, and returns
// a new reference the caller must release. It is reached through the method table, where module
// init stores it.
PyObject* frb_coupons(FixedRateBondObject* self) {
    PyObject* terms = self->base.base.terms;
    if (!terms) {
        PyErr_SetString(PyExc_AttributeError, "coupons");
        return nullptr;
    }
    return Py_NewRef(PyTuple_GET_ITEM(terms, cs::Coupons));
}

cs::FixedRateBondMethods frb_methods;  // base part copied from Bond at import
// Declared ahead because frb_reduce compares against the type's address, while the definition
// needs the functions and tables that come before it.
extern PyTypeObject FixedRateBondType;

// A new bond of `type` holding `terms`, a tuple of arg_count items.
PyObject* frb_make(PyTypeObject* type, Ref terms) {
    // Callers pass the result of a tuple call unchecked: a null here means that call failed and
    // its exception is already set.
    if (!terms) return nullptr;
    auto* self = as_instrument(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    // The table is static, so the pointer stays valid for the life of the bond. It points at the
    // innermost base part of frb_methods, the part this field's type describes.
    self->base.vtab = &frb_methods.base.base.base;
    // Ownership of the tuple moves to the bond only once allocation has succeeded; on the early
    // return above, Ref drops it.
    self->terms = terms.release();
    return reinterpret_cast<PyObject*>(self);
}

// Shared by both constructors so that they refuse the same calls with the same messages. Seven
// arguments, for instance, give "takes exactly 8 positional arguments (7 given)".
bool frb_check_count(Py_ssize_t nargs, bool keywords) {
    if (keywords) {
        PyErr_SetString(PyExc_TypeError, "FixedRateBond() takes no keyword arguments");
        return false;
    }
    // The exact count is what lets the getters, the repr and frb_coupons index the tuple with the
    // unchecked PyTuple_GET_ITEM.
    if (nargs != arg_count) {
        PyErr_Format(PyExc_TypeError, "FixedRateBond() takes exactly %zd positional arguments (%zd given)", arg_count,
                     nargs);
        return false;
    }
    return true;
}

// Serves calls that go through tp_new, such as those of a Python subclass, since tp_vectorcall is
// not inherited. An empty keyword dictionary counts as no keywords.
PyObject* frb_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    if (!frb_check_count(PyTuple_GET_SIZE(args), kwds && PyDict_GET_SIZE(kwds) > 0)) return nullptr;
    return frb_make(type, Ref::steal(PyTuple_GetSlice(args, 0, arg_count)));  // args itself when an exact tuple
}

// Direct calls of the type come here and skip building an argument tuple and keyword dictionary.
// The terms tuple is therefore made from the argument array, with the same result as frb_new.
PyObject* frb_vectorcall(PyObject* type, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    // nargsf may carry a flag bit beside the count, so it has to be masked before it is compared
    // or used as a bound.
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (!frb_check_count(nargs, kwnames && PyTuple_GET_SIZE(kwnames) > 0)) return nullptr;
    Ref terms = Ref::steal(PyTuple_New(arg_count));
    if (!terms) return nullptr;
    // The array's references are borrowed and PyTuple_SET_ITEM steals one, so each item needs a
    // new reference of its own.
    for (Py_ssize_t i = 0; i < arg_count; ++i) PyTuple_SET_ITEM(terms.get(), i, Py_NewRef(args[i]));
    return frb_make(reinterpret_cast<PyTypeObject*>(type), std::move(terms));
}

// One getter for all eight terms: the closure is not a pointer to anything but the term's index
// cast to one, as the TERM macro stores it.
PyObject* frb_get(PyObject* op, void* closure) {
    PyObject* terms = as_instrument(op)->terms;
    if (!terms) {
        PyErr_SetString(PyExc_AttributeError, "FixedRateBond has no terms");
        return nullptr;
    }
    return Py_NewRef(PyTuple_GET_ITEM(terms, reinterpret_cast<Py_intptr_t>(closure)));
}

PyObject* frb_repr(PyObject* op) {
    PyObject* terms = as_instrument(op)->terms;
    if (!terms) return PyUnicode_FromString("FixedRateBond()");
    // A term's repr may lead back to this bond. Py_ReprEnter returns 0 on first entry, a positive
    // number when this bond's repr is already running, and a negative one on error, with an
    // exception set.
    int entered = Py_ReprEnter(op);
    if (entered != 0) return entered > 0 ? PyUnicode_FromString("FixedRateBond(...)") : nullptr;
    PyObject* r = PyUnicode_FromFormat("FixedRateBond(face_amount=%R, issue_date=%R)",
                                       PyTuple_GET_ITEM(terms, cs::FaceAmount), PyTuple_GET_ITEM(terms, cs::IssueDate));
    // Runs even when formatting failed and r is null; otherwise later reprs of this bond in the
    // thread would print "FixedRateBond(...)".
    Py_ReprLeave(op);
    return r;
}

// Pickles by its terms: the class and the eight constructor arguments as
// given (each pickled by value) and, for a subclass, its instance
// dictionary. A restored bond is a new bond made by the constructor from the
// terms: nothing of a state but the terms reaches the record, and the first
// question checks them and builds the QuantLib bond, as for any new bond.
PyObject* frb_reduce(PyObject* op, PyObject*) {
    PyObject* terms = as_instrument(op)->terms;
    if (!terms) {
        PyErr_SetString(PyExc_AttributeError, "FixedRateBond has no terms");
        return nullptr;
    }
    Ref state;
    // An exact FixedRateBond has no instance dictionary, so only a subclass is asked for one. A
    // subclass that declares empty __slots__ may have none either: that AttributeError is cleared,
    // and any other error is passed on.
    if (Py_TYPE(op) != &FixedRateBondType) {
        state = Ref::steal(PyObject_GetAttrString(op, "__dict__"));
        if (!state) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
            PyErr_Clear();
        }
    }
    // A state of None tells pickle that there is nothing to restore after the constructor call.
    // "O" takes new references, so the borrowed terms and the Ref's state keep their owners.
    return Py_BuildValue("(OOO)", reinterpret_cast<PyObject*>(Py_TYPE(op)), terms, state ? state.get() : Py_None);
}

// ---- arguments of the questions ---------------------------------------------------

cs::ArgumentNames<5> price_arguments = {{"yield_rate", "settlement_date", "day_counter", "compounding", "frequency"}};
// The order of the names fixes the slots of arg: clean_price is 0, accuracy 5 and max_iterations
// 6. The day counter, compounding and frequency must stay together from slot 2, as in
// price_arguments, because yield_quote_arguments is given arg + 2.
cs::ArgumentNames<7> yield_arguments = {
    {"clean_price", "settlement_date", "day_counter", "compounding", "frequency", "accuracy", "max_iterations"}};
cs::ArgumentNames<1> accrued_arguments = {{"settlement_date"}};

// ---- the questions -----------------------------------------------------------------

enum class PriceKind { clean, dirty };

// One body for both prices, with the choice made at compile time. The arguments are converted
// before the bond is asked for, so a bad argument is reported without the cost of building the
// QuantLib bond.
template <PriceKind kind>
PyObject* frb_price(PyObject* op, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    constexpr const char* function = kind == PriceKind::clean ? "clean_price" : "dirty_price";
    PyObject* arg[5];
    if (!cs::bind(function, args, nargsf, kwnames, price_arguments, 2, 2, arg)) return nullptr;
    double rate = 0.0;
    QuantLib::Date settlement;
    cs::YieldQuote quote;
    if (!cs::to_finite_float(arg[0], rate, "yield_rate") || !cs::settlement_date_argument(arg[1], settlement) ||
        !cs::yield_quote_arguments(arg + 2, quote))
        return nullptr;
    const QuantLib::FixedRateBond* bond = cs::quantlib_bond_of(op);
    if (!bond || !cs::settles_after_issue(*bond, settlement)) return nullptr;
    return cs::call_quantlib([&]() -> PyObject* {
        // With no day counter given, the yield is quoted on the bond's own accrual day counter.
        const QuantLib::DayCounter& dc = quote.day_counter ? *quote.day_counter : bond->dayCounter();
        // The settlement date is passed explicitly: left out, QuantLib would derive one from its
        // global evaluation date.
        const double price =
            kind == PriceKind::clean
                ? QuantLib::BondFunctions::cleanPrice(*bond, rate, dc, quote.compounding, quote.frequency, settlement)
                : QuantLib::BondFunctions::dirtyPrice(*bond, rate, dc, quote.compounding, quote.frequency, settlement);
        return PyFloat_FromDouble(price);
    });
}

// The inverse of the clean price: QuantLib's solver looks for the yield at which the bond's price
// matches the given one, within the accuracy and the iteration limit.
PyObject* frb_bond_yield(PyObject* op, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    PyObject* arg[7];
    if (!cs::bind("bond_yield", args, nargsf, kwnames, yield_arguments, 2, 2, arg)) return nullptr;
    // These defaults stand when slots 5 and 6 are null, and must agree with the text signature in
    // the method table.
    double price = 0.0, accuracy = 1.0e-10;
    long iterations = 100;
    QuantLib::Date settlement;
    cs::YieldQuote quote;
    if (!cs::to_finite_float(arg[0], price, "clean_price") || !cs::settlement_date_argument(arg[1], settlement) ||
        !cs::yield_quote_arguments(arg + 2, quote) || (arg[5] && !cs::to_finite_float(arg[5], accuracy, "accuracy")) ||
        (arg[6] && !cs::int_in_range(arg[6], 1, 1000000, "max_iterations", iterations)))
        return nullptr;
    // Refused as z_spread refuses it, before QuantLib's solver would.
    if (!(accuracy > 0.0)) {
        // arg[5] cannot be null here: the default of 1.0e-10 is positive, so only an accuracy the
        // caller gave reaches this line.
        PyErr_Format(PyExc_ValueError, "accuracy must be positive, not %R", arg[5]);
        return nullptr;
    }
    const QuantLib::FixedRateBond* bond = cs::quantlib_bond_of(op);
    if (!bond || !cs::settles_after_issue(*bond, settlement)) return nullptr;
    return cs::call_quantlib([&]() -> PyObject* {
        const QuantLib::DayCounter& dc = quote.day_counter ? *quote.day_counter : bond->dayCounter();
        return PyFloat_FromDouble(QuantLib::BondFunctions::yield(*bond, price, dc, quote.compounding, quote.frequency,
                                                                 settlement, accuracy,
                                                                 static_cast<QuantLib::Size>(iterations)));
    });
}

PyObject* frb_accrued_amount(PyObject* op, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    PyObject* arg[1];
    if (!cs::bind("accrued_amount", args, nargsf, kwnames, accrued_arguments, 1, 1, arg)) return nullptr;
    QuantLib::Date settlement;
    if (!cs::settlement_date_argument(arg[0], settlement)) return nullptr;
    const QuantLib::FixedRateBond* bond = cs::quantlib_bond_of(op);
    if (!bond || !cs::settles_after_issue(*bond, settlement)) return nullptr;
    // As with the prices, the date must be passed, or QuantLib would fall back on one derived from
    // its evaluation date.
    return cs::call_quantlib([&]() -> PyObject* { return PyFloat_FromDouble(bond->accruedAmount(settlement)); });
}

// Every coupon and the redemption as (Date, amount), in payment order.
PyObject* frb_cashflows(PyObject* op, PyObject*) {
    const QuantLib::FixedRateBond* bond = cs::quantlib_bond_of(op);
    if (!bond) return nullptr;
    return cs::call_quantlib([&]() -> PyObject* {
        const QuantLib::Leg& flows = bond->cashflows();
        // The list starts with null slots that the loop fills. If a date or pair fails, Ref drops
        // the partly filled list, which Python can free with slots still null.
        Ref result = Ref::steal(PyList_New(static_cast<Py_ssize_t>(flows.size())));
        if (!result) return nullptr;
        for (size_t i = 0; i < flows.size(); ++i) {
            Ref date = Ref::steal(cs::new_date(term_types.date, flows[i]->date()));
            if (!date) return nullptr;
            // "O" takes its own reference to the date, so the Ref still releases its one. The
            // finished pair is then stolen by PyList_SET_ITEM.
            PyObject* pair = Py_BuildValue("(Od)", date.get(), flows[i]->amount());
            if (!pair) return nullptr;
            PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), pair);
        }
        return result.release();
    });
}

// Unlike the other attributes this one is not a term: reading it may build the QuantLib bond, and
// so may raise for terms that do not make one.
PyObject* frb_get_maturity_date(PyObject* op, void*) {
    const QuantLib::FixedRateBond* bond = cs::quantlib_bond_of(op);
    if (!bond) return nullptr;
    return cs::call_quantlib([&]() -> PyObject* { return cs::new_date(term_types.date, bond->maturityDate()); });
}

// Builds one read-only attribute: the first null is the missing setter, and the index travels in
// the closure to frb_get.
#define TERM(name, index) \
    { #name, frb_get, nullptr, nullptr, reinterpret_cast < void*>(cs::index) }
PyGetSetDef frb_getset[] = {
    TERM(settlement_days, SettlementDays),
    TERM(face_amount, FaceAmount),
    TERM(schedule, ScheduleTerm),
    TERM(coupons, Coupons),
    TERM(accrual_day_counter, AccrualDayCounter),
    TERM(payment_convention, PaymentConvention),
    TERM(redemption, Redemption),
    TERM(issue_date, IssueDate),
    {"maturity_date", frb_get_maturity_date, nullptr, PyDoc_STR("The date of the last payment."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef TERM

// Text signatures give the enumeration defaults by value: Compounded is 1,
// Annual is 1.
#define PRICE_OPTIONS "day_counter=None, compounding=1, frequency=1"
#define DATE_TYPES "a Date, datetime.date or numpy.datetime64"
// The text before "--" in each docstring is the signature that inspect reads. Its names, order and
// defaults are kept by hand, so a change to an argument table or default has to be made here too.
PyMethodDef frb_methods_table[] = {
    {"clean_price", cs::fastcall(frb_price<PriceKind::clean>), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("clean_price($self, /, yield_rate, settlement_date, *, " PRICE_OPTIONS ")\n--\n\n"
               "The clean price per 100 of face amount at the given yield, for settlement on\n"
               "settlement_date (" DATE_TYPES ", not before the issue date). The yield\n"
               "(finite) is quoted on day_counter (default: the bond's accrual day counter) with\n"
               "the given compounding and frequency.")},
    {"dirty_price", cs::fastcall(frb_price<PriceKind::dirty>), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("dirty_price($self, /, yield_rate, settlement_date, *, " PRICE_OPTIONS ")\n--\n\n"
               "The dirty price (clean price plus accrued amount) per 100 of face amount.")},
    {"bond_yield", cs::fastcall(frb_bond_yield), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("bond_yield($self, /, clean_price, settlement_date, *, " PRICE_OPTIONS
               ",\n    accuracy=1e-10, max_iterations=100)\n--\n\n"
               "The yield at which the bond's clean price per 100 of face amount is clean_price\n"
               "(finite), for settlement on settlement_date (" DATE_TYPES ").")},
    {"accrued_amount", cs::fastcall(frb_accrued_amount), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("accrued_amount($self, /, settlement_date)\n--\n\n"
               "The interest accrued at settlement_date (" DATE_TYPES ", not before the\n"
               "issue date), per 100 of face amount.")},
    {"cashflows", frb_cashflows, METH_NOARGS,
     PyDoc_STR("cashflows($self, /)\n--\n\n"
               "Every coupon and the redemption as (Date, amount), in payment order.")},
    {"__reduce__", frb_reduce, METH_NOARGS,
     PyDoc_STR("__reduce__($self, /)\n--\n\nPickles by value: the eight terms that rebuild the bond.")},
    {nullptr, nullptr, 0, nullptr},
};
#undef DATE_TYPES
#undef PRICE_OPTIONS

// Takes part in garbage collection because a bond can be in a reference cycle, for example through
// a mutable term or a subclass attribute that refers back to it.
PyTypeObject FixedRateBondType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "corvane.instruments.bonds.fixedratebond.FixedRateBond",
    .tp_basicsize = sizeof(FixedRateBondObject),
    .tp_dealloc = cs::instrument_dealloc,
    .tp_repr = frb_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = PyDoc_STR("FixedRateBond(settlement_days, face_amount, schedule, coupons,\n"
                        "              accrual_day_counter, payment_convention, redemption, issue_date, /)\n--\n\n"
                        "A fixed-rate bond: the eight terms are kept as given, and the first question that\n"
                        "needs QuantLib builds the QuantLib bond from them. The issue date (the null Date for\n"
                        "none) must be before the maturity date, and nothing settles before it."),
    .tp_traverse = cs::instrument_traverse,
    .tp_clear = cs::instrument_clear,
    .tp_methods = frb_methods_table,
    .tp_getset = frb_getset,
    .tp_new = frb_new,
    .tp_vectorcall = frb_vectorcall,
};

// A size of -1 says that the module keeps its state in C++ globals, here the type, its method
// table and the argument names, so it has no separate state per interpreter.
PyModuleDef frb_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "corvane.instruments.bonds.fixedratebond",
    .m_doc = PyDoc_STR("Fixed-rate bonds."),
    .m_size = -1,
};

}  // namespace

PyMODINIT_FUNC PyInit_fixedratebond() {
    if (!term_types.date) {
        if (!price_arguments.intern() || !yield_arguments.intern() || !accrued_arguments.intern()) return nullptr;
        if (!cs::import_bond_term_types()) return nullptr;
    }
    // Comes before the other steps on the type and its table: it fills the base part of
    // frb_methods from Bond, which bonds of this type then use through their vtab.
    if (!cs::inherit_base(FixedRateBondType, "corvane.instruments.bond", "Bond", frb_methods.base)) return nullptr;
    // This entry lies outside the base part handed to inherit_base, so it is set here, before the
    // table is published.
    frb_methods.coupons = frb_coupons;
    Ref module = Ref::steal(PyModule_Create(&frb_module));
    if (!module) return nullptr;
    if (cs::add_type(module.get(), &FixedRateBondType, "FixedRateBond") < 0) return nullptr;
    if (cs::publish_method_table(&FixedRateBondType, &frb_methods) < 0) return nullptr;
    if (cs::add_risk_questions(&FixedRateBondType) < 0) return nullptr;
    // Until this point Ref owns the module, so each failing step above drops it; the success path
    // hands that reference to the interpreter.
    return module.release();
}

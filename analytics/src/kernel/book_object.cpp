// The Book type: the columns of a book opened once and kept open while the
// object lives, and the kernel module's constants.
#include "book_object.h"

#include <cstddef>
#include <new>

#include "corvane/dates/quantlib_values.h"
#include "corvane/python/reference.h"
#include "row_answers.h"

namespace corvane::bonds_kernel {
namespace {

// tp_alloc hands this out zero-filled, so each pointer is null until book_new sets it, and an
// object whose making failed can still be destroyed. The object owns columns; the Book inside
// points into the buffers and tables held there, so a copy of that Book is good only while the
// object lives.
struct BookObject {
    PyObject_HEAD BookColumns* columns;
    PyObject* items;  // the arguments the book was made from
    PyObject* weak_references;
};

// Also runs when book_new gives up half way, with columns or items still null, which delete and
// Py_XDECREF both accept. Weak references are cleared first, while the object is still whole;
// deleting the columns releases the array buffers.
void book_dealloc(PyObject* self) {
    auto* b = reinterpret_cast<BookObject*>(self);
    if (b->weak_references) PyObject_ClearWeakRefs(self);
    delete b->columns;
    Py_XDECREF(b->items);
    Py_TYPE(self)->tp_free(self);
}

// Book(offsets, serials, calendar, convention, tenor_months, flags, face,
// redemption, coupons, coupon_columns, drop_nan, refused,
// payment_convention, accrual_day_counter, settlement_days=None,
// issue_days=None, one_pass=True, threads=1).
PyObject* book_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"settlement_days", "issue_days", "one_pass", "threads", nullptr};
    PyObject *days = Py_None, *issue = Py_None;
    int one_pass = 1;
    long long threads = 1;
    // The parser gets an empty tuple in place of args, so the options can be given by keyword
    // only. args itself goes to open_book, which wants exactly 14 items: a 15th positional
    // argument is a TypeError, not settlement_days.
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty || !PyArg_ParseTupleAndKeywords(empty.get(), kwargs, "|OOpL:Book", const_cast<char**>(keywords), &days,
                                               &issue, &one_pass, &threads))
        return nullptr;
    Ref self = Ref::steal(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    auto* b = reinterpret_cast<BookObject*>(self.get());
    b->columns = new (std::nothrow) BookColumns;
    if (!b->columns) return PyErr_NoMemory();
    // open_book must come first: it sets the book's size, which open_value_checks compares the
    // lengths of the two optional arrays with.
    if (!open_book(args, *b->columns, threads) || !open_value_checks(days, issue, *b->columns)) return nullptr;
    // Holds the 14 positional arguments alone, so a Book remade from items has no settlement or
    // issue day checks and the default one_pass.
    b->items = Py_NewRef(args);
    b->columns->book.one_pass = one_pass != 0;
    return self.release();
}

PyObject* book_size(PyObject* self, void*) {
    return PyLong_FromLongLong(reinterpret_cast<BookObject*>(self)->columns->book.size);
}

PyObject* book_items(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<BookObject*>(self)->items); }

PyGetSetDef book_getset[] = {
    {"items", book_items, nullptr, PyDoc_STR("The arrays and scalars the book was made from, as a tuple."), nullptr},
    {"size", book_size, nullptr, PyDoc_STR("The number of bonds."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Not ready for use until add_book_type passes it to PyType_Ready, which fills in inherited slots
// such as the tp_alloc and tp_free called above. The flags leave out Py_TPFLAGS_BASETYPE, so
// Python code cannot subclass Book and the exact type test in BookHandle::open is enough.
PyTypeObject book_type = [] {
    PyTypeObject type{PyVarObject_HEAD_INIT(nullptr, 0)};
    type.tp_name = "bonds_book._kernel.Book";
    type.tp_basicsize = sizeof(BookObject);
    type.tp_dealloc = book_dealloc;
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = PyDoc_STR(
        "Book(offsets, serials, calendar, convention, tenor_months, flags, face, redemption, coupons,"
        " coupon_columns, drop_nan, refused, payment_convention, accrual_day_counter, settlement_days=None,"
        " issue_days=None, one_pass=True, threads=1)\n--\n\nA book's arrays opened once for every kernel call on it;"
        " one_pass=False answers every question from the bonds' whole cash flows; threads: the threads its"
        " per-bond checks run on.");
    type.tp_weaklistoffset = offsetof(BookObject, weak_references);
    type.tp_getset = book_getset;
    type.tp_new = book_new;
    return type;
}();

int add_int(PyObject* module, const char* name, long long value) {
    Ref number = Ref::steal(PyLong_FromLongLong(value));
    return number ? PyModule_AddObjectRef(module, name, number.get()) : -1;
}

// DAY_COUNTERS: the day counters the kernel knows, by name, as their codes.
int add_day_counters(PyObject* module) {
    Ref names = Ref::steal(PyDict_New());
    if (!names) return -1;
    // The code of a day counter is its index in the names, the same number that check_shapes holds
    // below day_counter_count.
    for (int k = 0; k < qv::day_counter_count; ++k) {
        const auto& name = qv::day_counter_names[static_cast<size_t>(k)];
        Ref key = Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
        Ref code = Ref::steal(PyLong_FromLong(k));
        if (!key || !code || PyDict_SetItem(names.get(), key.get(), code.get()) < 0) return -1;
    }
    return PyModule_AddObjectRef(module, "DAY_COUNTERS", names.get());
}

}  // namespace

bool BookHandle::open(PyObject* object) {
    if (Py_IS_TYPE(object, &book_type)) {
        owner_ = Py_NewRef(object);
        // Copies pointers, not arrays: they stay valid because owner_ keeps the Book, and with it
        // the open buffers, alive.
        book = reinterpret_cast<BookObject*>(object)->columns->book;
        return true;
    }
    if (!PyTuple_Check(object)) {
        PyErr_Format(PyExc_TypeError, "book: expected a Book, not %s", Py_TYPE(object)->tp_name);
        return false;
    }
    // The tuple's items become the positional arguments, so book_new makes the same checks and
    // tables as for a Book, but again for each handle, on one thread and without the optional day
    // checks.
    owner_ = PyObject_Call(reinterpret_cast<PyObject*>(&book_type), object, nullptr);
    if (!owner_) return false;
    book = reinterpret_cast<BookObject*>(owner_)->columns->book;
    return true;
}

int add_book_type(PyObject* module) {
    if (PyType_Ready(&book_type) < 0 ||
        PyModule_AddObjectRef(module, "Book", reinterpret_cast<PyObject*>(&book_type)) < 0)
        return -1;
    // The chain stops at the first constant that cannot be added and leaves its exception set.
    if (add_int(module, "ANSWERED", answered) < 0 || add_int(module, "ASK_THE_BOND", ask_the_bond) < 0 ||
        add_int(module, "BAD_SETTLEMENT", bad_settlement) < 0 || add_int(module, "NOT_TRADABLE", not_tradable) < 0 ||
        add_int(module, "EPOCH_SERIAL", qv::epoch_serial) < 0 || add_int(module, "FIRST_SERIAL", qv::min_serial) < 0 ||
        add_int(module, "LAST_SERIAL", qv::max_serial) < 0 || add_int(module, "NATURAL_MAX", qv::natural_max) < 0 ||
        add_int(module, "CONVENTIONS", qv::convention_count) < 0)
        return -1;
    return add_day_counters(module);
}

}  // namespace corvane::bonds_kernel

// bonds_book._kernel.Book: a collection's book opened once (its columns
// held open, their lengths checked, its business-day tables made), which
// every kernel entry takes in place of the book tuple; and the module's
// constants that the Python side reads.
#pragma once

#include <Python.h>

#include "columns.h"

namespace corvane::bonds_kernel {

// The book of one call: a Book object's, or a book tuple's opened for the
// call. Holds a reference to the Book for as long as it lives.
class BookHandle {
public:
    BookHandle() = default;
    BookHandle(const BookHandle&) = delete;
    BookHandle& operator=(const BookHandle&) = delete;
    ~BookHandle() { Py_XDECREF(owner_); }
    // A Book, or a tuple of the items Book takes; false with an exception set.
    bool open(PyObject* object);

    Book book;

private:
    PyObject* owner_ = nullptr;
};

// Adds the Book type and the constants (statuses, day counters, date
// limits) to the module; -1 with an exception set.
int add_book_type(PyObject* module);

}  // namespace corvane::bonds_kernel

// The index of an element access: counted from the end when negative, then
// range-checked against the instance's own length (its __len__, or a
// subclass's override), read afresh each time it is needed.
#include "element_access.h"

#include <utility>

#include "module_state.h"
#include "support/conversion.h"
#include "support/errors.h"
#include "traceback_entries.h"

namespace corvane::bonds {
namespace {

// A new int holding the instance's own length (its __len__, or a
// subclass's override), read afresh.
Ref length_object(PyObject* self) {
    const Py_ssize_t length = PyObject_Size(self);
    if (length == -1) {
        return {};
    }
    return Ref::steal(PyLong_FromSsize_t(length));
}

// Raises the IndexError of an index outside the collection. The index is
// written by its own format() with an empty format string, so that an int
// subclass shows itself as it chooses (True as "True").
void raise_out_of_range(PyObject* self, PyObject* index) {
    Ref index_text = Ref::steal(PyObject_Format(index, state.empty_str));
    if (!index_text) {
        add_entry(entries::getitem::out_of_range_message);
        return;
    }
    const Py_ssize_t length = PyObject_Size(self);
    if (length == -1) {
        add_entry(entries::getitem::out_of_range_length);
        return;
    }
    Ref message = Ref::steal(
        PyUnicode_FromFormat("index %U out of range for FixedRateBonds of length %zd", index_text.get(), length));
    Ref error = message ? Ref::steal(call_object(PyExc_IndexError, {message.get()})) : Ref();
    if (!error) {
        add_entry(entries::getitem::out_of_range_message);
        return;
    }
    raise_exception(error.get());
    add_entry(entries::getitem::out_of_range);
}

// The index of an exact int that fits a machine word: the same
// comparisons and the same length reads as for any other int, made on the
// native value. `position` receives the index.
Ref normalised_word_index(PyObject* self, PyObject* key, Py_ssize_t value, Py_ssize_t& position,
                          bool& out_of_range_raised) {
    Ref index = Ref::borrow(key);
    if (value < 0) {
        const Py_ssize_t length = PyObject_Size(self);
        if (length == -1) {
            add_entry(entries::getitem::count_from_end);
            return {};
        }
        value += length;
        index = Ref::steal(PyLong_FromSsize_t(value));
        if (!index) {
            add_entry(entries::getitem::count_from_end);
            return {};
        }
    }
    bool out_of_range = value < 0;
    if (!out_of_range) {
        const Py_ssize_t length = PyObject_Size(self);
        if (length == -1) {
            add_entry(entries::getitem::range_check);
            return {};
        }
        out_of_range = value >= length;
    }
    if (out_of_range) {
        out_of_range_raised = true;
        raise_out_of_range(self, index.get());
        return {};
    }
    position = value;
    return index;
}

}  // namespace

Ref normalised_index(PyObject* self, PyObject* key, Py_ssize_t& position, bool& out_of_range_raised) {
    position = -1;
    if (PyLong_CheckExact(key)) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(key, &overflow);
        if (!overflow && value >= PY_SSIZE_T_MIN / 2 && value <= PY_SSIZE_T_MAX / 2) {
            return normalised_word_index(self, key, static_cast<Py_ssize_t>(value), position, out_of_range_raised);
        }
    }
    Ref index = Ref::borrow(key);
    const int negative = PyObject_RichCompareBool(index.get(), state.int_0, Py_LT);
    if (negative < 0) {
        add_entry(entries::getitem::negative_test);
        return {};
    }
    if (negative) {
        Ref length = length_object(self);
        Ref sum = length ? Ref::steal(PyNumber_InPlaceAdd(index.get(), length.get())) : Ref();
        if (!sum) {
            add_entry(entries::getitem::count_from_end);
            return {};
        }
        index = std::move(sum);
    }
    int out_of_range = PyObject_RichCompareBool(index.get(), state.int_0, Py_LT);
    if (out_of_range == 0) {
        Ref length = length_object(self);
        out_of_range = length ? PyObject_RichCompareBool(index.get(), length.get(), Py_GE) : -1;
    }
    if (out_of_range < 0) {
        add_entry(entries::getitem::range_check);
        return {};
    }
    if (out_of_range) {
        out_of_range_raised = true;
        raise_out_of_range(self, index.get());
        return {};
    }
    return index;
}

}  // namespace corvane::bonds

// The sequence item slot of FixedRateBonds, through which iteration and `in`
// reach the bonds. The type has no iterator of its own: the interpreter's
// sequence iterator asks this slot for positions 0, 1, 2, ... and takes any
// IndexError or StopIteration as the end of the sequence.
#include <utility>

#include "collection.h"
#include "support/conversion.h"
#include "support/errors.h"
#include "support/reference.h"

namespace corvane::bonds {
namespace {

// The pending IndexError or StopIteration of building the bond at an
// in-range `position` becomes the cause of a RuntimeError naming the bond,
// so that it cannot pass for the end of a walk. The original keeps its
// type, message, traceback entries and note.
void fail_the_walk(Ref failure, Py_ssize_t position) {
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(failure.get())));
    Ref message = name ? Ref::steal(PyUnicode_FromFormat("building bond %zd raised %U", position, name.get())) : Ref();
    Ref error = message ? Ref::steal(call_object(PyExc_RuntimeError, {message.get()})) : Ref();
    if (!error) {
        // The walk still fails: with the failure to make the error, whose
        // context is the original.
        Ref making = Ref::steal(PyErr_GetRaisedException());
        PyException_SetContext(making.get(), failure.release());
        PyErr_SetRaisedException(making.release());
        return;
    }
    PyException_SetContext(error.get(), Py_NewRef(failure.get()));
    PyException_SetCause(error.get(), failure.release());  // also suppresses the context when printed
    raise_exception(error.get());
}

}  // namespace

// The position as an int, through the mapping subscript of the instance's
// own type, so that iteration and `in` use a subclass's __getitem__; the
// result is passed on unchanged. No entry of its own.
//
// Only the out-of-range IndexError ends a walk: when the subscript fails
// with IndexError or StopIteration and the position, counted from the end
// when negative, lies within the instance's own length (its __len__, or a
// subclass's override, read after the failure), the bond itself failed and
// fail_the_walk reports it.
PyObject* collection_item(PyObject* self, Py_ssize_t position) {
    Ref index = Ref::steal(PyLong_FromSsize_t(position));
    if (!index) {
        return nullptr;
    }
    PyObject* bond = Py_TYPE(self)->tp_as_mapping->mp_subscript(self, index.get());
    if (bond || !(exception_matches(PyExc_IndexError) || exception_matches(PyExc_StopIteration))) {
        return bond;
    }
    Ref failure = Ref::steal(PyErr_GetRaisedException());
    const Py_ssize_t length = PyObject_Size(self);
    if (length == -1) {
        // The length's own failure fails the walk, with the original as its
        // context, as an exception raised while handling another has.
        Ref reading = Ref::steal(PyErr_GetRaisedException());
        PyException_SetContext(reading.get(), failure.release());
        PyErr_SetRaisedException(reading.release());
        return nullptr;
    }
    const Py_ssize_t normalised = position < 0 ? position + length : position;
    if (normalised >= 0 && normalised < length) {
        fail_the_walk(std::move(failure), normalised);
    } else {
        PyErr_SetRaisedException(failure.release());
    }
    return nullptr;
}

}  // namespace corvane::bonds

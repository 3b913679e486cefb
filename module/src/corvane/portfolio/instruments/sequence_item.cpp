// The sequence item slot of FixedRateBonds, through which iteration and `in`
// reach the bonds. The type has no iterator of its own: the interpreter's
// sequence iterator asks this slot for positions 0, 1, 2, ... and takes any
// IndexError or StopIteration as the end of the sequence.
#include <utility>

#include "collection.h"
#include "element_access.h"
#include "support/conversion.h"
#include "support/errors.h"
#include "support/reference.h"

namespace corvane::bonds {
namespace {

// The IndexError or StopIteration `failure` of building the bond at an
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
// Only the out-of-range IndexError ends a walk: when the module's own
// subscript fails with IndexError or StopIteration for any other reason,
// the bond itself failed and fail_the_walk reports it. The subscript says
// which failure it had; that is never inferred from a length read
// afterwards, which Python code run meanwhile (another thread
// re-constructing the collection) may have changed. (A Python subclass
// has the interpreter's own sequence item slot, which calls its
// __getitem__ and never reaches this one.)
PyObject* collection_item(PyObject* self, Py_ssize_t position) {
    Ref index = Ref::steal(PyLong_FromSsize_t(position));
    if (!index) {
        return nullptr;
    }
    const binaryfunc subscript = Py_TYPE(self)->tp_as_mapping->mp_subscript;
    if (subscript != collection_subscript) {
        return subscript(self, index.get());
    }
    ElementOutcome outcome;
    PyObject* bond = subscript_with_outcome(self, index.get(), outcome);
    if (bond || outcome.out_of_range ||
        !(exception_matches(PyExc_IndexError) || exception_matches(PyExc_StopIteration))) {
        return bond;
    }
    fail_the_walk(Ref::steal(PyErr_GetRaisedException()), outcome.position >= 0 ? outcome.position : position);
    return nullptr;
}

}  // namespace corvane::bonds

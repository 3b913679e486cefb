// Owning handle for one strong Python reference, used by the module and by
// the stand-ins alike.
//
// Every temporary lives in a Ref, so it is released on every path out of a
// function, successful or not, without cleanup code by hand. A Ref is made
// only by name: `Ref::steal` for a reference the caller owns, `Ref::borrow`
// for one it does not.
#pragma once

#include <Python.h>

#include <utility>

namespace corvane {

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        PyObject* old = std::exchange(object_, std::exchange(other.object_, nullptr));
        Py_XDECREF(old);
        return *this;
    }
    ~Ref() { Py_XDECREF(object_); }

    // Takes over a reference the caller owns (the result of a "new reference"
    // API call); null stays null.
    static Ref steal(PyObject* object) noexcept {
        Ref ref;
        ref.object_ = object;
        return ref;
    }
    // Takes over a type reference the caller owns.
    static Ref steal(PyTypeObject* type) noexcept { return steal(reinterpret_cast<PyObject*>(type)); }
    // Takes a new reference of its own to a borrowed object.
    static Ref borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return steal(object);
    }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference to the caller.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }

private:
    PyObject* object_ = nullptr;
};

// Replaces a strong reference held in a record field: takes the new
// reference and sets the field before the old reference is released, so
// that code run by the old object's finaliser never sees a freed object in
// the field.
inline void replace_field(PyObject*& field, PyObject* value) noexcept {
    Py_INCREF(value);
    PyObject* old = std::exchange(field, value);
    Py_XDECREF(old);
}

}  // namespace corvane

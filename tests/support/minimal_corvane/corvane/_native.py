"""Types of an exact instance size, made through the C API with ctypes, and
the unnamed capsule that stands for a native method table."""

import ctypes

_DEFAULT_AND_BASETYPE = (1 << 18) | (1 << 10)  # Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE


class _Slot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("pfunc", ctypes.c_void_p)]


class _Spec(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("basicsize", ctypes.c_int),
        ("itemsize", ctypes.c_int),
        ("flags", ctypes.c_uint),
        ("slots", ctypes.POINTER(_Slot)),
    ]


_from_spec = ctypes.pythonapi.PyType_FromSpec
_from_spec.restype = ctypes.py_object
_from_spec.argtypes = [ctypes.POINTER(_Spec)]
_capsule_new = ctypes.pythonapi.PyCapsule_New
_capsule_new.restype = ctypes.py_object
_capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
_TABLE = ctypes.create_string_buffer(8)
_kept = []


def raw_type(name: str, basicsize: int) -> type:
    """A subclassable type named `name` whose instances are `basicsize` bytes
    of plain memory after no more than the object header."""
    slots = (_Slot * 1)()  # only the terminating {0, NULL}
    spec = _Spec(name.encode(), basicsize, 0, _DEFAULT_AND_BASETYPE, slots)
    _kept.append((spec, slots))
    return _from_spec(ctypes.byref(spec))


def method_table() -> object:
    """An unnamed capsule holding a non-null pointer."""
    return _capsule_new(ctypes.addressof(_TABLE), None, None)

"""Loading the module: create and exec steps, the process-wide record, and the
size and method-table checks of the NumPy and corvane types it imports.

Every test runs in a fresh interpreter, because what it checks happens once
per process. The subprocess reports its findings as one JSON line; raised
exceptions are reported with their traceback frames and rebuilt here so that
``entry_lines`` of helpers.py reads them.
"""

from __future__ import annotations

import json
import textwrap
from types import SimpleNamespace

import pytest

from helpers import ENTRIES, entry_lines, run_python

INIT = "init corvane.portfolio.instruments.bonds"
IMPORT_ARRAY = "numpy.import_array"
TABLE_KEY = "__pyx_vtable__"

# Names that the interpreter and the import system put into any extension
# module's namespace.
INTERPRETER_NAMES = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}
NAMESPACE = INTERPRETER_NAMES | {"__builtins__", "FixedRateBonds", "np", "__test__"}

SIBLING_MODULES = [
    "corvane.time.date",
    "corvane.time.daycounter",
    "corvane.time.schedule",
    "corvane.observable",
    "corvane.instrument",
    "corvane.instruments.bond",
    "corvane.instruments.bonds.fixedratebond",
    "corvane.portfolio.time.schedules",
]
# The imports that one run of the exec step asks for, in order.
EXEC_IMPORTS = ["builtins", "numpy", *SIBLING_MODULES, "numpy._core._multiarray_umath"]

# (module, type, expected instance size, a larger type warns, publishes a method table)
IMPORTED_TYPES = [
    ("builtins", "type", 920, True, False),
    ("numpy", "dtype", 32, False, False),
    ("numpy", "flatiter", 2632, False, False),
    ("numpy", "broadcast", 560, False, False),
    ("numpy", "ndarray", 96, False, False),
    ("numpy", "generic", 16, True, False),
    ("numpy", "number", 16, True, False),
    ("numpy", "integer", 16, True, False),
    ("numpy", "signedinteger", 16, True, False),
    ("numpy", "unsignedinteger", 16, True, False),
    ("numpy", "inexact", 16, True, False),
    ("numpy", "floating", 16, True, False),
    ("numpy", "complexfloating", 16, True, False),
    ("numpy", "flexible", 16, True, False),
    ("numpy", "character", 16, True, False),
    ("numpy", "ufunc", 232, False, False),
    ("corvane.time.date", "Period", 32, True, False),
    ("corvane.time.date", "Date", 24, True, False),
    ("corvane.time.daycounter", "DayCounter", 24, True, False),
    ("corvane.time.schedule", "Schedule", 152, True, False),
    ("corvane.observable", "Observable", 24, True, True),
    ("corvane.observable", "Observer", 80, True, False),
    ("corvane.instrument", "Instrument", 40, True, True),
    ("corvane.instruments.bond", "Price", 32, True, False),
    ("corvane.instruments.bond", "Bond", 40, True, True),
    ("corvane.instruments.bonds.fixedratebond", "FixedRateBond", 40, True, True),
    ("corvane.portfolio.time.schedules", "Schedules", 72, True, False),
]

PRELUDE = f"""
import builtins, ctypes, importlib, importlib.util, json, sys, traceback, types, warnings
import numpy
{"".join(f"import {name}{chr(10)}" for name in SIBLING_MODULES)}
from corvane.portfolio.instruments import _bonds_tests

NAME = "corvane.portfolio.instruments.bonds"
TABLE_KEY = {TABLE_KEY!r}
MISSING = object()

def dump(exc, depth=0):
    if exc is None or depth > 3:
        return None
    return {{
        "type": exc.__class__.__name__,
        "message": str(exc),
        "frames": [[f.f_code.co_name, f.f_code.co_filename, line] for f, line in traceback.walk_tb(exc.__traceback__)],
        "context": dump(exc.__context__, depth + 1),
    }}

def attempt():
    try:
        importlib.import_module(NAME)
    except BaseException as exc:
        return dump(exc)
    return None

def exec_fresh():
    # create + exec on a module object that the caller keeps
    spec = importlib.util.find_spec(NAME)
    module = importlib.util.module_from_spec(spec)
    try:
        spec.loader.exec_module(module)
    except BaseException as exc:
        return module, dump(exc)
    return module, None

class record_imports:
    def __enter__(self):
        self.names, self.saved = [], builtins.__import__
        def hook(name, *args, **kwargs):
            self.names.append(name)
            return self.saved(name, *args, **kwargs)
        builtins.__import__ = hook
        return self
    def __exit__(self, *exc):
        builtins.__import__ = self.saved

def report(**values):
    print("RESULT " + json.dumps(values), flush=True)
"""


def run_case(body: str, *args: str) -> dict:
    """Runs the prelude and ``body`` in a fresh interpreter; returns what it reported."""
    result = run_python(PRELUDE + textwrap.dedent(body), *args)
    for line in result.stdout.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line.removeprefix("RESULT "))
    raise AssertionError(f"no result:\n{result.stdout}\n{result.stderr}")


def entries(error: dict) -> list[tuple[str, int]]:
    """``entry_lines`` of helpers.py of an exception reported by ``dump``."""
    tb = None
    for name, file, line in reversed(error["frames"]):
        frame = SimpleNamespace(f_code=SimpleNamespace(co_name=name, co_filename=file))
        tb = SimpleNamespace(tb_frame=frame, tb_lineno=line, tb_next=tb)
    return entry_lines(SimpleNamespace(__traceback__=tb))


def entry_names(error: dict) -> list[str]:
    return [name for name, _ in entries(error)]


def exec_imports(names: list[str]) -> list[str]:
    return [name for name in names if name in EXEC_IMPORTS]


# ---------------------------------------------------------------------------
# A successful import


def test_import_gives_exact_namespace_without_warning():
    result = run_case(
        """
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with record_imports() as imports:
                import corvane.portfolio.instruments.bonds as m
        spec = importlib.util.find_spec(NAME)
        report(
            names=sorted(vars(m)),
            warnings=[str(w.message) for w in caught],
            imports=imports.names,
            np_is_numpy=m.np is numpy,
            builtins_is_module=m.__builtins__ is builtins,
            test=repr(m.__test__),
            doc=m.__doc__,
            file_is_origin=m.__file__ == spec.origin,
            loader_is_spec_loader=m.__loader__ is spec.loader,
            package=m.__package__,
            type_module=m.FixedRateBonds.__module__,
            getitem_doc=m.FixedRateBonds.__getitem__.__doc__,
        )
        """,
        "-W",
        "error",
    )
    assert result["warnings"] == []
    assert set(result["names"]) == NAMESPACE  # no __path__, no _NAT_I8 or other record fields
    assert result["np_is_numpy"] and result["builtins_is_module"]
    assert result["test"] == "{}"
    assert result["doc"] == "Vectorized FixedRateBond collection for bulk bond construction."
    assert result["file_is_origin"] and result["loader_is_spec_loader"]
    assert result["package"] == "corvane.portfolio.instruments"
    assert result["getitem_doc"] == (
        "FixedRateBonds.__getitem__(self, index)\n\nIndex or slice the collection.\n\nParameters\n"
        "----------\nindex : int or slice\n    int returns a singular FixedRateBond, slice returns a new\n"
        "    FixedRateBonds."
    )
    assert exec_imports(result["imports"]) == EXEC_IMPORTS


def test_reimport_returns_the_held_module_and_does_no_work():
    result = run_case(
        """
        import corvane.portfolio.instruments.bonds as first
        kind = first.FixedRateBonds
        first.__test__["marker"] = 1
        del sys.modules[NAME]
        with record_imports() as imports:
            second = importlib.import_module(NAME)
            importlib.reload(second)
            spec = importlib.util.find_spec(NAME)
            third = importlib.util.module_from_spec(spec)
        report(
            same_module=second is first and third is first,
            same_type=second.FixedRateBonds is kind,
            test=repr(second.__test__),
            imports=imports.names,
        )
        """
    )
    assert exec_imports(result.pop("imports")) == []
    assert result == {"same_module": True, "same_type": True, "test": "{'marker': 1}"}


def test_exec_on_a_second_module_object_is_refused():
    result = run_case(
        """
        spec = importlib.util.find_spec(NAME)
        first = importlib.util.module_from_spec(spec)
        second = importlib.util.module_from_spec(spec)
        placeholder = types.ModuleType("placeholder")
        sys.modules[NAME] = placeholder
        spec.loader.exec_module(first)
        entry_kept = sys.modules[NAME] is placeholder
        try:
            spec.loader.exec_module(second)
        except BaseException as exc:
            error = dump(exc)
        else:
            error = None
        spec.loader.exec_module(first)  # the held module again: nothing happens
        del sys.modules[NAME]
        again = importlib.import_module(NAME)
        report(
            distinct=first is not second,
            entry_kept=entry_kept,
            error=error,
            second_names=sorted(vars(second)),
            held=again is first,
            first_names=sorted(vars(first)),
        )
        """
    )
    assert result["distinct"]
    assert result["entry_kept"], "an existing sys.modules entry must not be replaced"
    error = result["error"]
    assert error is not None
    assert (error["type"], error["message"]) == (
        "RuntimeError",
        "Module 'bonds' has already been imported. Re-initialisation is not supported.",
    )
    assert entries(error) == []
    assert set(result["second_names"]) <= INTERPRETER_NAMES
    assert result["held"]
    assert set(result["first_names"]) == NAMESPACE


SUBINTERPRETER_IMPORT = """
import json, traceback
try:
    import corvane.portfolio.instruments.bonds
except BaseException as exc:
    files = [f.f_code.co_filename for f, _ in traceback.walk_tb(exc.__traceback__)]
    print("SUB " + json.dumps([type(exc).__name__, str(exc), files]), flush=True)
else:
    print("SUB null", flush=True)
"""


@pytest.mark.parametrize("first_import", ["succeeded", "failed"])
def test_second_interpreter_is_refused(first_import):
    breaker = 'sys.modules["corvane.observable"] = None' if first_import == "failed" else ""
    body = f"""
import _xxsubinterpreters as interpreters
{breaker}
first = attempt()
interpreter = interpreters.create(isolated=False)
interpreters.run_string(interpreter, {SUBINTERPRETER_IMPORT!r})
interpreters.destroy(interpreter)
report(first=first)
"""
    output = run_python(PRELUDE + body).stdout
    first = json.loads(output.split("RESULT ", 1)[1])["first"]
    assert (first is None) == (first_import == "succeeded")
    sub = [line.removeprefix("SUB ") for line in output.splitlines() if line.startswith("SUB ")]
    assert len(sub) == 1
    kind, message, files = json.loads(sub[0])
    assert (kind, message) == (
        "ImportError",
        "Interpreter change detected - this module can only be loaded into one interpreter per process.",
    )
    assert "corvane/portfolio/instruments/bonds" not in files


def test_create_copies_spec_attributes():
    result = run_case(
        """
        import _imp
        origin = importlib.util.find_spec(NAME).origin

        class Spec:
            name = NAME
            def __init__(self, **attributes):
                self.origin = origin
                self.__dict__.update(attributes)

        class BrokenParent(Spec):
            @property
            def parent(self):
                raise LookupError("parent unavailable")

        class MissingParent(Spec):
            @property
            def parent(self):
                raise AttributeError("parent")

        full = _imp.create_dynamic(Spec(loader="a loader", parent="a parent", submodule_search_locations=["a path"]))
        bare = _imp.create_dynamic(MissingParent(submodule_search_locations=None))
        try:
            _imp.create_dynamic(BrokenParent(loader="a loader"))
        except BaseException as exc:
            broken = dump(exc)
        else:
            broken = None
        imported = importlib.import_module(NAME)
        held = _imp.create_dynamic(Spec(loader="other", submodule_search_locations=["other"]))
        report(
            full={k: v for k, v in vars(full).items() if k in ("__name__", "__loader__", "__package__", "__path__")},
            full_file_is_origin=full.__file__ == origin,
            full_names=sorted(vars(full)),
            bare_names=sorted(vars(bare)),
            bare_package=bare.__package__,
            broken=broken,
            distinct=full is not bare and imported is not full and imported is not bare,
            held=held is imported,
            held_has_path=hasattr(held, "__path__"),
        )
        """
    )
    assert result["full"] == {
        "__name__": "corvane.portfolio.instruments.bonds",
        "__loader__": "a loader",
        "__package__": "a parent",
        "__path__": ["a path"],
    }
    assert result["full_file_is_origin"]
    assert "FixedRateBonds" not in result["full_names"]  # create alone runs no exec step
    assert "__path__" not in result["bare_names"]
    assert result["bare_package"] is None
    broken = result["broken"]
    assert (broken["type"], broken["message"]) == ("LookupError", "parent unavailable")
    assert entries(broken) == []
    assert result["distinct"]
    assert result["held"] and not result["held_has_path"]


# ---------------------------------------------------------------------------
# Imported-type checks. All failing cases run one after another in a single
# interpreter; each failed exec step leaves the module ready to be tried again.

BATCH = """
capi = ctypes.pythonapi
capi.PyCapsule_New.restype = ctypes.py_object
capi.PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
CAPSULE_NAME = b"corvane.method_table"

def table_value(kind):
    if kind == "int":
        return 1
    if kind == "named":
        return capi.PyCapsule_New(1, CAPSULE_NAME, None)
    capsule = capi.PyCapsule_New(1, None, None)
    ctypes.c_void_p.from_address(id(capsule) + object.__basicsize__).value = None  # its pointer
    return capsule

def replacement(type_name, kind, args):
    if kind == "type":
        return _bonds_tests.make_type(type_name, *args)
    if kind == "table":
        made = _bonds_tests.make_type(type_name, args[0], 0)
        setattr(made, TABLE_KEY, table_value(args[1]))
        return made
    return args[0]

results = {}
for case, patches in CASES.items():
    undo = []
    for module_name, attribute, kind, args in patches:
        if kind == "unimportable":
            undo.append((sys.modules, module_name, sys.modules[module_name]))
            sys.modules[module_name] = None
            continue
        module = sys.modules[module_name]
        undo.append((vars(module), attribute, getattr(module, attribute)))
        if kind == "delete":
            delattr(module, attribute)
        else:
            setattr(module, attribute, replacement(attribute, kind, args))
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            results[case] = attempt()
    finally:
        for namespace, key, value in reversed(undo):
            namespace[key] = value
results["clean import afterwards"] = attempt()
report(**results)
"""


def _size_message(module, name, expected, got):
    return (
        f"{module}.{name} size changed, may indicate binary incompatibility. "
        f"Expected {expected} from C header, got {got} from PyObject"
    )


def _type_cases():
    """case id -> (patches, expected exception type, expected message)"""
    date_too_small = ("corvane.time.date", "Date", "type", [23, 0])
    date_error = ("ValueError", _size_message("corvane.time.date", "Date", 24, 23))
    cases = {}
    for module, name, size, warns, table in IMPORTED_TYPES:
        if size > 16:  # a type cannot be smaller than the object header
            cases[f"{name} one byte too small"] = (
                [(module, name, "type", [size - 1, 0, table])],
                ("ValueError", _size_message(module, name, size, size - 1)),
            )
        larger = (module, name, "type", [size + 8, 0, table])
        if warns:
            cases[f"{name} larger"] = (
                [larger],
                ("RuntimeWarning", _size_message(module, name, size, size + 8)),
            )
        else:
            # passes silently: the import goes on to fail at the later Date
            cases[f"{name} larger"] = ([larger, date_too_small], date_error)
    schedule = ("corvane.time.schedule", "Schedule")
    schedules_too_small = ("corvane.portfolio.time.schedules", "Schedules", "type", [71, 0])
    schedules_error = ("ValueError", _size_message("corvane.portfolio.time.schedules", "Schedules", 72, 71))
    cases.update(
        {
            "item size 1 counts as 8, one short": (
                [(*schedule, "type", [143, 1])],
                ("ValueError", _size_message(*schedule, 152, 151)),
            ),
            "item size 1 counts as 8, exact": ([(*schedule, "type", [144, 1]), schedules_too_small], schedules_error),
            "item size 9 passes without warning": (
                [(*schedule, "type", [144, 9]), schedules_too_small],
                schedules_error,
            ),
            "item size 0 counts as 0": (
                [(*schedule, "type", [144, 0])],
                ("ValueError", _size_message(*schedule, 152, 144)),
            ),
            "not a type": (
                [("corvane.time.date", "Date", "value", [42])],
                ("TypeError", "corvane.time.date.Date is not a type object"),
            ),
            "type missing": (
                [("corvane.observable", "Observer", "delete", [])],
                ("AttributeError", "module 'corvane.observable' has no attribute 'Observer'"),
            ),
            "module unimportable": (
                [("corvane.instrument", None, "unimportable", [])],
                ("ModuleNotFoundError", "import of corvane.instrument halted; None in sys.modules"),
            ),
            "method table no capsule": (
                [("corvane.instruments.bond", "Bond", "table", [40, "int"])],
                ("ValueError", "PyCapsule_GetPointer called with invalid PyCapsule object"),
            ),
            "method table named capsule": (
                [("corvane.instruments.bond", "Bond", "table", [40, "named"])],
                ("ValueError", "PyCapsule_GetPointer called with incorrect name"),
            ),
            "method table null pointer": (
                [("corvane.instruments.bond", "Bond", "table", [40, "null"])],
                ("ValueError", "PyCapsule_GetPointer called with invalid PyCapsule object"),
            ),
        }
    )
    for module, name, size, _, table in IMPORTED_TYPES:
        if table:
            cases[f"{name} without method table"] = (
                [(module, name, "type", [size, 0, False])],
                ("KeyError", repr(TABLE_KEY)),
            )
    return cases


TYPE_CASES = _type_cases()


@pytest.fixture(scope="module")
def type_check_results():
    cases = {case: patches for case, (patches, _) in TYPE_CASES.items()}
    return run_case(f"CASES = {cases!r}\n" + BATCH)


@pytest.mark.parametrize("case", list(TYPE_CASES))
def test_imported_type_check(type_check_results, case):
    _, (kind, message) = TYPE_CASES[case]
    error = type_check_results[case]
    assert error is not None, "the import succeeded"
    assert (error["type"], error["message"]) == (kind, message)
    assert entries(error) == [ENTRIES.module_init.setup]


def test_imported_type_checks_leave_the_module_importable(type_check_results):
    assert type_check_results["clean import afterwards"] is None


def test_larger_sibling_type_warns_and_import_succeeds():
    result = run_case(
        """
        corvane.instruments.bond.Bond = _bonds_tests.make_type("Bond", 48, 3, True)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            error = attempt()
        report(error=error, warnings=[[w.category.__name__, str(w.message)] for w in caught])
        """
    )
    assert result["error"] is None
    # the warning names the basic size alone, without the item size
    assert result["warnings"] == [["RuntimeWarning", _size_message("corvane.instruments.bond", "Bond", 40, 48)]]


# ---------------------------------------------------------------------------
# NumPy's native array interface

ARRAY_API_SETUPS = {
    "no _ARRAY_API": """
        sys.modules["numpy._core._multiarray_umath"] = types.ModuleType("numpy._core._multiarray_umath")
    """,
    "_ARRAY_API no capsule": """
        fake = types.ModuleType("numpy._core._multiarray_umath")
        fake._ARRAY_API = 1
        sys.modules["numpy._core._multiarray_umath"] = fake
    """,
}


@pytest.mark.parametrize("inside_handler", [False, True], ids=["plain", "inside an except clause"])
@pytest.mark.parametrize(
    "setup, context",
    [
        (
            ARRAY_API_SETUPS["no _ARRAY_API"],
            ("AttributeError", "module 'numpy._core._multiarray_umath' has no attribute '_ARRAY_API'"),
        ),
        (ARRAY_API_SETUPS["_ARRAY_API no capsule"], ("RuntimeError", "_ARRAY_API is not PyCapsule object")),
    ],
    ids=list(ARRAY_API_SETUPS),
)
def test_array_interface_failure_becomes_import_error(setup, context, inside_handler):
    result = run_case(
        textwrap.dedent(setup)
        + textwrap.dedent(
            f"""
            if {inside_handler}:
                try:
                    raise KeyError("unrelated")
                except KeyError:
                    error = attempt()
            else:
                error = attempt()
            report(error=error)
            """
        )
    )
    error = result["error"]
    assert (error["type"], error["message"]) == ("ImportError", "numpy._core.multiarray failed to import")
    assert entries(error)[0] == ENTRIES.module_init.array_api
    assert entry_names(error) == [INIT, IMPORT_ARRAY]
    cause = error["context"]
    assert (cause["type"], cause["message"]) == context
    assert entry_names(cause) == [IMPORT_ARRAY]


def test_array_interface_failure_outside_exception_passes_unchanged():
    result = run_case(
        """
        class Stop(BaseException):
            pass

        class Broken(types.ModuleType):
            @property
            def _ARRAY_API(self):
                raise Stop("stopped")

        sys.modules["numpy._core._multiarray_umath"] = Broken("numpy._core._multiarray_umath")
        report(error=attempt())
        """
    )
    error = result["error"]
    assert (error["type"], error["message"]) == ("Stop", "stopped")
    assert entries(error)[0] == ENTRIES.module_init.array_api
    assert entry_names(error) == [INIT, IMPORT_ARRAY]


def test_array_interface_falls_back_to_numpy_core():
    result = run_case(
        """
        # NumPy 2 keeps the array interface in numpy._core, NumPy 1 in numpy.core.
        real = sys.modules.get("numpy._core._multiarray_umath") or sys.modules["numpy.core._multiarray_umath"]
        legacy = types.ModuleType("numpy.core._multiarray_umath")
        legacy._ARRAY_API = real._ARRAY_API
        sys.modules["numpy._core._multiarray_umath"] = None
        sys.modules["numpy.core._multiarray_umath"] = legacy
        with record_imports() as imports:
            error = attempt()
        report(error=error, imports=imports.names)
        """
    )
    assert result["error"] is None
    assert result["imports"][-2:] == ["numpy._core._multiarray_umath", "numpy.core._multiarray_umath"]


# ---------------------------------------------------------------------------
# The NaT sentinel

# Replaces numpy.datetime64 by a callable whose result's view() gives VIEW.
FAKE_DATETIME64 = """
calls = []
class Viewed:
    def view(self, *args):
        calls.append(["view", *args])
        return VIEW
def fake_datetime64(*args):
    calls.append(["datetime64", *args])
    return Viewed()
numpy.datetime64 = fake_datetime64
"""

# Removes np from the module namespace between its binding and the NaT step.
DROP_NP = """
saved_import = builtins.__import__
def hook(name, *args, **kwargs):
    if name == "numpy._core._multiarray_umath":
        vars(sys.modules[NAME]).pop("np", None)
    return saved_import(name, *args, **kwargs)
builtins.__import__ = hook
"""


@pytest.mark.parametrize(
    "setup, expected",
    [
        ("numpy.datetime64 = None", ("TypeError", "'NoneType' object is not callable")),
        ("VIEW = 'not a number'\n" + FAKE_DATETIME64, ("TypeError", None)),
        ("VIEW = 2**63\n" + FAKE_DATETIME64, ("OverflowError", None)),
        ("VIEW = -2**64\n" + FAKE_DATETIME64, ("OverflowError", None)),
        (DROP_NP, ("NameError", "name 'np' is not defined")),
        ("VIEW = numpy.int64(-5)\n" + FAKE_DATETIME64, None),
        ("VIEW = -2**63\n" + FAKE_DATETIME64, None),
        ("builtins.np = numpy\n" + DROP_NP, None),
    ],
    ids=[
        "datetime64 not callable",
        "view gives no integer",
        "view gives 2**63",
        "view gives -2**64",
        "np missing",
        "view gives a numpy integer",
        "view gives the smallest int64",
        "np found in builtins",
    ],
)
def test_nat_step(setup, expected):
    result = run_case(setup + "\nerror = attempt()\nreport(error=error, calls=globals().get('calls'))\n")
    error = result["error"]
    if expected is None:
        assert error is None
    else:
        assert error is not None, "the import succeeded"
        kind, message = expected
        assert error["type"] == kind
        if message is not None:
            assert error["message"] == message
        assert entries(error) == [ENTRIES.module_init.nat]
    if result["calls"] is not None:
        assert result["calls"] == [["datetime64", "NaT", "D"], ["view", "i8"]]


# ---------------------------------------------------------------------------
# A failed exec step: what the module keeps, and a new attempt from the start

FAILURES = {
    ENTRIES.module_init.bind_numpy: (
        """
        class Blocker:
            @staticmethod
            def find_spec(name, path=None, target=None):
                if name == "numpy":
                    raise ImportError("numpy blocked")
        saved_import = builtins.__import__
        def hook(name, *args, **kwargs):
            if name == "corvane.portfolio.time.schedules":  # the last type import
                sys.modules.pop("numpy", None)
                sys.meta_path.insert(0, Blocker)
            return saved_import(name, *args, **kwargs)
        builtins.__import__ = hook
        def undo():
            builtins.__import__ = saved_import
            sys.meta_path.remove(Blocker)
            sys.modules["numpy"] = numpy
        """,
        ("ImportError", "numpy blocked"),
        {"__builtins__", "FixedRateBonds"},
    ),
    ENTRIES.module_init.array_api: (
        """
        saved_umath = sys.modules.get("numpy._core._multiarray_umath")  # None on NumPy 1
        sys.modules["numpy._core._multiarray_umath"] = types.ModuleType("numpy._core._multiarray_umath")
        def undo():
            if saved_umath is None:
                del sys.modules["numpy._core._multiarray_umath"]
            else:
                sys.modules["numpy._core._multiarray_umath"] = saved_umath
        """,
        ("ImportError", "numpy._core.multiarray failed to import"),
        {"__builtins__", "FixedRateBonds", "np"},
    ),
    ENTRIES.module_init.nat: (
        """
        saved_datetime64 = numpy.datetime64
        numpy.datetime64 = None
        def undo():
            numpy.datetime64 = saved_datetime64
        """,
        ("TypeError", "'NoneType' object is not callable"),
        {"__builtins__", "FixedRateBonds", "np"},
    ),
}


@pytest.mark.parametrize("entry", list(FAILURES), ids=lambda entry: str(entry.line))
def test_failed_exec_keeps_namespace_and_next_import_starts_over(entry):
    setup, (kind, message), kept = FAILURES[entry]
    result = run_case(
        textwrap.dedent(setup)
        + """
failed, error = exec_fresh()
undo()
still_registered = sys.modules.get(NAME) is failed
del sys.modules[NAME]
with record_imports() as imports:
    again = attempt()
module = sys.modules.get(NAME)
report(
    error=error,
    kept=sorted(vars(failed)),
    np_is_numpy=vars(failed).get("np", numpy) is numpy,
    still_registered=still_registered,
    again=again,
    imports=imports.names,
    new_module=module is not failed,
    same_type=module.FixedRateBonds is failed.FixedRateBonds,
    names=sorted(vars(module)),
)
"""
    )
    error = result["error"]
    assert (error["type"], error["message"]) == (kind, message)
    assert entries(error)[0] == entry
    assert set(result["kept"]) - INTERPRETER_NAMES == kept
    assert result["np_is_numpy"]
    assert result["still_registered"], "the exec step's own sys.modules entry stays"
    assert result["again"] is None
    assert exec_imports(result["imports"]) == EXEC_IMPORTS  # every type import runs again
    assert result["new_module"] and result["same_type"]
    assert set(result["names"]) == NAMESPACE

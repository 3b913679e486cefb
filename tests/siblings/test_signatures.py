"""Every public callable of the stand-in modules has a signature that
inspect.signature reads, and it has the parameters its typing stub declares."""

from __future__ import annotations

import ast
import importlib
import inspect
import pathlib

import pytest

STAND_IN_MODULES = [
    "corvane.time.date",
    "corvane.time.daycounter",
    "corvane.time.schedule",
    "corvane.observable",
    "corvane.instrument",
    "corvane.instruments.bond",
    "corvane.instruments.bonds.fixedratebond",
    "corvane.portfolio.time.schedules",
]


def stub_of(module) -> ast.Module:
    path = pathlib.Path(module.__file__).parent / (module.__name__.rsplit(".", 1)[1] + ".pyi")
    return ast.parse(path.read_text())


def stub_parameters(function: ast.FunctionDef, drop_first: bool) -> list[tuple[str, str]]:
    """(name, kind) of each parameter, as inspect names the kinds."""
    args = function.args
    named = (
        [(a.arg, "POSITIONAL_ONLY") for a in args.posonlyargs]
        + [(a.arg, "POSITIONAL_OR_KEYWORD") for a in args.args]
        + [(a.arg, "KEYWORD_ONLY") for a in args.kwonlyargs]
    )
    return named[1:] if drop_first else named


def runtime_parameters(callable_, drop_first: bool) -> list[tuple[str, str]]:
    named = [(p.name, p.kind.name) for p in inspect.signature(callable_).parameters.values()]
    return named[1:] if drop_first else named


def is_property(function: ast.FunctionDef) -> bool:
    return any(isinstance(d, ast.Name) and d.id == "property" for d in function.decorator_list)


def public_callables():
    """(id, runtime callable, stub function or None for a class without a constructor, drop self)."""
    for name in STAND_IN_MODULES:
        module = importlib.import_module(name)
        stub = {node.name: node for node in stub_of(module).body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
        for attribute, value in vars(module).items():
            if attribute.startswith("_") or getattr(value, "__module__", None) != name:
                continue
            if isinstance(value, type):
                methods = {n.name: n for n in stub[attribute].body if isinstance(n, ast.FunctionDef)}
                constructor = methods.get("__new__") or methods.get("__init__")
                yield f"{name}.{attribute}", value, constructor, False
                for method, descriptor in vars(value).items():
                    if method.startswith("_") or not callable(getattr(value, method)):
                        continue
                    bound_to_class = (
                        isinstance(descriptor, classmethod) or type(descriptor).__name__ == "classmethod_descriptor"
                    )
                    yield (
                        f"{name}.{attribute}.{method}",
                        getattr(value, method),
                        methods.get(method),
                        not bound_to_class,
                    )
            elif callable(value):
                yield f"{name}.{attribute}", value, stub.get(attribute), False


CALLABLES = list(public_callables())


@pytest.mark.parametrize("callable_, stub, drop_self", [c[1:] for c in CALLABLES], ids=[c[0] for c in CALLABLES])
def test_signature_is_readable_and_matches_the_stub(callable_, stub, drop_self):
    expected = stub_parameters(stub, drop_first=True) if stub is not None else []
    assert stub is not None or isinstance(callable_, type), "no stub for a public function or method"
    assert runtime_parameters(callable_, drop_self) == expected


def test_every_method_the_stubs_declare_exists():
    for name in STAND_IN_MODULES:
        module = importlib.import_module(name)
        for node in stub_of(module).body:
            if not isinstance(node, ast.ClassDef):
                continue
            cls = getattr(module, node.name)
            for function in node.body:
                if (
                    isinstance(function, ast.FunctionDef)
                    and not function.name.startswith("_")
                    and not is_property(function)
                ):
                    assert callable(getattr(cls, function.name)), f"{name}.{node.name}.{function.name}"


def test_the_walk_sees_every_stand_in_type():
    names = {c[0].rsplit(".", 1)[1] for c in CALLABLES if isinstance(c[1], type)}
    assert names == {
        "Period",
        "Date",
        "DayCounter",
        "Schedule",
        "Observable",
        "Observer",
        "Instrument",
        "Price",
        "Bond",
        "FixedRateBond",
        "Schedules",
    }
    assert {"clean_price", "generate", "year_fraction", "isoformat", "cashflows"} <= {
        c[0].rsplit(".", 1)[1] for c in CALLABLES
    }

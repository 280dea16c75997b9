"""The type stubs of the extension module, as installed: made from the module
they sit beside (not from another vokutil the build's interpreter held), with
the types its arguments take rather than ``object``."""

import ast
import inspect
from pathlib import Path

import pytest

import vokutil
from vokutil import _core

STUB = Path(_core.__file__).with_name("_core.pyi")


@pytest.fixture(scope="module")
def stub() -> ast.Module:
    if not STUB.exists():
        pytest.skip(f"{STUB} is not installed (a build without stubs)")
    return ast.parse(STUB.read_text())


def names(node) -> set:
    return {n.name for n in node.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}


def test_the_stub_names_every_function_and_class_of_its_module(stub):
    public = {name for name, value in vars(_core).items()
              if not name.startswith("_") and (callable(value) or inspect.isclass(value))}
    assert public <= names(stub)
    classes = {n.name: n for n in stub.body if isinstance(n, ast.ClassDef)}
    for cls in ("Calendar", "SessionTemplate"):
        # The extension's own methods; the package adds some in Python, which
        # the module's stub does not hold.
        methods = {name for name, value in vars(getattr(vokutil, cls)).items()
                   if not name.startswith("_") and not inspect.isfunction(getattr(value, "__func__", value))}
        assert methods <= names(classes[cls]), cls


@pytest.mark.parametrize("method,argument,words", [
    ("is_trading_day", "date", "datetime.date"),
    ("trading_days", "start", "numpy.datetime64"),
    ("sessions", "template", "SessionTemplate | str"),
    ("slots", "freq", "datetime.timedelta"),
    ("trading_day_dates", "trade_date", "int | str"),
    ("from_file", "path", "os.PathLike"),
    ("__init__", "holidays", "datetime.date"),
])
def test_calendar_arguments_have_their_types(stub, method, argument, words):
    calendar = next(n for n in stub.body if isinstance(n, ast.ClassDef) and n.name == "Calendar")
    function = next(n for n in calendar.body if isinstance(n, ast.FunctionDef) and n.name == method)
    arguments = {a.arg: a for a in function.args.args + function.args.kwonlyargs}
    annotation = ast.unparse(arguments[argument].annotation)
    assert words in annotation and "object" not in annotation, annotation

import subprocess
import sys
import os
import types

import morvane
from morvane import morvane as native

from conftest import SANITIZED
import pytest


def test_all_lists_the_registered_classes_in_order():
    expected = [
        "Argument", "Instruction", "Gate", "Instr", "StateVec", "ECC", "ECCs",
        "RawECCs", "Evaluator", "Circ", "IdentityCirc", "IdentityProver", "Proof",
    ]
    names = getattr(native, "__all__", [])
    # Classes are registered in this order as they exist.
    assert names == [n for n in expected if n in names]
    for name in names:
        cls = getattr(native, name)
        assert isinstance(cls, type)
        assert cls.__module__ == "builtins"
        assert cls.__name__ == name
        assert getattr(morvane, name) is cls


def test_module_has_nothing_but_classes():
    standard = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__all__"}
    extra = set(vars(native)) - standard - set(getattr(native, "__all__", []))
    assert extra == set()
    assert not any(isinstance(v, types.BuiltinFunctionType) for v in vars(native).values())


def test_docstring_names_the_package():
    assert native.__doc__.splitlines()[0] == "Python extension module entrypoint."
    assert "`python/morvane/__init__`." in native.__doc__


def test_second_import_returns_the_same_module_object():
    first = sys.modules.pop("morvane.morvane")
    try:
        import importlib

        again = importlib.import_module("morvane.morvane")
        assert again is first
    finally:
        sys.modules["morvane.morvane"] = first


@pytest.mark.skipif(SANITIZED, reason="stub check runs once, on the release build")
def test_stub_matches_module():
    env = dict(os.environ)
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "morvane"],
        capture_output=True, text=True, env=env,
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_second_interpreter_is_refused():
    import _xxsubinterpreters as interpreters

    interp = interpreters.create()
    try:
        with pytest.raises(interpreters.RunFailedError, match="ImportError"):
            interpreters.run_string(interp, "import morvane")
    finally:
        interpreters.destroy(interp)
    assert morvane.__name__ == "morvane"  # the first interpreter keeps working

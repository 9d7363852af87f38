"""The README's Python examples, as a reader copies them: they type-check
against the package's stub and they run, printing what the README says."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

import morvane
from conftest import SANITIZED

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
PACKAGE_ROOT = str(pathlib.Path(morvane.__file__).parents[1])


@pytest.fixture
def examples(tmp_path):
    """The README's Python blocks in order, as one program (later blocks use
    the names of earlier ones), written into an empty folder."""
    blocks = re.findall(r"^```python\n(.*?)^```", README.read_text(encoding="utf-8"), re.S | re.M)
    assert len(blocks) >= 5
    path = tmp_path / "readme_examples.py"
    path.write_text("\n".join(blocks), encoding="utf-8")
    return path


@pytest.mark.skipif(SANITIZED, reason="a static check: runs once, on the release build")
def test_readme_examples_type_check_against_the_stub(examples):
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(examples.parent / ".mypy_cache"), examples.name],
        cwd=examples.parent, capture_output=True, text=True, env=dict(os.environ, MYPYPATH=PACKAGE_ROOT),
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_readme_examples_run_and_print_what_it_says(examples):
    result = subprocess.run(
        [sys.executable, examples.name],
        cwd=examples.parent, capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT),
    )
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert "230 classes" in lines
    # filter_single: the classes joined by " & ", the first one the class of the empty circuit.
    start = lines.index("230 classes") + 1
    printed = "\n".join(lines[start:lines.index("}", start) + 1])
    assert printed.count("ECC {") == 22 and printed.startswith("ECC {\n\t,\n\tcx(0, 1) cx(0, 1),\n")
    assert "['#0 Exploring  (0 queued, 1 ECCs, 0 circs, 0 circs perm)']" in lines
    qubit_order = lines.index("[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]]")
    assert lines[qubit_order + 1:qubit_order + 3] == [
        "[0.0000, 1.0000, 0.0000, 0.0000]", "[0.0000, 0.0000, 0.0000, 1.0000]",
    ]
    assert "refused: Matrix must have a number of rows that is a power of two" in lines

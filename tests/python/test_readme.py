"""The README's Python examples, as a reader copies them: they type-check
against the package's stub and they run, printing what the README says."""

import os
import pathlib
import re
import subprocess
import sys
import textwrap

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


# The Failures section's examples, as a reader runs them: what each raises,
# and the message, which the README quotes (None: the README quotes none, or
# only its start).
FAILURES = [
    ('Evaluator("3")', "TypeError", "argument 'nqubits': 'str' object cannot be interpreted as an integer"),
    ("Evaluator(-1)", "OverflowError", "out of range integral type conversion attempted"),
    ("RawECCs.generate(Evaluator(2), [h], 2**32)", "OverflowError", None),
    ("Instr(h, [300])", "OverflowError", None),
    ("Circ([h(0)], [0, 256])", "OverflowError", None),
    ("h(300)", "TypeError", None),
    ("h(0, 1)", "PanicException", "Number of arguments not match for gate h"),
    ("Evaluator(6)", "PanicException", "At most 5 qubits can be evaluated, not 6"),
    ("Evaluator(2).evaluate([h(5)])", "PanicException", "Qubit index 5 is out of range for a state of 2 qubits"),
    ("Circ([h(0)], [0, 9])", "PanicException", "Permutation values must be less than 8"),
    ("StateVec.random(33)", "PanicException",
     "Number of qubits too large, resulting in overflow for state vector size."),
    ("Evaluator(2).evaluate([cx(0, 0)])", "PanicException", "Qubit index 0 is given twice"),
    ("state = StateVec.random(2)\nstate *= cx(0, 0)", "PanicException", "Qubit index 0 is given twice"),
    ("IdentityCirc(Circ([cx(0, 0), cx(0, 0)]))", "PanicException", "Qubit index 0 is given twice"),
    ("StateVec.random(2)[99]", "IndexError", None),
    ('Gate("ccz", [], np.diag([1, 1, 1, 1, 1, 1, 1, -1]).astype(complex))(0, 1, 2)', "ValueError", None),
    ("IdentityCirc.from_python({})", "Exception", "missing field `instrs`"),
    ('ECCs.from_postcard("/nonexistent")', "OSError", "Failed to open file: No such file or directory (os error 2)"),
    ('small.dump_postcard("/nonexistent/x.ecc")', "OSError", None),
    ('open("empty", "wb").close()\nECCs.from_postcard("empty")', "ValueError",
     "Failed to read postcard data: Hit the end of buffer, expected more data"),
    ('ECCs.from_postcard(".")', "ValueError", "Failed to read postcard data: Hit the end of buffer, expected more data"),
    ('small.dump_quartz("small.json")\nECCs.from_postcard("small.json")', "PanicException", None),
    ('small.dump_postcard("/dev/full")', "ValueError", "Failed to write postcard data: No space left on device (os error 28)"),
    ('small.dump_quartz("/dev/full")', "ValueError", "Failed to write JSON: No space left on device (os error 28)"),
    ('Gate("bad", [], np.zeros((3, 3), complex))', "PanicException",
     "Matrix must have a number of rows that is a power of two"),
    ('Gate("bad", [], np.zeros((2, 4), complex))', "PanicException", "Matrix must be squared"),
    ("IdentityCirc(Circ([h(0)]))", "PanicException", None),
]


def test_the_failures_raise_what_the_readme_says(tmp_path):
    text = " ".join(README.read_text(encoding="utf-8").split())
    cases = "".join(
        f"try:\n{textwrap.indent(code, '    ')}\n    print('nothing')\n"
        "except BaseException as e:\n    print(type(e).__name__, '|', e)\n" for code, _, _ in FAILURES)
    script = ("import numpy as np\nfrom morvane import *\nh, cx = Gate.from_name('h'), Gate.from_name('cx')\n"
              "small = RawECCs.generate(Evaluator(2), [h, cx], 2)[0].simplify()\n" + cases)
    result = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True,
                            env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT))
    assert result.returncode == 0, result.stderr
    raised = [line.split(" | ", 1) for line in result.stdout.splitlines()[1:]]
    assert len(raised) == len(FAILURES)
    for (code, kind, message), (got_kind, got) in zip(FAILURES, raised):
        assert (got_kind, code) == (kind, code)
        if message is not None:
            assert (got, code) == (message, code)
            assert message in text, message
    # Every fatal assertion prints its line on standard error.
    panics = [m for _, k, m in FAILURES if k == "PanicException"]
    assert result.stderr.count("morvane panicked: ") == len(panics)


@pytest.mark.parametrize("gates, qubits, size, panics", [
    ("h,t", 1, 9, False), ("h,s", 1, 30, False), ("h,t,cx", 2, 9, True)])
def test_which_classes_of_more_than_8_gates_build_a_prover(gates, qubits, size, panics):
    script = (f"from morvane import *\nimport os\nos.dup2(os.open(os.devnull, os.O_WRONLY), 1)\n"
              f"gates = [Gate.from_name(n) for n in {gates!r}.split(',')]\n"
              f"IdentityProver.build_from_eccs(RawECCs.generate(Evaluator({qubits}), gates, {size})[0].simplify())\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT))
    message = "subcircuit cuts are enumerated for identities of at most 19 gates, not 20"
    assert (message in result.stderr, result.returncode != 0) == (panics, panics), result.stderr
    assert f"`{gates}` on {qubits} qubit" in " ".join(README.read_text(encoding="utf-8").split())

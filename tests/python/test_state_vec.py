import cmath
import inspect
import math
import subprocess
import sys

import pytest
from hypothesis import given, settings, strategies as st

import morvane
from morvane import StateVec

from conftest import SANITIZED, skip_unless_address_space_can_be_limited_to

needs_instr = pytest.mark.skipif(
    not hasattr(morvane, "Instr"), reason="the Instr and Gate classes are not registered"
)


def amplitudes(s):
    return [s[i] for i in range(s.len())]


def test_sizes_and_stored_values():
    s = StateVec([1.0, 0.0], [0.0, 0.0])
    assert (s.nqubits(), s.len()) == (1, 2)
    one = StateVec([1.0], [0.0])
    assert (one.nqubits(), one.len()) == (0, 1)
    # Any sequence of numbers, by keyword too; nothing is normalised.
    t = StateVec(im=(0, 0, 0, 2), re=[3, 4.5, 0, 0])
    assert (t.nqubits(), t.len()) == (2, 4)
    assert amplitudes(t) == [3 + 0j, 4.5 + 0j, 0j, 2j]


@pytest.mark.parametrize(
    "re, im, message",
    [
        ([], [], "Length must be a power of 2"),
        ([1, 0, 0], [0, 0, 0], "Length must be a power of 2"),
        ([1, 0], [0], "Real and imaginary parts must have the same length"),
        ([1], [0, 0, 0], "Real and imaginary parts must have the same length"),
    ],
)
def test_constructor_refuses_bad_lengths(raises_panic, re, im, message):
    with raises_panic() as caught:
        StateVec(re, im)
    assert str(caught.value).startswith(message)


@pytest.mark.parametrize(
    "re, im, arg",
    [("10", [0, 0], "re"), ([1, 0], "00", "im"), ([1, "x"], [0, 0], "re"), ([1, 0], 5, "im")],
)
def test_constructor_conversion_errors_name_the_argument(re, im, arg):
    with pytest.raises(TypeError, match=f"argument '{arg}'"):
        StateVec(re, im)


def test_normalize_and_check():
    s = StateVec([3.0, 4.0], [0.0, 0.0])
    assert not s.check()
    assert s.normalize() is None
    assert s[0] == pytest.approx(0.6) and s[1] == pytest.approx(0.8)
    assert s.check()
    # The phase is canonical afterwards: amplitude 0 real and non-negative.
    p = StateVec([0.0, 2.0], [2.0, 0.0])
    p.normalize()
    assert p == StateVec([math.sqrt(0.5), 0.0], [0.0, -math.sqrt(0.5)])


@pytest.mark.parametrize("tiny", [0.0, 1e-170])
def test_normalize_of_a_vanishing_state_gives_the_first_basis_state(tiny):
    s = StateVec([tiny, tiny, 0.0, tiny], [0.0, -tiny, tiny, 0.0])
    s.normalize()
    assert amplitudes(s) == [1 + 0j, 0j, 0j, 0j]
    assert s.check()


def test_normalize_arg_makes_the_reference_real():
    s = StateVec([0.0, 0.5], [1.0, 0.0])
    s.normalize_arg()
    assert s[0] == 1 + 0j
    assert math.copysign(1.0, s[0].imag) == 1.0  # exactly +0.0
    assert s[1] == pytest.approx(-0.5j)
    # Amplitude 0 is zero: the last amplitude becomes real.
    t = StateVec([0.0, 0.6, 0.0, 0.0], [0.0, 0.0, 0.0, -1.0])
    t.normalize_arg()
    assert t == StateVec([0.0, 0.0, 0.0, 1.0], [0.0, 0.6, 0.0, 0.0])
    # The amplitudes cancel out: no NaN.
    u = StateVec([0.0, 0.0, 0.0, 0.0], [0.0, 1.0, -1.0, 0.0])
    u.normalize_arg()
    assert amplitudes(u) == [0j, 1 + 0j, -1 + 0j, 0j]


@settings(max_examples=25, deadline=None)
@given(st.floats(min_value=-math.pi, max_value=math.pi), st.integers(min_value=0, max_value=4))
def test_global_phase_disappears(theta, n):
    s = StateVec.random(n)
    phase = cmath.exp(1j * theta)
    rotated = [a * phase for a in amplitudes(s)]
    t = StateVec([a.real for a in rotated], [a.imag for a in rotated])
    t.normalize_arg()
    assert t == s
    assert t.hash_value() == s.hash_value()


def test_item_access():
    s = StateVec([0.5, 0.5], [0.0, 0.0])
    assert isinstance(s[0], complex) and s[0] == 0.5 + 0j
    s[0] = 1j
    assert s[0] == 1j and s[0].real == 0.0
    s[1] = 2
    assert s[1] == 2 + 0j

    class Convertible:
        def __complex__(self):
            return 0.25 - 0.75j

    s[1] = Convertible()
    assert s[1] == 0.25 - 0.75j


@pytest.mark.parametrize(
    "index, value, error, match",
    [
        (2, 1.0, IndexError, "out of range"),
        (2**40, 1.0, OverflowError, None),
        (-1, 1.0, OverflowError, None),
        ("0", 1.0, TypeError, "argument 'index'"),
        (1.0, 1.0, TypeError, "argument 'index'"),
        (0, "x", TypeError, "argument 'value'"),
        (0, None, TypeError, "argument 'value'"),
    ],
)
def test_item_errors_leave_the_state_alone(index, value, error, match):
    s = StateVec([0.5, 0.5], [0.0, 0.0])
    with pytest.raises(error, match=match):
        s[index] = value
    if not isinstance(value, str) and value is not None:
        with pytest.raises(error, match=match):
            s[index]
    assert amplitudes(s) == [0.5 + 0j, 0.5 + 0j]


def test_items_cannot_be_deleted():
    s = StateVec([1.0, 0.0], [0.0, 0.0])
    with pytest.raises(NotImplementedError, match="can't delete item"):
        del s[0]


def test_equality_only():
    s = StateVec.random(2)
    c = s.clone()
    assert s == c and not (s != c)
    c[0] = 0.0
    assert s != c and s[0] != 0  # the clone is a deep copy
    # Equality is on the 2^-24 grid: 0.0 and -0.0 and 1e-9 are equal.
    assert StateVec([0.0, 1.0], [0.0, 0.0]) == StateVec([-0.0, 1.0 + 1e-9], [1e-9, -0.0])
    assert not (s == 5) and s != 5
    for op in ("<", "<=", ">", ">="):
        with pytest.raises(TypeError):
            eval(f"s {op} c")
    with pytest.raises(TypeError, match="unhashable"):
        hash(s)
    assert StateVec.__hash__ is None


def test_random_states():
    s = StateVec.random(2)
    assert s.check() and s.len() == 4
    assert s[0].real > 0 and math.copysign(1.0, s[0].imag) == 1.0 and s[0].imag == 0.0
    assert StateVec.random(2) != StateVec.random(2)
    assert StateVec.random(num_qubits=0).len() == 1

    sym = StateVec.random_symmetric(3)
    assert sym.check()
    by_weight = {}
    for i in range(8):
        by_weight.setdefault(bin(i).count("1"), set()).add(sym[i])
    assert all(len(v) == 1 for v in by_weight.values())
    assert len({next(iter(v)) for v in by_weight.values()}) == 4


@pytest.mark.parametrize("make", [StateVec.random, StateVec.random_symmetric])
def test_random_limits(raises_panic, make):
    with raises_panic("Number of qubits too large, resulting in overflow for state vector size."):
        make(32)
    with pytest.raises(OverflowError):
        make(-1)
    with pytest.raises(TypeError, match="argument 'num_qubits'"):
        make(2.0)


def test_hash_value_is_the_key_of_the_current_amplitudes():
    s = StateVec([3.0, 4.0], [0.0, 0.0])
    key = s.hash_value()
    assert isinstance(key, int) and 0 <= key < 2**64
    assert s.clone().hash_value() == key
    assert StateVec([3.0 + 1e-9, 4.0], [-0.0, 0.0]).hash_value() == key
    s.normalize()  # the key does not normalise by itself
    assert s.hash_value() != key


@pytest.mark.parametrize(
    "re, im, text",
    [
        ([1, 0], [0, 0], "[1.0000, 0.0000]"),
        ([0.6, 0.0], [0.0, 0.8], "[0.6000, 0.8000j]"),
        ([0.5, 0.5], [0.5, -0.5], "[0.5000+0.5000j, 0.5000-0.5000j]"),
        ([-1e-9, -0.25], [0.0, -0.125], "[-0.0000, -0.2500-0.1250j]"),
    ],
)
def test_text_form(re, im, text):
    assert str(StateVec(re, im)) == text


def test_class_surface():
    assert inspect.signature(StateVec) == inspect.Signature(
        [inspect.Parameter(n, inspect.Parameter.POSITIONAL_OR_KEYWORD) for n in ("re", "im")]
    )
    assert StateVec.__doc__.strip() == "Complex state vector used for randomized circuit evaluation."
    assert not hasattr(StateVec, "__len__")
    assert repr(StateVec([1.0], [0.0])).startswith("<StateVec object at ")
    docs = {
        "hash_value": ("($self)", "Hashes the current normalized state."),
        "random": ("(num_qubits)", "Creates a random normalized state."),
        "random_symmetric": (
            "(num_qubits)",
            "Creates a random state tailored for symmetry-aware evaluator use.",
        ),
        "nqubits": ("($self)", "Returns qubit count."),
        "len": ("($self)", "Returns vector length (`2^nqubits`)."),
        "normalize": ("($self)", "Normalizes the state vector in place."),
        "normalize_arg": (
            "($self)",
            "Canonicalizes global phase for stable equality/hash comparison.",
        ),
        "clone": ("($self)", "Returns a deep copy."),
        "check": ("($self)", "Checks unit-norm invariant."),
    }
    for name, (sig, first) in docs.items():
        method = getattr(StateVec, name)
        assert method.__text_signature__ == sig, name
        assert method.__doc__.splitlines()[0] == first, name
    # normalize says what happens to a vector without a direction.
    assert "|0...0>" in StateVec.normalize.__doc__


def test_imul_refuses_what_is_not_an_instruction():
    s = StateVec([1.0, 0.0], [0.0, 0.0])
    with pytest.raises(TypeError, match="unsupported operand"):
        s *= 3
    assert s.__imul__("x") is NotImplemented


@needs_instr
def test_imul_applies_an_instruction_in_place():
    x = morvane.Gate.from_name("x")
    h = morvane.Gate.from_name("h")
    s = StateVec([1.0, 0.0], [0.0, 0.0])
    before = s
    s *= morvane.Instr(x, [0])
    assert s is before
    assert amplitudes(s) == [0j, 1 + 0j]
    # Instructions apply in order; cx has its control on its first qubit.
    t = StateVec([1.0, 0.0, 0.0, 0.0], [0.0] * 4)
    t *= morvane.Instr(h, [0])
    t *= morvane.Instr(morvane.Gate.from_name("cx"), [0, 1])
    c = 1 / math.sqrt(2)
    assert t == StateVec([c, 0.0, 0.0, c], [0.0] * 4)


@needs_instr
def test_imul_with_a_user_gate_takes_the_matrix_road():
    import numpy as np

    ry = morvane.Gate("ry_half", [], np.array([[0.6, -0.8], [0.8, 0.6]], dtype=complex))
    s = StateVec([0.0, 1.0, 0.0, 0.0], [0.0] * 4)
    s *= morvane.Instr(ry, [1])  # qubit 1: amplitudes 1 and 3 mix
    assert s == StateVec([0.0, 0.6, 0.0, 0.8], [0.0] * 4)


@needs_instr
def test_imul_with_a_qubit_beyond_the_state_is_refused(raises_panic):
    s = StateVec([1.0, 0.0], [0.0, 0.0])
    with raises_panic("Qubit index 1 is out of range for a state of 1 qubits"):
        s *= morvane.Instr(morvane.Gate.from_name("h"), [1])
    assert amplitudes(s) == [1 + 0j, 0j]


@pytest.mark.skipif(SANITIZED, reason="the sanitizers reserve more address space than any limit here")
@pytest.mark.parametrize("make", ["random", "random_symmetric"])
def test_a_state_too_large_for_memory_raises_memory_error(make):
    # 2^28 amplitudes take 4 GiB; under a 1 GiB address space the allocation
    # fails, and the interpreter goes on.
    skip_unless_address_space_can_be_limited_to(2**30)
    code = f"""
import resource
from morvane import StateVec
resource.setrlimit(resource.RLIMIT_AS, (2**30, 2**30))
try:
    StateVec.{make}(28)
except MemoryError:
    print("MemoryError", StateVec.random(2).len())
"""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, check=False)
    assert (result.returncode, result.stdout, result.stderr) == (0, "MemoryError 4\n", "")

import itertools
import math

import numpy as np
import pytest

from morvane import Argument, Gate, Instr, Instruction

R = 0.7071067811865476  # the double nearest 1/sqrt(2)
MATRIX_TYPE_ERROR = "argument 'matrix': 'ndarray' object cannot be converted to"

_angles = itertools.count(1)


def fresh_unitary():
    """A 2x2 unitary that no other test registers: neither symmetric nor diagonal."""
    a = 0.1 + next(_angles) * math.sqrt(2) / 97
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, -s * 1j], [-s * 1j * np.exp(0.5j), c * np.exp(0.5j)]], dtype=complex)


def fresh_phase():
    a = 0.2 + next(_angles) * math.sqrt(3) / 89
    return np.diag([1, np.exp(1j * a)]).astype(complex)


def test_class_surface():
    assert Gate.__doc__ == "Parameterized quantum gate definition used by both search and Python APIs."
    assert Gate.__text_signature__ == "(name, params, matrix)"
    assert Gate.from_name.__text_signature__ == "(name)"
    assert Gate.from_name.__doc__ == "Looks up a built-in gate by display name."
    assert Gate.adjoint.__text_signature__ == "($self)"
    assert Gate.adjoint.__doc__ == "Returns the adjoint (inverse) gate."
    docs = {
        "name": "Gate name.",
        "params": "Symbolic parameter list.",
        "params_f": "Numeric parameters evaluated with support for `pi` expressions.",
        "matrix": "Dense unitary matrix.",
        "nqargs": "Number of qubit arguments required by this gate.",
    }
    for prop, doc in docs.items():
        assert getattr(Gate, prop).__doc__ == doc
    assert "__repr__" not in vars(Gate)  # the interpreter's default form
    assert type(Gate) is type


@pytest.mark.parametrize("cls", [Gate, Instr, Instruction, Argument])
def test_no_instance_exists_without_a_value(cls):
    # __new__ alone cannot make an object whose fields were never set.
    with pytest.raises(TypeError):
        cls.__new__(cls)
    with pytest.raises(AttributeError):
        Gate.from_name("h").name = "g"


@pytest.mark.parametrize(
    "name, nqargs, params, params_f, text",
    [
        ("i", 1, [], [], "i"),
        ("cx", 2, [], [], "cx"),
        ("swap", 2, [], [], "swap"),
        ("rz(pi/3)", 1, ["pi/3"], [1.0471975511965976], "rz(pi/3)"),
        ("rz(-pi/16)", 1, ["-pi/16"], [-math.pi / 16], "rz(-pi/16)"),
    ],
)
def test_from_name_finds_builtin_gates(name, nqargs, params, params_f, text):
    g = Gate.from_name(name)
    assert g.nqargs == nqargs
    assert g.params == params
    assert g.params_f == params_f
    assert str(g) == text
    assert g.name == name.split("(")[0]


@pytest.mark.parametrize("name", ["rz", "", "rz(pi / 3)", "H", "cx "])
def test_from_name_needs_the_exact_display_name(name):
    assert Gate.from_name(name) is None


def test_from_name_argument_must_be_a_str():
    with pytest.raises(TypeError, match="argument 'name'"):
        Gate.from_name(1)
    assert Gate.from_name(name="h") == Gate.from_name("h")


def test_a_known_matrix_under_a_new_name_is_the_known_gate():
    myx = Gate("myx", [], np.array([[0, 1], [1, 0]], dtype=complex))
    assert myx == Gate.from_name("x")
    assert myx.name == "x" and str(myx) == "x"
    assert Gate.from_name("myx") is None
    # Entries within the grid of the known ones still name the known gate.
    near = Gate(name="near", params=["p"], matrix=[[1 + 1e-9 + 0j, 0], [0, 1]])
    assert near == Gate.from_name("i") and near.params == []


def test_new_gate_keeps_name_params_and_matrix():
    m = fresh_unitary()
    g = Gate("u", ["a", "b"], m)
    assert (g.name, g.params, str(g), g.nqargs) == ("u", ["a", "b"], "u(a, b)", 1)
    assert np.array_equal(g.matrix, m)
    assert Gate.from_name("u(a, b)") == g
    assert Gate("again", [], m) == g  # registered once


@pytest.mark.parametrize(
    "matrix",
    [
        [[0, 1], [1, 0]],  # integers
        [[0.0, 1.0], [1.0, 0.0]],  # floats
        np.eye(2),  # a float64 array
        np.eye(2, dtype=np.complex64),  # single precision
        np.eye(2, dtype=">c16"),  # complex128 in the other byte order
        np.zeros(2, dtype=complex),  # one dimension
        np.zeros((2, 2, 1), dtype=complex),  # three dimensions
        "x",
    ],
    ids=["int-list", "float-list", "float64", "complex64", "big-endian", "1-d", "3-d", "str"],
)
def test_matrix_must_be_a_two_dimensional_complex128_array(matrix):
    with pytest.raises(TypeError, match=MATRIX_TYPE_ERROR):
        Gate("g", [], matrix)


def test_matrix_errors_of_numpy_pass_unchanged():
    with pytest.raises(ValueError):
        Gate("g", [], [[0j, 1], [1]])


@pytest.mark.parametrize(
    "shape, message",
    [
        ((3, 3), "Matrix must have a number of rows that is a power of two"),
        ((0, 0), "Matrix must have a number of rows that is a power of two"),
        ((3, 4), "Matrix must have a number of rows that is a power of two"),
        ((2, 4), "Matrix must be squared"),
        ((2, 1), "Matrix must be squared"),
    ],
)
def test_matrix_shape_rules_are_fatal(raises_panic, shape, message):
    with raises_panic(message):
        Gate("g", [], np.zeros(shape, dtype=complex))


def test_a_1x1_matrix_is_a_gate_on_no_qubits():
    g = Gate("phase", [], np.array([[np.exp(0.3j)]]))
    assert g.nqargs == 0
    assert str(g()) == "phase()"
    assert g().qargs == b""


@pytest.mark.parametrize(
    "name, params, message",
    [
        (1, [], "argument 'name': 'int' object cannot be converted to 'PyString'"),
        ("g", "pi", "argument 'params': Can't extract `str` to `Vec`"),
        ("g", [1], "argument 'params': 'int' object cannot be converted to 'PyString'"),
        ("g", 3, "argument 'params': 'int' object cannot be converted to 'Sequence'"),
    ],
)
def test_name_and_params_conversion(name, params, message):
    with pytest.raises(TypeError) as e:
        Gate(name, params, fresh_unitary())
    assert str(e.value) == message


def test_params_accept_any_sequence_of_str():
    g = Gate("v", ("pi/4", "-1"), fresh_unitary())
    assert g.params == ["pi/4", "-1"]
    assert g.params_f == [math.pi / 4, -1.0]


@pytest.mark.parametrize(
    "text, value",
    [
        ("1e-3", 1.0),  # no exponents: the expression ends before "e"
        ("2**3", 2.0),  # "^" is the power: the expression ends before the second "*"
        ("pi/2 x", math.pi / 2),
        ("2^3^2", 64.0),  # to the left
        ("-2^2", 4.0),  # the sign binds tighter than "^"
        ("sqrt(4) * 2 - 1.", 3.0),
    ],
)
def test_params_f_reads_the_expression_that_starts_the_text(text, value):
    assert Gate("e", [text], fresh_unitary()).params_f == [value]


@pytest.mark.parametrize(
    "params, message",
    [
        (["pi/0"], "DivisionByZero"),
        (["1/(1-1)"], "DivisionByZero"),
        (["theta"], "theta"),
        (["1", "x", "1/0"], "x"),  # stops at the first failure
        (["2pi", "Pi"], None),  # trailing text is ignored; Pi does not parse
    ],
)
def test_params_f_errors_are_value_errors(params, message):
    g = Gate("w", params, fresh_unitary())
    with pytest.raises(ValueError) as e:
        g.params_f
    if message is not None:
        assert str(e.value) == message
    else:
        assert "expected" in str(e.value) and "1 | Pi" in str(e.value)
    assert g.params == params  # the texts stay readable


def test_matrix_is_a_fresh_fortran_ordered_copy():
    h = Gate.from_name("h")
    m = h.matrix
    assert m.dtype == np.complex128 and m.shape == (2, 2)
    assert m.flags["F_CONTIGUOUS"] and m.flags["WRITEABLE"]
    assert np.array_equal(m, np.array([[R, R], [R, -R]], dtype=complex))
    assert m[0, 0].real == R  # bit for bit
    m[0, 0] = 5
    assert h.matrix[0, 0] == R
    assert h.matrix is not h.matrix
    cx = Gate.from_name("cx").matrix
    assert np.array_equal(cx, np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]]))


def test_strided_views_and_memory_orders_are_read_by_element():
    u = fresh_unitary()
    big = np.zeros((4, 6), dtype=complex)
    big[::2, ::3] = u
    reversed_rows = np.ascontiguousarray(u[::-1])
    layouts = {
        "fortran": np.asfortranarray(u),
        "transposed view": np.ascontiguousarray(u.T).T,
        "strided view": big[::2, ::3],
        "negative strides": reversed_rows[::-1],
        "both negative": np.ascontiguousarray(u[::-1, ::-1])[::-1, ::-1],
    }
    g = Gate("strided", [], u)
    for name, view in layouts.items():
        assert np.array_equal(view, u), name
        assert Gate(name, [], view) == g, name
    assert np.array_equal(g.matrix, u)
    # A read-only array is only read.
    ro = u.copy()
    ro.flags.writeable = False
    assert Gate("ro", [], ro) == g


def test_adjoints():
    s, sdg, h = (Gate.from_name(n) for n in ("s", "sdg", "h"))
    assert s.adjoint() == sdg and sdg.adjoint() == s
    assert h.adjoint() == h
    assert Gate.from_name("rz(pi/5)").adjoint() == Gate.from_name("rz(-pi/5)")
    u = Gate("u", ["a", "b"], fresh_unitary())
    ud = u.adjoint()
    assert str(ud) == "u\u2020(a, b)" and ud.params == ["a", "b"]
    assert np.array_equal(ud.matrix, u.matrix.conj().T)
    assert ud.adjoint() == u
    assert u.adjoint() == ud


def test_equality_and_hash():
    cx = Gate.from_name("cx")
    assert hash(cx) == 0x2075CBB2
    assert hash(Gate.from_name("h")) == hash(Gate.from_name("h"))
    assert Gate.from_name("h") == Gate.from_name("h")
    assert Gate.from_name("h") != Gate.from_name("x")
    assert not (Gate.from_name("h") != Gate.from_name("h"))
    assert (cx == "cx") is False and (cx != "cx") is True
    assert len({Gate.from_name("h"), Gate.from_name("h"), cx}) == 2
    for expr in ("a < b", "a <= b", "a > b", "a >= b"):
        with pytest.raises(TypeError):
            eval(expr, {"a": cx, "b": cx})


def test_calling_with_integers_makes_an_instr(raises_panic):
    h, cx = Gate.from_name("h"), Gate.from_name("cx")
    i = h(0)
    assert isinstance(i, Instr) and str(i) == "h(0)"
    assert str(cx(1, 0)) == "cx(1, 0)"
    # Taken as given: repeated qubits, and 255 which reads as an empty slot.
    assert str(cx(1, 1)) == "cx(1, 1)"
    assert h(255).qargs == b""
    with raises_panic("Number of arguments not match for gate cx"):
        cx(0)
    with raises_panic("Number of arguments not match for gate h"):
        h()
    with raises_panic("Number of arguments not match for gate rz(pi/3)"):
        Gate.from_name("rz(pi/3)")(0, 1)


def test_calling_with_arguments_makes_an_instruction():
    cx = Gate.from_name("cx")
    a, b, c = Argument("q", 0), Argument("q", 1), Argument("c", 0)
    ins = cx(a, b, c)
    assert isinstance(ins, Instruction)
    assert ins.gate == cx and ins.qargs == [a, b] and ins.cargs == [c]
    assert str(ins) == "cx q[0], q[1], c[0];"
    assert cx(a, b) == Instruction(cx, [a, b])
    # The arguments are copied.
    a.index = 7
    assert ins.qargs[0] == Argument("q", 0)


@pytest.mark.parametrize(
    "args",
    [(0, Argument("q", 0)), (Argument("q", 0), 0), (256,), (-1,), (("q", 0),), ("0",), (0.0,)],
)
def test_calling_with_anything_else_is_a_type_error(args):
    with pytest.raises(TypeError) as e:
        Gate.from_name("h")(*args)
    assert str(e.value) == "argument 'args': failed to convert the value to 'Union[Vec<u8>, Vec<Argument>]'"


def test_calling_with_a_keyword_is_a_type_error():
    with pytest.raises(TypeError) as e:
        Gate.from_name("h")(0, qubit=1)
    assert str(e.value) == "Gate.__call__() got an unexpected keyword argument 'qubit'"


def test_calls_that_cannot_make_an_instruction_are_refused():
    ccx = np.eye(8, dtype=complex)
    ccx[6:, 6:] = [[0, 1], [1, 0]]
    toffoli = Gate("ccx", [], ccx)
    assert toffoli.nqargs == 3
    with pytest.raises(ValueError, match="at most two"):
        toffoli(0, 1, 2)
    with pytest.raises(ValueError, match="gate cx needs 2 quantum arguments, 1 given"):
        Gate.from_name("cx")(Argument("q", 0))
    # Three register arguments are fine: an Instruction has no such limit.
    assert len(toffoli(*(Argument("q", i) for i in range(3))).qargs) == 3

"""Names and texts that come from users and files are quoted whole in error
messages: a NUL in a gate name does not end the message there (which would
name another gate), and control characters are escaped as \\0, \\t, \\n,
\\r and \\u{h}. Ordinary names are quoted as they are."""

import cmath

import numpy as np
import pytest

from morvane import Argument, Circ, ECCs, Gate, IdentityCirc, IdentityProver, Instr

from conftest import varint

# A name as given, and as a message quotes it.
NAMES = [
    ("h\0", "h\\0"),
    ("\0h", "\\0h"),
    ("c\tx\r\n", "c\\tx\\r\\n"),
    ("x\x01\x1b\x7f\x85\x9f", "x\\u{1}\\u{1b}\\u{7f}\\u{85}\\u{9f}"),
    ("rz(a\\0, \"b\")\xa0\u2020", "rz(a\\0, \"b\")\xa0\u2020"),
]



def phase_gate(name, angle):
    return Gate(name, [], np.array([[1, 0], [0, cmath.exp(1j * angle)]], dtype=complex))


@pytest.mark.parametrize("name, shown", NAMES)
def test_an_unknown_gate_name_is_quoted_whole(tmp_path, capfd, raises_panic, name, shown):
    message = f"Failed to deserialize Gate16 from {shown}"
    instr = varint(len(name.encode())) + name.encode() + bytes([0, 255])
    files = {
        ECCs.from_postcard: bytes([1, 1, 1]) + instr + bytes([0, 1]),
        IdentityProver.from_postcard: bytes([1, 1]) + instr + bytes([0, 0, 0]),
    }
    for read, data in files.items():
        path = tmp_path / "file.bin"
        path.write_bytes(data)
        with raises_panic(message):
            read(str(path))
    with raises_panic(message):
        IdentityCirc.from_python({"instrs": [(name, (0, 255))], "perm": {"raw": 1 << 24}})
    # The report on standard error carries the whole text too.
    assert capfd.readouterr().err == f"morvane panicked: {message}\n" * 3


def test_names_of_registered_gates_are_quoted_whole(raises_panic, capfd):
    g = phase_gate("g\0\x1b", 1.2345)
    assert g.name == "g\0\x1b"  # kept as given
    with raises_panic("Number of arguments not match for gate g\\0\\u{1b}"):
        g(0, 1)
    with raises_panic("IdentityCirc: circuit is not identity Identity { g\\0\\u{1b}(0) (0) }"):
        IdentityCirc(Circ([g(0)]))
    w = Gate("w\0", [], np.diag([1] * 7 + [cmath.exp(0.6789j)]).astype(complex))
    with pytest.raises(ValueError) as e:
        w(0, 1, 2)
    assert str(e.value) == "argument 'args': gate w\\0 acts on 3 qubits, but an Instr holds at most two"
    with pytest.raises(ValueError) as e:
        w(Argument("q", 0))
    assert str(e.value) == "argument 'args': gate w\\0 needs 3 quantum arguments, 1 given"
    capfd.readouterr()


def test_a_parameter_that_does_not_parse_is_shown_whole():
    p = Gate("p", ["\t(1\0\x1b"], np.diag([1, cmath.exp(0.9876j)]).astype(complex))
    with pytest.raises(ValueError) as e:
        p.params_f
    # Tabs stay, for the marker to line up under them.
    assert str(e.value) == (" --> 1:4\n  |\n1 | \t(1\\0\\u{1b}\n  | \t  ^---\n  |\n  = expected plus or mul")


def test_type_names_and_passed_on_messages_are_whole():
    class Odd:
        pass

    Odd.__qualname__ = "Odd\0One"
    with pytest.raises(TypeError) as e:
        Instr(Gate.from_name("h"), Odd())
    assert str(e.value) == "argument 'qargs': 'Odd\\0One' object cannot be converted to 'Sequence'"
    with pytest.raises(TypeError) as e:
        IdentityCirc.from_python(Odd())
    assert str(e.value) == "unexpected type: 'Odd\\0One' object cannot be converted to 'Mapping'"

    class BadIndex:
        def __index__(self):
            raise TypeError("bad\0index")

    # The interpreter's message is passed on as it is, NUL and all.
    with pytest.raises(TypeError) as e:
        Instr(Gate.from_name("h"), [BadIndex()])
    assert str(e.value) == "argument 'qargs': bad\0index"

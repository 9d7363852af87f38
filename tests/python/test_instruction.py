import inspect

import pytest

from morvane import Argument, Gate, Instruction

h, cx = Gate.from_name("h"), Gate.from_name("cx")
q0, q1, c0 = Argument("q", 0), Argument("q", 1), Argument("c", 0)

CANNOT_DELETE = "can't delete attribute"


def test_class_surface():
    assert Argument.__doc__ == "A named register argument (e.g., `q[0]`, `c[2]`) used by high-level instructions."
    assert Argument.__text_signature__ == "(regid, index)"
    assert Instruction.__doc__ == "A high-level instruction with gate + explicit quantum/classical register arguments."
    assert Instruction.__text_signature__ == "(gate, qargs, cargs=...)"
    assert str(inspect.signature(Argument)) == "(regid, index)"
    # Stored fields carry no docstring.
    for cls, name in [(Argument, "regid"), (Argument, "index"), (Instruction, "gate"),
                      (Instruction, "qargs"), (Instruction, "cargs")]:
        assert getattr(cls, name).__doc__ is None


@pytest.mark.parametrize(
    "regid, index, text, debug",
    [
        ("q", 0, "q[0]", 'Argument { regid: "q", index: 0 }'),
        ("", 0, "[0]", 'Argument { regid: "", index: 0 }'),
        ("anc", 4294967295, "anc[4294967295]", 'Argument { regid: "anc", index: 4294967295 }'),
        ('a"b\\c', 1, 'a"b\\c[1]', r'Argument { regid: "a\"b\\c", index: 1 }'),
        ("\t\r\n", 2, "\t\r\n[2]", r'Argument { regid: "\t\r\n", index: 2 }'),
        ("\x00\x1b\x7f", 3, "\x00\x1b\x7f[3]", r'Argument { regid: "\u{0}\u{1b}\u{7f}", index: 3 }'),
        ("e\u0301\u00a0\u200b", 4, "e\u0301\u00a0\u200b[4]", r'Argument { regid: "e\u{301}\u{a0}\u{200b}", index: 4 }'),
        ("é'π†", 5, "é'π†[5]", "Argument { regid: \"é'π†\", index: 5 }"),
    ],
)
def test_argument_text_and_repr(regid, index, text, debug):
    a = Argument(regid, index)
    assert (str(a), repr(a)) == (text, debug)
    assert (a.regid, a.index) == (regid, index)


@pytest.mark.parametrize(
    "regid, index, error, message",
    [
        ("q", -1, OverflowError, "out of range integral type conversion attempted"),
        ("q", 2**32, OverflowError, "out of range integral type conversion attempted"),
        ("q", 1.5, TypeError, "argument 'index': 'float' object cannot be interpreted as an integer"),
        ("q", "1", TypeError, "argument 'index': 'str' object cannot be interpreted as an integer"),
        (1, 1, TypeError, "argument 'regid': 'int' object cannot be converted to 'PyString'"),
        (b"q", 1, TypeError, "argument 'regid': 'bytes' object cannot be converted to 'PyString'"),
    ],
)
def test_argument_conversion_errors(regid, index, error, message):
    with pytest.raises(error) as e:
        Argument(regid, index)
    assert type(e.value) is error and str(e.value) == message
    a = Argument("r", 9)
    with pytest.raises(error) as e:
        a.regid, a.index = regid, index
    assert str(e.value) == message
    # A failed assignment changes nothing (regid may have been set first).
    assert a.index == 9


def test_argument_setters_and_deletion():
    a = Argument(regid="q", index=0)
    a.regid, a.index = "c", 2**32 - 1
    assert str(a) == "c[4294967295]"
    for name in ("regid", "index"):
        with pytest.raises(AttributeError) as e:
            delattr(a, name)
        assert str(e.value) == CANNOT_DELETE
    assert str(a) == "c[4294967295]"


def test_argument_equality_and_hash():
    assert Argument("q", 0) == Argument("q", 0)
    assert Argument("q", 0) != Argument("q", 1)
    assert Argument("q", 0) != Argument("Q", 0)
    assert hash(Argument("q", 0)) == hash(Argument("q", 0))
    assert hash(Argument("q", 0)) != hash(Argument("q", 1))
    assert (Argument("q", 0) == ("q", 0)) is False
    assert (Argument("q", 0) != ("q", 0)) is True
    with pytest.raises(TypeError):
        Argument("q", 0) < Argument("q", 1)
    a = Argument("q", 0)
    before = hash(a)
    a.index = 1
    assert hash(a) != before and hash(a) == hash(Argument("q", 1))


@pytest.mark.parametrize(
    "instruction, text",
    [
        (Instruction(cx, [q0, q1]), "cx q[0], q[1];"),
        (Instruction(cx, [q0, q1], [c0]), "cx q[0], q[1], c[0];"),
        (Instruction(h, []), "h ;"),
        (Instruction(h, [], [c0]), "h c[0];"),
        (Instruction(cx, [q0, q1, q0]), "cx q[0], q[1], q[0];"),  # nothing ties the arguments to the gate
        (Instruction(Gate.from_name("rz(pi/3)"), [("q", 2)]), "rz(pi/3) q[2];"),
    ],
)
def test_instruction_text(instruction, text):
    assert str(instruction) == text


def test_instruction_repr():
    assert repr(Instruction(cx, [q0, q1])) == (
        'Instruction { gate: Gate(9 -> cx), qargs: [Argument { regid: "q", index: 0 }, '
        'Argument { regid: "q", index: 1 }], cargs: [] }'
    )
    assert repr(Instruction(Gate.from_name("rz(pi/3)"), [], [c0])) == (
        'Instruction { gate: Gate(17 -> rz(pi/3)), qargs: [], cargs: [Argument { regid: "c", index: 0 }] }'
    )


def test_tuples_and_arguments_build_equal_instructions():
    from_tuples = Instruction(cx, [("q", 0), ("q", 1)])
    from_arguments = Instruction(gate=cx, qargs=(q0, q1), cargs=[])
    assert from_tuples == from_arguments and hash(from_tuples) == hash(from_arguments)
    assert from_tuples.qargs == [q0, q1] and from_tuples.cargs == []
    from_tuples.cargs = [c0]
    assert from_tuples != from_arguments
    assert Instruction(cx, [q0, q1]) != Instruction(cx, [q1, q0])
    assert Instruction(cx, [q0, q1]) != Instruction(Gate.from_name("cz"), [q0, q1])
    assert Instruction(cx, [q0, q1, c0]) != Instruction(cx, [q0, q1], [c0])
    assert (Instruction(h, []) == "h ;") is False
    with pytest.raises(TypeError):
        Instruction(h, []) < Instruction(h, [])


@pytest.mark.parametrize(
    "args, message",
    [
        ((cx, "q0"), "argument 'qargs': Can't extract `str` to `Vec`"),
        ((cx, [q0], "c"), "argument 'cargs': Can't extract `str` to `Vec`"),
        ((cx, 5), "argument 'qargs': 'int' object cannot be converted to 'Sequence'"),
        (("cx", [q0]), "argument 'gate': 'str' object cannot be converted to 'Gate'"),
        ((cx, [["q", 0]]), "argument 'qargs': failed to convert the value to 'Union[Argument, (str, int)]'"),
        ((cx, [("q", 0, 1)]), "argument 'qargs': failed to convert the value to 'Union[Argument, (str, int)]'"),
        ((cx, [("q", -1)]), "argument 'qargs': failed to convert the value to 'Union[Argument, (str, int)]'"),
        ((cx, [("q", 2**32)]), "argument 'qargs': failed to convert the value to 'Union[Argument, (str, int)]'"),
        ((cx, [(0, "q")]), "argument 'qargs': failed to convert the value to 'Union[Argument, (str, int)]'"),
        ((cx, [q0], [0]), "argument 'cargs': failed to convert the value to 'Union[Argument, (str, int)]'"),
        ((cx, [q0], None), "argument 'cargs': 'NoneType' object cannot be converted to 'Sequence'"),
    ],
)
def test_instruction_conversion_errors(args, message):
    with pytest.raises(TypeError) as e:
        Instruction(*args)
    assert str(e.value) == message


def test_instruction_getters_copy_and_setters_replace():
    ins = Instruction(cx, [q0, q1])
    taken = ins.qargs[0]
    taken.index = 5
    assert ins.qargs[0] == q0
    ins.qargs = [q1, q0]
    assert str(ins) == "cx q[1], q[0];"
    ins.cargs = (c0,)
    ins.gate = h
    assert str(ins) == "h q[1], q[0], c[0];"
    given = Argument("q", 3)
    ins.qargs = [given]
    given.index = 4  # the setter copied it
    assert str(ins) == "h q[3], c[0];"


@pytest.mark.parametrize(
    "name, value, message",
    [
        ("qargs", [("q", 0)], "argument 'qargs': 'tuple' object cannot be converted to 'Argument'"),
        ("cargs", [c0, 0], "argument 'cargs': 'int' object cannot be converted to 'Argument'"),
        ("qargs", "q", "argument 'qargs': Can't extract `str` to `Vec`"),
        ("gate", "h", "argument 'gate': 'str' object cannot be converted to 'Gate'"),
    ],
)
def test_instruction_setter_errors_leave_the_value(name, value, message):
    ins = Instruction(cx, [q0, q1], [c0])
    with pytest.raises(TypeError) as e:
        setattr(ins, name, value)
    assert str(e.value) == message
    assert str(ins) == "cx q[0], q[1], c[0];"


@pytest.mark.parametrize("name", ["gate", "qargs", "cargs"])
def test_instruction_fields_cannot_be_deleted(name):
    ins = Instruction(cx, [q0, q1])
    with pytest.raises(AttributeError) as e:
        delattr(ins, name)
    assert str(e.value) == CANNOT_DELETE

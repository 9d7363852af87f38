import inspect

import pytest

from morvane import Gate, Instr

h, s, sdg, cx = (Gate.from_name(n) for n in ("h", "s", "sdg", "cx"))

METHODS = {
    "apply_permutation": ("($self, perm)", "Applies a qubit permutation."),
    "permut": ("($self, perm)", "Alias of `apply_permutation`."),
    "arg_mask": ("($self)", "Bitmask of qubits touched by this instruction."),
    "pass_mask": ("($self, mask)", "Updates a frontier mask for left-to-right scheduling checks."),
    "largest_qubit": ("($self)", "Largest qubit index touched by this instruction."),
    "disjoint": ("($self, other)", "Returns `true` when this and `other` touch disjoint qubits."),
    "adjoint": ("($self)", "Returns the adjoint instruction."),
    "position_of_qubit": ("($self, qubit)", "Returns position of `qubit` in argument list, if present."),
}


def test_class_surface():
    assert Instr.__doc__ == "A compact, index-only quantum instruction used internally by the search/prover."
    assert Instr.__text_signature__ == "(gate, qargs)"
    assert str(inspect.signature(Instr)) == "(gate, qargs)"
    for name, (sig, doc) in METHODS.items():
        method = getattr(Instr, name)
        assert (method.__text_signature__, method.__doc__) == (sig, doc), name
        # The class attribute keeps `self`; the bound method drops it.
        assert str(inspect.signature(method)).startswith("(self")
        assert "self" not in str(inspect.signature(getattr(h(0), name)))
    assert Instr.gate.__doc__ == "Underlying gate."
    assert Instr.qargs.__doc__ == "Qubit arguments as dense integer indices."
    # No rich comparison: == is identity.
    assert Instr.__eq__ is object.__eq__


@pytest.mark.parametrize(
    "gate, qargs, text, qbytes",
    [(h, [0], "h(0)", b"\x00"), (cx, [0, 1], "cx(0, 1)", b"\x00\x01"), (cx, (3, 1), "cx(3, 1)", b"\x03\x01"),
     (Gate.from_name("rz(pi/3)"), range(2, 3), "rz(pi/3)(2)", b"\x02")],
)
def test_text_and_qargs(gate, qargs, text, qbytes):
    i = Instr(gate, qargs)
    assert str(i) == text and repr(i) == text
    assert i.qargs == qbytes and isinstance(i.qargs, bytes)
    assert i.gate == gate
    assert Instr(gate=gate, qargs=qargs).qargs == qbytes


def test_constructor_fatal_assertions(raises_panic):
    with raises_panic("Number of qubit arguments does not match gate arity"):
        Instr(cx, [0])
    with raises_panic("Number of qubit arguments does not match gate arity"):
        Instr(h, [])
    with raises_panic("Qubit arguments must be unique"):
        Instr(cx, [1, 1])


@pytest.mark.parametrize(
    "gate, qargs, error, message",
    [
        (h, "0", TypeError, "argument 'qargs': Can't extract `str` to `Vec`"),
        (h, 0, TypeError, "argument 'qargs': 'int' object cannot be converted to 'Sequence'"),
        (h, ["0"], TypeError, "argument 'qargs': 'str' object cannot be interpreted as an integer"),
        (h, [256], OverflowError, "out of range integral type conversion attempted"),
        (h, [-1], OverflowError, "out of range integral type conversion attempted"),
        ("h", [0], TypeError, "argument 'gate': 'str' object cannot be converted to 'Gate'"),
    ],
)
def test_constructor_conversion_errors(gate, qargs, error, message):
    with pytest.raises(error) as e:
        Instr(gate, qargs)
    assert type(e.value) is error and str(e.value) == message


def test_equality_is_identity_while_the_hash_follows_the_value():
    a, b = Instr(cx, [0, 1]), Instr(cx, [0, 1])
    assert a != b and not (a == b) and a == a
    assert hash(a) == hash(b) == hash(cx(0, 1))
    assert hash(a) != hash(Instr(cx, [1, 0]))
    assert len({a, b}) == 2


@pytest.mark.parametrize(
    "instr, perm, result",
    [
        (cx(0, 1), (1, 0), "cx(1, 0)"),
        (cx(0, 1), [2, 0, 1], "cx(2, 0)"),
        (h(2), (1, 0), "h(0)"),  # beyond the length: the empty slot holds 0
        (h(2), range(7, -1, -1), "h(5)"),
        (h(0), (), "h(0)"),
    ],
)
def test_apply_permutation(instr, perm, result):
    assert str(instr.apply_permutation(perm)) == result
    assert str(instr.permut(perm)) == result
    assert str(instr.apply_permutation(perm=perm)) == result


def test_apply_permutation_conversion_and_fatal_cases(raises_panic):
    i = h(0)
    with pytest.raises(TypeError) as e:
        i.apply_permutation("01")
    assert str(e.value) == "argument 'perm': Can't extract `str` to `Vec`"
    with pytest.raises(TypeError, match="argument 'perm'"):
        i.permut(5)
    with pytest.raises(TypeError, match="argument 'perm'"):
        i.permut([0.5])
    with pytest.raises(OverflowError):
        i.permut((256,))
    with raises_panic("Permutation values must be less than 8"):
        i.permut((8,))
    with raises_panic("Permutation values must be unique"):
        i.apply_permutation((0, 0))
    # (3, 5) is a permutation of length 2 with entries 3 and 5.
    assert str(Instr(cx, [1, 0]).permut((3, 5))) == "cx(5, 3)"


def test_masks_and_positions():
    assert cx(0, 3).arg_mask() == 9
    assert h(7).arg_mask() == 128
    assert cx(3, 1).largest_qubit() == 3
    assert h(4).largest_qubit() == 4
    assert cx(3, 1).position_of_qubit(1) == 1
    assert cx(3, 1).position_of_qubit(3) == 0
    assert cx(3, 1).position_of_qubit(qubit=5) is None
    assert cx(0, 1).disjoint(h(2)) is True
    assert cx(0, 1).disjoint(other=h(1)) is False
    with pytest.raises(TypeError) as e:
        cx(0, 1).disjoint(3)
    assert str(e.value) == "argument 'other': 'int' object cannot be converted to 'Instr'"
    with pytest.raises(OverflowError):
        h(0).position_of_qubit(256)


@pytest.mark.parametrize(
    "instr, mask, result",
    [(cx(0, 1), 0, 3), (cx(1, 0), 0, None), (h(2), 3, 7), (h(0), 1, 1), (h(1), 0, None), (h(0), 255, 255)],
)
def test_pass_mask(instr, mask, result):
    assert instr.pass_mask(mask) == result


def test_pass_mask_takes_a_byte():
    with pytest.raises(OverflowError):
        h(0).pass_mask(256)
    with pytest.raises(TypeError, match="argument 'mask'"):
        h(0).pass_mask("1")


def test_adjoint_keeps_the_qubits():
    assert str(s(3).adjoint()) == "sdg(3)"
    assert s(3).adjoint().gate == sdg
    assert str(cx(1, 0).adjoint()) == "cx(1, 0)"

"""Circ as Python sees them: construction, the sequence protocol, the operations
that give new circuits, the canonical forms, comparison and hashing."""

import inspect

import pytest

from morvane import Circ, Gate, IdentityCirc, Instr

h, x, s, cx, swap = (Gate.from_name(n) for n in ("h", "x", "s", "cx", "swap"))

METHODS = {
    "nqubits": "Number of qubits tracked by the permutation.",
    "rotate_representative": "Returns canonical identity representative across rotations/permutations.",
    "representative": "Returns canonical circuit representative.",
    "representative_with_perm": "Returns `(representative, applied_perm)` used in canonicalization.",
    "permut": "Applies a qubit permutation to this circuit.",
    "remove_swaps": "Removes explicit swap gates into the stored trailing permutation.",
    "inverse": "Returns inverse circuit.",
    "rotate": "Circularly rotates instruction order by `n`.",
    "len": "Number of instructions.",
    "is_empty": "Returns whether the circuit is empty.",
    "instrs_with_swaps": "Returns instructions plus swaps needed for stored permutation.",
}
WITH_ARGUMENT = {"permut": "perm", "rotate": "n"}


def texts(instrs):
    return [str(i) for i in instrs]


def test_class_surface():
    assert Circ.__doc__ == "Circuit with an explicit trailing qubit permutation."
    assert Circ.__text_signature__ == "(instrs, perm=None)"
    assert str(inspect.signature(Circ)) == "(instrs, perm=None)"
    for name, text in METHODS.items():
        method = getattr(Circ, name)
        arg = WITH_ARGUMENT.get(name)
        assert method.__text_signature__ == (f"($self, {arg})" if arg else "($self)"), name
        assert method.__doc__ == text, name
    assert Circ.instrs.__doc__ is None and Circ.perm.__doc__ is None
    assert (Circ.__module__, Circ.__name__) == ("builtins", "Circ")


def test_empty_circuit():
    c = Circ([])
    assert c.perm == () and c.instrs == []
    assert (c.nqubits(), c.len(), len(c), c.is_empty()) == (0, 0, 0, True)
    assert str(c) == "Circuit { () }"
    assert repr(c) == "Circ { instrs: [], perm: () }"
    with pytest.raises(IndexError, match="Circ index out of range: no instructions"):
        c[0]


def test_construction(raises_panic):
    c = Circ([cx(0, 2)])
    assert c.perm == (0, 1, 2) and c.nqubits() == 3
    assert texts(c.instrs) == ["cx(0, 2)"] and isinstance(c.instrs[0], Instr)
    with raises_panic("Permutation length must be greater than the max qubit index."):
        Circ([cx(0, 2)], [1, 0])
    # Without instructions any permutation goes, and it is kept as given.
    c = Circ([], [1, 0])
    assert c.is_empty() and c.perm == (1, 0)
    c = Circ(instrs=(h(1),), perm=(1, 0))
    assert str(c) == "Circuit { h(1) (1 0) }"
    assert Circ([h(0)], None).perm == (0,)
    with raises_panic("Permutation length must be less than or equal to 8"):
        Circ([h(8)])
    with raises_panic("Permutation values must be unique"):
        Circ([h(0)], [0, 0])
    with raises_panic("Permutation values must be less than 8"):
        Circ([h(0)], [0, 8])


@pytest.mark.parametrize(
    "args, error, message",
    [
        (("h",), TypeError, "argument 'instrs': Can't extract `str` to `Vec`"),
        ((5,), TypeError, "argument 'instrs': 'int' object cannot be converted to 'Sequence'"),
        (([h],), TypeError, "argument 'instrs': 'Gate' object cannot be converted to 'Instr'"),
        (([], "01"), TypeError, "argument 'perm': Can't extract `str` to `Vec`"),
        (([], [256]), OverflowError, "out of range integral type conversion attempted"),
    ],
)
def test_constructor_conversion_errors(args, error, message):
    with pytest.raises(error) as e:
        Circ(*args)
    assert type(e.value) is error and str(e.value) == message


def test_indexing_wraps_round():
    c = Circ([h(0), x(1), cx(0, 1)])
    assert str(c[3]) == str(c[0]) == "h(0)"
    assert str(c[-1]) == str(c[-4]) == "cx(0, 1)"
    assert str(c[2**31 - 1]) == str(c[(2**31 - 1) % 3])
    assert str(c[-(2**31)]) == str(c[-(2**31) % 3])
    with pytest.raises(TypeError, match="^argument 'idx': "):
        c[0:2]
    with pytest.raises(OverflowError):
        c[2**31]
    # An index that wraps never runs out, so iteration is refused rather
    # than endless.
    with pytest.raises(TypeError, match="not iterable"):
        iter(c)
    with pytest.raises(TypeError):
        c[0] in c


def test_other_operands():
    c = Circ([h(0)])
    with pytest.raises(TypeError):
        c + 1
    with pytest.raises(TypeError):
        1 + c
    assert (c == 1) is False and (c != 1) is True
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        assert getattr(c, op)(1) is NotImplemented
    with pytest.raises(TypeError):
        c < 1


def test_order_equality_and_hash():
    short = Circ([x(3)])
    longer = Circ([h(0), h(0)])
    hx = Circ([h(0), x(0)])
    swapped = Circ([h(0), h(0)], [0, 1])
    assert sorted([swapped, hx, longer, short]) == [short, longer, swapped, hx]
    assert short < longer <= longer < swapped and hx > swapped >= swapped
    assert longer == Circ([h(0), h(0)]) and longer != swapped
    assert hash(longer) == hash(Circ([h(0), h(0)]))
    assert len({longer, Circ([h(0), h(0)]), swapped}) == 2
    # The same value hash as an identity holding the same circuit.
    assert hash(longer) == hash(IdentityCirc(longer))


def test_relabelling_rotation_inverse_and_concatenation(raises_panic):
    c = Circ([cx(0, 1), h(1)], [1, 0])
    assert str(c.permut([1, 0])) == "Circuit { cx(1, 0) h(0) (1 0) }"
    assert str(c.permut(perm=[0, 2, 1])) == "Circuit { cx(0, 2) h(2) (2 1 0) }"
    # Instructions that cross the end pass through the permutation.
    assert str(c.rotate(1)) == "Circuit { h(1) cx(1, 0) (1 0) }"
    assert str(c.rotate(n=-1)) == "Circuit { h(0) cx(0, 1) (1 0) }"
    assert c.rotate(0) == c
    assert str(c.rotate(2)) == str(c.rotate(-2)) == "Circuit { cx(1, 0) h(0) (1 0) }"
    with raises_panic("rotation by 3 exceeds the circuit's 2 instructions"):
        c.rotate(3)
    with raises_panic("rotation by -3 exceeds the circuit's 2 instructions"):
        c.rotate(-3)
    with pytest.raises(OverflowError):
        c.rotate(2**31)
    assert str(Circ([], [1, 2, 0]).inverse()) == "Circuit { (2 0 1) }"
    assert str(Circ([s(0), h(1)], [1, 0]).inverse()) == "Circuit { h(0) sdg(1) (1 0) }"
    # The shorter permutation is padded with fixed points.
    assert str(Circ([h(0)], [1, 0]) + Circ([cx(1, 2)])) == "Circuit { h(0) cx(0, 2) (1 0 2) }"
    assert texts(Circ([h(0)], [1, 0]).instrs_with_swaps()) == ["h(0)", "swap(0, 1)"]
    # None of them changed the circuit.
    assert str(c) == "Circuit { cx(0, 1) h(1) (1 0) }"


@pytest.mark.parametrize(
    "circuit, perm",
    [
        (Circ([cx(2, 1)]), [1]),  # would read Circuit { cx(2, 1) (1 1 2) }
        (Circ([h(0)], [0, 1, 2]), [1]),
        (Circ([h(0)], [0, 1]), [0, 5]),  # would read Circuit { h(0) (0 0) }
        (Circ([h(1)], [0, 1]), (3, 0)),
        (Circ([cx(1, 0)]), (3, 5)),
        (Circ([], [1, 0]), [1]),
    ],
)
def test_relabelling_by_values_beyond_its_length_is_refused(circuit, perm, raises_panic):
    with raises_panic("Permutation length must be greater than the max qubit index."):
        circuit.permut(perm)


@pytest.mark.parametrize(
    "circuit, perm, result",
    [
        (Circ([cx(2, 1)]), [1, 2, 0], "Circuit { cx(0, 2) (0 1 2) }"),
        (Circ([cx(0, 1), h(1)], [1, 0]), [1, 0], "Circuit { cx(1, 0) h(0) (1 0) }"),
        (Circ([cx(0, 1), h(1)], [1, 0]), [0, 2, 1], "Circuit { cx(0, 2) h(2) (2 1 0) }"),
        # A shorter one is extended by fixed points.
        (Circ([h(0)], [0, 1, 2]), [1, 0], "Circuit { h(1) (0 1 2) }"),
        (Circ([cx(2, 1)]), [], "Circuit { cx(2, 1) (0 1 2) }"),
        (Circ([h(0), cx(1, 2)], [1, 2, 0]), [1, 2, 0], "Circuit { h(1) cx(2, 0) (1 2 0) }"),
    ],
)
def test_relabelling_by_permutations(circuit, perm, result):
    assert str(circuit.permut(perm)) == result


def test_swap_removal():
    c = Circ([swap(0, 1)])
    r = c.remove_swaps()
    assert r.is_empty() and r.perm == (1, 0)
    assert str(Circ([swap(0, 1), h(0)], [0, 1]).remove_swaps()) == "Circuit { h(1) (1 0) }"
    assert texts(c.instrs) == ["swap(0, 1)"]


def test_canonical_forms():
    assert str(Circ([h(1)], [0, 1]).representative()) == "Circuit { h(0) (0) }"
    c, p = Circ([h(1)], [0, 1]).representative_with_perm()
    assert (str(c), p) == ("Circuit { h(0) (0) }", (1, 0))
    # Both relabellings give the same circuit; the smaller packed word wins.
    hh = Circ([h(0), h(1)], [0, 1])
    assert hh.representative_with_perm() == (hh, (1, 0))
    # Commuting gates in another order can give another form.
    a = Circ([h(0), cx(1, 2), h(2), cx(1, 0)])
    b = Circ([h(0), cx(1, 2), cx(1, 0), h(2)])
    assert str(a.representative()) == "Circuit { cx(0, 1) h(1) h(2) cx(0, 2) (0 1 2) }"
    assert str(b.representative()) == "Circuit { cx(0, 1) h(2) cx(0, 2) h(1) (0 1 2) }"
    ia = (a + a.inverse()).rotate_representative()
    ib = (b + b.inverse()).rotate_representative()
    assert str(ia) == "Identity { cx(0, 1) cx(0, 1) h(1) h(2) h(2) cx(0, 2) cx(0, 2) h(1) (0 1 2) }"
    assert str(ib) == "Identity { cx(0, 1) cx(0, 1) h(2) h(2) cx(0, 2) cx(0, 2) h(1) h(1) (0 1 2) }"


def test_swap_only_circuits_become_empty_and_are_not_relabelled():
    for c, perm in [(Circ([swap(0, 1)], [0, 1]), (1, 0)), (Circ([swap(1, 2)], [0, 1, 2]), (0, 2, 1))]:
        r = c.representative()
        assert r.is_empty() and r.perm == perm
        r, p = c.representative_with_perm()
        assert r.is_empty() and r.perm == perm and p == ()


def test_rotated_canonical_form(raises_panic):
    i = Circ([h(1), h(1)], [0, 1]).rotate_representative()
    assert isinstance(i, IdentityCirc)
    assert str(i) == "Identity { h(0) h(0) (0) }"
    assert str(Circ([], [0, 1, 2]).rotate_representative()) == "Identity { (0 1 2) }"
    with raises_panic("IdentityCirc: circuit is not identity Identity { h(0) (0) }"):
        Circ([h(0)]).rotate_representative()
    with raises_panic("IdentityCirc: circuit is not identity Identity { (1 0) }"):
        Circ([], [1, 0]).rotate_representative()

"""IdentityCirc as Python sees them: the checked constructor, wire navigation,
the mapping form and its reader, and the identities that ECCs witness."""

import collections.abc
import inspect

import pytest

from morvane import Circ, ECCs, Evaluator, Gate, IdentityCirc, RawECCs

from conftest import progress_silenced

h, x, z, cx = (Gate.from_name(n) for n in ("h", "x", "z", "cx"))

METHODS = {
    "pythonize": ("($self)", "Converts this identity to a Python-serializable form."),
    "nqubits": ("($self)", "Returns number of qubits."),
    "qargs_forward": ("($self, gate_id)", "For each argument of gate `gate_id`, returns next gate index using that qubit."),
    "qargs_backward": (
        "($self, gate_id)",
        "For each argument of gate `gate_id`, returns previous gate index using that qubit.",
    ),
    "check": ("($self)", "Randomized semantic check that this circuit is identity."),
    "hash_value": ("($self)", "Stable hash of the canonical identity representation."),
}

HH = {"instrs": [("h", (0, 255)), ("h", (0, 255))], "perm": {"raw": 1 << 24}}


def hh() -> IdentityCirc:
    return IdentityCirc(Circ([h(0), h(0)], [0]))


def test_class_surface():
    assert IdentityCirc.__doc__ == "Canonical identity circuit (a circuit proven equivalent to identity)."
    assert str(inspect.signature(IdentityCirc)) == "(circuit)"
    for name, (sig, doc) in METHODS.items():
        method = getattr(IdentityCirc, name)
        assert (method.__text_signature__, method.__doc__) == (sig, doc), name
    assert IdentityCirc.from_python.__text_signature__ == "(obj)"
    assert IdentityCirc.from_python.__doc__ == "Parses a Python-serialized identity object."
    assert IdentityCirc.inner.__doc__ == "Underlying circuit representation."
    assert ECCs.to_identity_circuits.__text_signature__ == "($self)"
    assert ECCs.to_identity_circuits.__doc__ == "Converts classes into canonical identities plus witness circuit pairs."
    assert str(inspect.signature(ECCs.to_identity_circuits)) == "(self, /)"


def test_identity_of_two_gates():
    i = hh()
    assert str(i) == "Identity { h(0) h(0) (0) }"
    assert repr(i) == "IdentityCirc(Circ { instrs: [h(0), h(0)], perm: (0) })"
    assert (len(i), i.nqubits()) == (2, 1)
    assert str(i[-1]) == str(i[2]) == "h(0)"
    assert i.check() is True
    assert (i.qargs_forward(0), i.qargs_forward(1)) == ([1], [0])
    assert (i.qargs_backward(gate_id=0), i.qargs_backward(1)) == ([1], [0])
    c = IdentityCirc(Circ([cx(0, 1), cx(0, 1)]))
    assert c.qargs_forward(0) == [1, 1] and c.qargs_backward(1) == [0, 0]


def test_navigation_refuses_positions_past_the_last_gate(raises_panic):
    i = hh()
    with raises_panic("index out of bounds: the len is 2 but the index is 2"):
        i.qargs_forward(2)
    with raises_panic("index out of bounds: the len is 2 but the index is 7"):
        i.qargs_backward(7)
    with pytest.raises(OverflowError):
        i.qargs_forward(-1)
    with pytest.raises(TypeError, match="^argument 'gate_id': "):
        i.qargs_forward("0")


def test_empty_identity():
    i = IdentityCirc(Circ([]))
    assert str(i) == "Identity { () }" and len(i) == 0 and i.check()
    with pytest.raises(IndexError, match="IdentityCirc index out of range: no instructions"):
        i[0]
    with pytest.raises(TypeError, match="not iterable"):
        list(i)


def test_constructor_checks_the_circuit(raises_panic):
    with raises_panic("IdentityCirc: circuit is not identity Identity { h(0) (0) }"):
        IdentityCirc(Circ([h(0)], [0]))
    with raises_panic("IdentityCirc: circuit is not identity Identity { (1 0) }"):
        IdentityCirc(circuit=Circ([], [1, 0]))
    with pytest.raises(TypeError) as e:
        IdentityCirc(HH)
    assert str(e.value) == "argument 'circuit': 'dict' object cannot be converted to 'Circ'"
    # Stored as given: no canonical form.
    assert str(IdentityCirc(Circ([x(1), x(1)]))) == "Identity { x(1) x(1) (0 1) }"


def test_inner_is_a_copy():
    c = Circ([h(0), h(0)], [0])
    i = IdentityCirc(c)
    inner = i.inner
    assert inner == c and inner is not c and i.inner is not inner
    assert isinstance(inner, Circ)


def test_comparison_and_hash():
    a, b = hh(), IdentityCirc(Circ([x(0), x(0)]))
    assert a < b and a <= a and b > a and b >= b and a != b and a == hh()
    assert sorted([b, a]) == [a, b]
    assert hash(a) == hash(hh()) == hash(a.inner)
    assert len({a, hh(), b}) == 2
    assert (a == a.inner) is False and a.__lt__(a.inner) is NotImplemented
    with pytest.raises(TypeError):
        a < 1
    with pytest.raises(TypeError):
        a + a


def test_mapping_form_round_trip():
    i = Circ([cx(0, 1), cx(1, 0), cx(0, 1)], [1, 0]).rotate_representative()
    form = i.pythonize()
    assert list(form) == ["instrs", "perm"]
    back = IdentityCirc.from_python(form)
    assert back == i and back.hash_value() == i.hash_value() and hash(back) == hash(i)
    assert hh().pythonize() == HH
    # Gates go by display name, parameters included.
    rz, rz_dg = Gate.from_name("rz(pi/3)"), Gate.from_name("rz(-pi/3)")
    form = IdentityCirc(Circ([rz(1), rz_dg(1)])).pythonize()
    assert form["instrs"] == [("rz(pi/3)", (1, 255)), ("rz(-pi/3)", (1, 255))]
    assert str(IdentityCirc.from_python(form)) == "Identity { rz(pi/3)(1) rz(-pi/3)(1) (0 1) }"
    assert type(HH["instrs"][0]) is tuple and type(hh().pythonize()["instrs"][0][1]) is tuple


def test_mapping_form_is_read_without_a_check():
    i = IdentityCirc.from_python(obj={"instrs": [("h", (0, 255))], "perm": {"raw": 1 << 24}})
    assert str(i) == "Identity { h(0) (0) }"
    assert i.check() is False


class Fields(collections.abc.Mapping):
    """A mapping that may name a key twice, as a dict cannot."""

    def __init__(self, *pairs):
        self.pairs = pairs

    def __getitem__(self, key):
        return next(v for k, v in self.pairs if k == key)

    def __iter__(self):
        return iter(k for k, _ in self.pairs)

    def __len__(self):
        return len(self.pairs)


class Exploding:
    def __index__(self):
        raise ZeroDivisionError("boom")


PERM1 = {"raw": 1 << 24}


OUT_OF_RANGE = "out of range integral type conversion attempted"


def unexpected(type_name: str, to: str) -> str:
    return f"unexpected type: '{type_name}' object cannot be converted to '{to}'"


@pytest.mark.parametrize(
    "obj, text",
    [
        ({"perm": PERM1, "instrs": [("h", (0, 255)), ("h", (0, 255))], "extra": object()}, "Identity { h(0) h(0) (0) }"),
        ({"instrs": (("h", [0, 255]), ["h", (0, 255)]), "perm": PERM1}, "Identity { h(0) h(0) (0) }"),
        ({"instrs": {("h", (0, 255))}, "perm": PERM1}, "Identity { h(0) (0) }"),
        ({"instrs": frozenset({("x", (0, 255))}), "perm": PERM1}, "Identity { x(0) (0) }"),
        (Fields(("perm", {"other": "x", "raw": 2 << 24 | 1 << 3}), ("instrs", [])), "Identity { (0 1) }"),
        # Neither the arity nor distinct qubits are checked.
        ({"instrs": [("cx", (1, 1)), ("h", (0, 1))], "perm": {"raw": 2 << 24 | 1 << 3}}, "Identity { cx(1, 1) h(0, 1) (0 1) }"),
    ],
)
def test_mapping_reader_accepts(obj, text):
    assert str(IdentityCirc.from_python(obj)) == text


@pytest.mark.parametrize(
    "obj, error, message",
    [
        (5, TypeError, unexpected("int", "Mapping")),
        ([("instrs", [])], TypeError, unexpected("list", "Mapping")),
        ({"instrs": [], 1: 2, "perm": PERM1}, TypeError, "dict keys must have type str"),
        ({}, Exception, "missing field `instrs`"),
        ({"perm": PERM1}, Exception, "missing field `instrs`"),
        ({"instrs": []}, Exception, "missing field `perm`"),
        (Fields(("instrs", []), ("perm", PERM1), ("instrs", [])), Exception, "duplicate field `instrs`"),
        (Fields(("perm", PERM1), ("perm", 5)), Exception, "duplicate field `perm`"),
        # Each value is read when its key comes: an error in it comes first.
        (Fields(("instrs", 5), ("instrs", [])), TypeError, unexpected("int", "Sequence")),
        ({"instrs": "hh", "perm": PERM1}, TypeError, unexpected("str", "Sequence")),
        ({"instrs": {"h": (0, 255)}, "perm": PERM1}, TypeError, unexpected("dict", "Sequence")),
        ({"instrs": [("h",)], "perm": PERM1}, ValueError, "expected tuple of length 2, got length 1"),
        ({"instrs": [("h", (0, 255), 0)], "perm": PERM1}, ValueError, "expected tuple of length 2, got length 3"),
        ({"instrs": ["h0"], "perm": PERM1}, TypeError, unexpected("str", "Sequence")),
        ({"instrs": [(h, (0, 255))], "perm": PERM1}, TypeError, unexpected("Gate", "PyString")),
        ({"instrs": [("h", (0,))], "perm": PERM1}, ValueError, "expected tuple of length 2, got length 1"),
        ({"instrs": [("h", 0)], "perm": PERM1}, TypeError, unexpected("int", "Sequence")),
        ({"instrs": [("h", (0, 256))], "perm": PERM1}, OverflowError, OUT_OF_RANGE),
        ({"instrs": [("h", (-1, 255))], "perm": PERM1}, OverflowError, OUT_OF_RANGE),
        ({"instrs": [("h", ("0", 255))], "perm": PERM1}, TypeError, "'str' object cannot be interpreted as an integer"),
        ({"instrs": [], "perm": [1 << 24]}, TypeError, unexpected("list", "Mapping")),
        ({"instrs": [], "perm": {}}, Exception, "missing field `raw`"),
        ({"instrs": [], "perm": {0: 1}}, TypeError, "dict keys must have type str"),
        ({"instrs": [], "perm": Fields(("raw", 0), ("raw", 0))}, Exception, "duplicate field `raw`"),
        ({"instrs": [], "perm": {"raw": 1 << 32}}, OverflowError, OUT_OF_RANGE),
        ({"instrs": [], "perm": {"raw": 1.0}}, TypeError, "'float' object cannot be interpreted as an integer"),
        # What the interpreter raises while a value is read passes unchanged.
        ({"instrs": [("h", (Exploding(), 255))], "perm": PERM1}, ZeroDivisionError, "boom"),
        ({"instrs": [], "perm": {"raw": Exploding()}}, ZeroDivisionError, "boom"),
    ],
)
def test_mapping_reader_errors(obj, error, message):
    with pytest.raises(BaseException) as e:
        IdentityCirc.from_python(obj)
    assert type(e.value) is error and str(e.value) == message


def test_mapping_reader_unknown_gate(raises_panic):
    with raises_panic("Failed to deserialize Gate16 from nope"):
        IdentityCirc.from_python({"instrs": [("nope", (0, 255))], "perm": PERM1})
    # The gate is looked up before its qubits are read.
    with raises_panic("Failed to deserialize Gate16 from nope"):
        IdentityCirc.from_python({"instrs": [("nope", 5)], "perm": PERM1})


# --- ECCs.to_identity_circuits ----------------------------------------------------


def generated(evaluator: Evaluator, gates, size: int) -> ECCs:
    with progress_silenced():
        raw, _ = RawECCs.generate(evaluator, gates, size)
    return raw.simplify()


def test_classes_of_one_member_witness_nothing():
    eccs = generated(Evaluator(1), [z], 1)
    assert len(eccs) > 0 and eccs.to_identity_circuits() == []
    assert eccs.filter_single().to_identity_circuits() == []


def test_identity_witnessed_by_a_search():
    out = generated(Evaluator(1), [h], 2).to_identity_circuits()
    assert len(out) == 1
    identity, inverse, member = out[0]
    assert type(identity) is IdentityCirc and type(inverse) is Circ and type(member) is Circ
    assert str(identity) == "Identity { h(0) h(0) (0) }"
    assert str(inverse) == "Circuit { (0) }"
    assert str(member) == "Circuit { h(0) h(0) (0) }"


def test_witnessed_identities_are_sorted_and_reproducible():
    eccs = generated(Evaluator(2), [h, cx], 2)
    out = eccs.to_identity_circuits()
    assert len(out) > 1
    assert out == sorted(out) and out == eccs.to_identity_circuits()
    for identity, inverse, member in out:
        assert identity == (inverse + member).rotate_representative()

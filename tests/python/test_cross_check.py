"""The cross-checks of a raw class map as Python sees them: following one edge
of the search, looking up the class of a circuit, re-keying a map under
another evaluator (and keeping the result after its source is gone), and the
identity-subset check."""

import gc
import inspect

import pytest

from conftest import progress_silenced
from morvane import ECC, Evaluator, Gate, RawECCs

H = Gate.from_name("h")
T = Gate.from_name("t")
X = Gate.from_name("x")
CX = Gate.from_name("cx")


def key(ev: Evaluator, circuit) -> int:
    return ev.evaluate(circuit)[0].hash_value()


def generate(ev: Evaluator, gates, max_size: int) -> RawECCs:
    """RawECCs.generate with its progress lines sent nowhere."""
    with progress_silenced():
        return RawECCs.generate(ev, gates, max_size)[0]


def search(ev: Evaluator, instrs, max_size: int) -> RawECCs:
    with progress_silenced():
        return RawECCs.search(ev, instrs, max_size)[0]


def test_cross_check_methods_surface():
    names = [n for n in vars(RawECCs) if not n.startswith("_")]
    assert names[-4:] == ["find_equivalents", "compute_next_key", "switch_evaluator", "check_identity_subset"]
    assert str(inspect.signature(RawECCs.find_equivalents)) == "(self, /, evaluator, instrs)"
    assert str(inspect.signature(RawECCs.compute_next_key)) == "(self, /, evaluator, current_key, instr)"
    assert str(inspect.signature(RawECCs.switch_evaluator)) == "(self, /, new_evaluator)"
    assert str(inspect.signature(RawECCs.check_identity_subset)) == "(self, /, ecc1, evaluator)"
    assert RawECCs.find_equivalents.__doc__ == "Python wrapper returning equivalent circuits for a candidate program."
    assert RawECCs.compute_next_key.__doc__ == (
        "Computes the next reachable ECC hash after appending one instruction.\n\n"
        "Returns `None` when the resulting state was not discovered in this map."
    )
    assert RawECCs.switch_evaluator.__doc__ == (
        "Re-evaluates all stored circuits under a new evaluator.\n\n"
        "Useful for cross-checking evaluator-independence of discovered classes."
    )
    assert RawECCs.check_identity_subset.__doc__ == "Checks that every identity in `self` is representable in `ecc1`."


def test_argument_errors():
    ev = Evaluator(2)
    m = RawECCs(ev)
    with pytest.raises(OverflowError):
        m.compute_next_key(ev, -1, H(0))
    with pytest.raises(OverflowError):
        m.compute_next_key(ev, 2**64, H(0))
    with pytest.raises(TypeError, match="current_key"):
        m.compute_next_key(ev, "1", H(0))
    with pytest.raises(TypeError, match="instr"):
        m.compute_next_key(ev, 1, [H(0)])
    with pytest.raises(TypeError, match="evaluator"):
        m.compute_next_key(3, 1, H(0))
    with pytest.raises(TypeError, match="instrs"):
        m.find_equivalents(ev, "h")
    with pytest.raises(TypeError, match="new_evaluator"):
        m.switch_evaluator(m)
    with pytest.raises(TypeError, match="ecc1"):
        m.check_identity_subset(ev, ev)
    with pytest.raises(TypeError, match="evaluator"):
        m.check_identity_subset(m, m)


def test_compute_next_key():
    ev = Evaluator(2)
    m = generate(ev, [H, CX], 2)
    assert m.compute_next_key(ev, ev.initial_key() ^ 1, H(0)) is None
    assert m.compute_next_key(current_key=ev.initial_key(), instr=H(0), evaluator=ev) == key(ev, [H(0)])
    assert m.compute_next_key(ev, ev.initial_key(), CX(1, 0)) == key(ev, [CX(0, 1)])
    # T is no gate of the search.
    assert m.compute_next_key(ev, ev.initial_key(), T(0)) is None


def test_compute_next_key_extends_in_program_order():
    ev = Evaluator(1)
    m = search(ev, [H(0), T(0), X(0)], 3)
    ht = key(ev, [H(0), T(0)])
    assert [str(i) for i in m.find_equivalents(ev, [H(0), T(0)]).circuits()[0]] == ["h(0)", "t(0)"]
    forward = key(ev, [H(0), T(0), X(0)])
    assert forward != key(ev, [T(0), H(0), X(0)])
    assert m.compute_next_key(ev, ht, X(0)) == forward


def test_find_equivalents():
    ev = Evaluator(2)
    m = generate(ev, [H, CX], 3)
    assert m.find_equivalents(ev, [H(0), T(1)]) is None
    empty = m.find_equivalents(ev, [])
    assert isinstance(empty, ECC)
    assert empty.circuits()[0] == []
    # The search's own circuit comes back as itself, first.
    for circuit in ([H(0)], [CX(0, 1)], [H(0), CX(0, 1)], [CX(1, 0), H(1)]):
        found = m.find_equivalents(evaluator=ev, instrs=circuit)
        assert found is not None
        assert [str(i) for i in found.circuits()[0]] == [str(i) for i in circuit]


def test_switch_evaluator_keeps_every_class():
    ev, ev2 = Evaluator(3), Evaluator(3)
    m = generate(ev, [H, T, CX], 3)
    m2 = m.switch_evaluator(ev2)
    same = m.switch_evaluator(ev)
    assert isinstance(m2, RawECCs)
    s = m.simplify()
    assert len(m2.simplify()) == len(same.simplify()) == len(s)
    # Member counts per class are kept (classes stay whole, none merge).
    counts = sorted(len(c.circuits()) for c in s.to_list())
    assert sorted(len(c.circuits()) for c in m2.simplify().to_list()) == counts
    # A switched map depends only on the stored circuits and the evaluator.
    assert m2.switch_evaluator(ev).simplify() == same.simplify()


def test_switched_map_outlives_its_source():
    ev, ev2 = Evaluator(2), Evaluator(2)
    m = generate(ev, [H, T, CX], 4)
    fresh = generate(ev2, [H, T, CX], 4)
    m2 = m.switch_evaluator(ev2)
    expected = m2.simplify()
    m3 = m2.switch_evaluator(ev)
    expected3 = m3.simplify()
    del m
    gc.collect()
    assert m2.simplify() == expected
    # Every class found with ev is found with ev2 too.
    m2.check_identity_subset(fresh, ev2)
    assert m2.find_equivalents(ev2, [H(0), CX(0, 1)]) is not None
    del m2
    gc.collect()
    assert m3.simplify() == expected3
    assert m3.compute_next_key(ev, ev.initial_key(), H(0)) == key(ev, [H(0)])


@pytest.mark.parametrize("gates", [[H, CX], [H, T, CX]], ids=["h,cx", "h,t,cx"])
@pytest.mark.parametrize("n,max_size", [(2, 4), (3, 3)])
def test_check_identity_subset_of_a_finished_search(gates, n, max_size, raises_panic):
    ev = Evaluator(n)
    m = generate(ev, gates, max_size)
    assert m.check_identity_subset(m, ev) is None
    assert m.check_identity_subset(ecc1=m, evaluator=ev) is None
    ev2 = Evaluator(n)
    other = generate(ev2, gates, max_size)
    m.check_identity_subset(other, ev2)
    # Keys of one evaluator mean nothing in another evaluator's map; the
    # failure on a worker reaches the caller.
    with raises_panic() as failure:
        m.check_identity_subset(other, ev)
    assert str(failure.value).endswith("is absent from ecc1")


def test_a_rekeyed_map_holds_each_circuit_under_its_first_relabelling_only(raises_panic):
    # The search files h(0) h(0) on two qubits under both qubit relabellings
    # that its evaluation ties, the second reading h(1) h(1); re-keying keeps
    # the first of them for every circuit, even under the same evaluator. The
    # identity-subset check certifies a circuit only by an equal member or one
    # sharing a first or last gate, so it finds none for h(1) h(1) there.
    ev = Evaluator(2)
    m = generate(ev, [H, CX], 2)
    same = m.switch_evaluator(ev)

    def identities(raw):
        return sorted(" ".join(map(str, c)) for c in raw.find_equivalents(ev, []).circuits())

    assert identities(m) == ["", "cx(0, 1) cx(0, 1)", "cx(1, 0) cx(1, 0)", "h(0) h(0)", "h(1) h(1)"]
    assert identities(same) == ["", "cx(0, 1) cx(0, 1)", "cx(0, 1) cx(0, 1)", "h(0) h(0)", "h(0) h(0)"]
    same.check_identity_subset(m, ev)
    with raises_panic() as failure:
        m.check_identity_subset(same, ev)
    assert str(failure.value).startswith("No equivalence found during export_equivalence: ")

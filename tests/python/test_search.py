"""Evaluator and RawECCs as Python sees them: keying circuits, the searches,
simplification, and the classes they find checked end to end."""

import inspect
import math
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import morvane
from morvane import ECCs, Evaluator, Gate, RawECCs, StateVec

from conftest import SANITIZED

H = Gate.from_name("h")
T = Gate.from_name("t")
X = Gate.from_name("x")
CX = Gate.from_name("cx")

FIRST_LINE = "#0 Exploring  (0 queued, 1 ECCs, 0 circs, 0 circs perm)\n"


def key(ev: Evaluator, circuit) -> int:
    return ev.evaluate(circuit)[0].hash_value()


# --- Evaluator -------------------------------------------------------------------


def test_evaluator_class_surface():
    assert Evaluator.__doc__ == "Randomized evaluator used to hash circuits and recover permutation metadata."
    assert str(inspect.signature(Evaluator)) == "(nqubits)"
    methods = [n for n in vars(Evaluator) if n in ("nqubits", "evaluate", "initial_key")]
    assert methods == ["nqubits", "evaluate", "initial_key"]
    assert Evaluator.nqubits.__doc__ == "Returns evaluator qubit count."
    assert Evaluator.evaluate.__doc__ == "Python wrapper for circuit evaluation."
    assert Evaluator.initial_key.__doc__ == "Hash key for the empty circuit under this evaluator."
    assert str(inspect.signature(Evaluator.evaluate)) == "(self, /, instrs)"
    assert Evaluator.__module__ == "builtins"


@pytest.mark.parametrize("n", range(6))
def test_evaluator_of_up_to_five_qubits(n):
    ev = Evaluator(nqubits=n)
    assert ev.nqubits() == n
    state, front, back, forward = ev.evaluate([])
    assert isinstance(state, StateVec) and isinstance(forward, StateVec)
    assert front == back == tuple(range(n))
    assert state.nqubits() == forward.nqubits() == n
    assert ev.initial_key() == state.hash_value()
    assert 0 <= ev.initial_key() < 2**64


def test_evaluator_refuses_what_it_cannot_key(raises_panic):
    with raises_panic("At most 5 qubits can be evaluated, not 6"):
        Evaluator(6)
    with raises_panic("Number of qubits too large, resulting in overflow for state vector size."):
        Evaluator(32)
    with pytest.raises(OverflowError):
        Evaluator(-1)
    with pytest.raises(OverflowError):
        Evaluator(2**32)
    with pytest.raises(TypeError, match="nqubits"):
        Evaluator("3")
    with pytest.raises(TypeError):
        Evaluator()


def test_evaluator_comparison():
    a, b = Evaluator(3), Evaluator(3)
    assert a == a and not (a != a)
    assert a != b  # two draws differ
    assert a != 3 and not (a == "x")
    with pytest.raises(TypeError):
        a < b  # noqa: B015
    with pytest.raises(TypeError):
        hash(a)


def test_evaluator_keys_ignore_qubit_labels():
    ev = Evaluator(3)
    c = [H(0), CX(0, 1), T(1), CX(1, 2), H(2)]
    relabelled = [CX(2, 0), H(2), CX(2, 1)]  # a different circuit...
    assert key(ev, relabelled) != key(ev, c)
    for sigma in [(1, 2, 0), (2, 1, 0), (0, 2, 1)]:
        moved = [i.apply_permutation(list(sigma)) for i in c]
        assert key(ev, moved) == key(ev, c)
    swap = Gate.from_name("swap")
    assert key(ev, c + [swap(0, 2)]) == key(ev, c)
    ev2 = Evaluator(2)
    s0, f0, _, _ = ev2.evaluate([H(0)])
    s1, f1, _, _ = ev2.evaluate((H(1),))
    assert s0 == s1 and f0 != f1
    assert ev.evaluate(c)[0] == ev.evaluate(c)[0]


def test_evaluate_argument_errors():
    ev = Evaluator(2)
    with pytest.raises(TypeError, match="argument 'instrs': Can't extract `str` to `Vec`"):
        ev.evaluate("h")
    with pytest.raises(TypeError, match="instrs"):
        ev.evaluate([H])
    with pytest.raises(TypeError):
        Evaluator.evaluate(3, [])


# --- RawECCs ---------------------------------------------------------------------


def test_raw_eccs_class_surface():
    assert RawECCs.__doc__ == (
        "Mutable ECC map keyed by evaluator hash.\n\n"
        "This is the direct output of the search algorithm before final simplification."
    )
    assert str(inspect.signature(RawECCs)) == "(evaluator)"
    names = [n for n in vars(RawECCs) if not n.startswith("_")]
    assert names == [
        "search_naive", "search", "simplify", "generate", "generate_naive",
        "find_equivalents", "compute_next_key", "switch_evaluator", "check_identity_subset",
    ]
    assert str(inspect.signature(RawECCs.search)) == "(evaluator, instrs, max_size)"
    assert str(inspect.signature(RawECCs.generate_naive)) == "(evaluator, gates, max_size)"
    assert str(inspect.signature(RawECCs.simplify)) == "(self, /)"
    assert RawECCs.generate.__doc__ == (
        "Generates ECCs from a gate set using the optimized search.\n\n"
        "Adjoint gates are added automatically if missing."
    )
    assert RawECCs.search_naive.__doc__ == (
        "Exhaustive baseline search without permutation-based multiplicity reduction."
    )


def test_fresh_map_holds_the_empty_circuit():
    ev = Evaluator(2)
    raw = RawECCs(evaluator=ev)
    eccs = raw.simplify()
    assert isinstance(eccs, ECCs)
    assert eccs.nqubits == 2 and len(eccs) == 1
    (only,) = eccs.to_list()
    assert only.circuits() == [[]]
    # Identity comparison and hash.
    assert raw == raw and raw != RawECCs(ev)
    assert isinstance(hash(raw), int)


def test_search_without_instructions(capfd):
    ev = Evaluator(3)
    raw, counters = RawECCs.search(ev, [], 3)
    assert counters == [1, 0, 0]
    assert isinstance(raw, RawECCs) and len(raw.simplify()) == 1
    assert capfd.readouterr().out == FIRST_LINE
    _, counters = RawECCs.generate(Evaluator(0), [H, CX], 5)
    assert counters == [1, 0, 0]


def test_hadamard_on_one_qubit(capfd):
    raw, counters = RawECCs.generate(Evaluator(1), [H], 2)
    assert counters == [2, 2, 2]
    eccs = raw.simplify()
    assert len(eccs) == 2
    texts = [[[str(i) for i in c] for c in ecc.circuits()] for ecc in eccs.filter_single().to_list()]
    assert texts == [[[], ["h(0)", "h(0)"]]]
    assert capfd.readouterr().out == FIRST_LINE


def test_counters_relate_to_the_instruction_count():
    ev = Evaluator(2)
    gates = [H, T, CX]
    ninstrs = 2 * 3 + 2  # h, t, tdg on two qubits, cx both ways
    (_, (a, b, c)) = RawECCs.generate(ev, gates, 3)
    assert b == a * ninstrs and c >= b
    (_, (a, b, c)) = RawECCs.generate_naive(ev, gates, 3)
    assert b == a * ninstrs and c == b


def test_naive_search_keeps_relabelled_circuits_apart():
    ev = Evaluator(2)
    naive, _ = RawECCs.search_naive(ev, [H(0), H(1)], 1)
    optimized, counters = RawECCs.search(evaluator=ev, instrs=[H(0), H(1)], max_size=1)
    assert len(naive.simplify()) == 3
    assert len(optimized.simplify()) == 2
    # h(0) on three qubits ties two output qubits: two placements, one member.
    raw, counters = RawECCs.search(Evaluator(3), [H(0)], 1)
    assert counters == [1, 1, 2]
    assert [len(c.circuits()) for c in raw.simplify().to_list()] == [1, 1]


def test_search_argument_errors(raises_panic):
    ev = Evaluator(2)
    with pytest.raises(TypeError, match="argument 'instrs': Can't extract `str` to `Vec`"):
        RawECCs.search(ev, "h", 2)
    with pytest.raises(TypeError, match="argument 'evaluator'"):
        RawECCs.search(3, [H(0)], 2)
    with pytest.raises(TypeError, match="argument 'evaluator'"):
        RawECCs(3)
    with pytest.raises(OverflowError):
        RawECCs.search(ev, [H(0)], -1)
    with pytest.raises(TypeError, match="max_size"):
        RawECCs.search(ev, [H(0)], "2")
    with pytest.raises(TypeError, match="argument 'gates'"):
        RawECCs.generate(ev, [H(0)], 2)
    with pytest.raises(TypeError, match="argument 'gates'"):
        RawECCs.generate_naive(ev, "h", 2)
    with pytest.raises(TypeError):
        RawECCs.search(ev, [H(0)])
    ccz = Gate("search_test_ccz", [], np.diag([1, 1, 1, 1, 1, 1, 1, -1]).astype(complex))
    with raises_panic("Only 1 and 2 qubit instructions are supported"):
        RawECCs.generate(ev, [H, ccz], 2)


def test_adjoints_are_added():
    raw, counters = RawECCs.generate(Evaluator(1), [T], 1)
    assert counters[1] == 2  # t(0) and tdg(0)
    members = {str(i) for c in raw.simplify().to_list() for circ in c.circuits() for i in circ}
    assert members == {"t(0)", "tdg(0)"}


# --- end to end ------------------------------------------------------------------

SEARCHES = [
    ([H, CX], 2, 6),
    ([H, CX], 3, 5),
    ([H, T, CX], 2, 4),
    ([H, T, CX], 3, 3),
]


@pytest.mark.parametrize("gates, n, size", SEARCHES)
def test_found_classes_hold_equivalent_circuits(gates, n, size):
    raw, counters = RawECCs.generate(Evaluator(n), gates, size)
    eccs = raw.simplify()
    classes = eccs.to_list()
    # A second, independent evaluator keys every member of a class alike,
    # and keys no two classes alike.
    other = Evaluator(n)
    keys = set()
    for ecc in classes:
        circuits = ecc.circuits()
        class_keys = {key(other, c) for c in circuits}
        assert len(class_keys) == 1, str(ecc)
        keys |= class_keys
        # Members are sorted shortest first: the representative is shortest.
        assert len(circuits[0]) == min(len(c) for c in circuits)
    assert len(keys) == len(classes)
    # And it finds as many classes.
    again, _ = RawECCs.generate(other, gates, size)
    assert len(again.simplify()) == len(classes)


@pytest.mark.parametrize("gates, n, size", SEARCHES)
def test_found_classes_pass_the_randomized_check(gates, n, size):
    raw, _ = RawECCs.generate(Evaluator(n), gates, size)
    assert raw.simplify().check() == []


def test_class_count_of_a_whole_finite_group_does_not_depend_on_the_evaluator():
    # h and cx generate a finite group on 3 qubits, all of it within 17
    # gates. Many of its states cancel in their first and last amplitudes and
    # in their sum, where the canonical phase needs a reference that no
    # relabelling of the qubits changes; otherwise classes split by chance.
    counts = {len(RawECCs.generate(Evaluator(3), [H, CX], 17)[0].simplify()) for _ in range(3)}
    assert len(counts) == 1


def test_simplified_classes_are_renumbered_from_their_representative():
    raw, _ = RawECCs.generate(Evaluator(3), [H, CX], 4)
    eccs = raw.simplify()
    assert eccs.nqubits == 3
    classes = eccs.to_list()
    # The empty circuit is a prefix of every member list: its class is first.
    assert classes[0].circuits()[0] == []
    for ecc in classes:
        rep = ecc.circuits()[0]
        used = sorted({q for i in rep for q in i.qargs})
        assert used == list(range(len(used)))


@pytest.mark.skipif(SANITIZED, reason="a larger search, run once on the release build")
def test_progress_lines_go_to_file_descriptor_one(capfd):
    raw, counters = RawECCs.generate(Evaluator(3), [H, CX], 7)
    out = capfd.readouterr().out
    lines = out.splitlines()
    assert len(lines) == math.ceil(counters[0] / 400)
    assert [ln.split(" ")[0] for ln in lines] == [f"#{400 * k}" for k in range(len(lines))]
    assert lines[0] + "\n" == FIRST_LINE


def test_a_thread_count_beyond_the_machine_is_capped_with_a_warning():
    # The pool is made once per process, so the setting needs a process of its own.
    script = (
        "from morvane import Evaluator, Gate, RawECCs\n"
        "ev = Evaluator(2)\n"
        "raw = RawECCs.generate(ev, [Gate.from_name('h'), Gate.from_name('cx')], 2)[0]\n"
        "raw.check_identity_subset(raw, ev)\n"
    )
    env = dict(os.environ, RAYON_NUM_THREADS="100000")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    warnings = [ln for ln in result.stderr.splitlines() if ln.startswith("morvane: ")]
    assert len(warnings) == 1
    assert re.fullmatch(
        r"morvane: 100000 worker threads asked for in the environment; using \d+, 8 per available processor",
        warnings[0],
    )

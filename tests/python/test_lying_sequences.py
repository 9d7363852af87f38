"""Sequences whose len() lies. Every reader of a Python sequence takes the
items one by one, up to the count that len() claims, and believes the claim
for no more than a little room up front: a sequence that claims 2**40 items
and holds two is read until its __getitem__ ends it with IndexError (or, for
a pair, refused for its length), never with MemoryError, and never aborts
the sanitizer build; one that claims fewer items than it holds gives those
it claims."""

import pytest

from morvane import Argument, Circ, Evaluator, Gate, IdentityCirc, Instr, Instruction, Proof, RawECCs, StateVec

from conftest import progress_silenced

H, CX = Gate.from_name("h"), Gate.from_name("cx")
EV = Evaluator(2)
HH = IdentityCirc(Circ([H(0), H(0)]))
ONE_QUBIT = 1 << 24


class Lying:
    """The items of a list, with len() saying `claim`."""

    def __init__(self, items, claim):
        self.items = items
        self.claim = claim

    def __len__(self):
        return self.claim

    def __getitem__(self, i):
        return self.items[i]


def setting(attr, obj):
    def assign(seq):
        setattr(obj, attr, seq)
        return getattr(obj, attr)

    return assign


def searched(run):
    def call(seq):
        with progress_silenced():
            _, counters = run(seq)
        return counters

    return call


def identity_form(instrs):
    return IdentityCirc.from_python({"instrs": instrs, "perm": {"raw": ONE_QUBIT}})


# Each reader of a sequence: the call that reads it, its honest items, and
# the error of a sequence that claims more items than it holds.
READERS = {
    # Instr has no equality of its own: its text stands for it.
    "Instr qargs": (lambda s: str(Instr(CX, s)), [0, 1], IndexError),
    "Instr.permut": (lambda s: str(Instr(CX, [0, 1]).permut(s)), [1, 0], IndexError),
    "Circ instrs": (lambda s: Circ(s), [H(0), CX(0, 1)], IndexError),
    "Circ perm": (lambda s: Circ([CX(0, 1)], s), [1, 0], IndexError),
    "Circ.permut": (lambda s: Circ([CX(0, 1)]).permut(s), [1, 0], IndexError),
    "Gate params": (lambda s: Gate("h", s, H.matrix).params, ["a", "b"], IndexError),
    "Instruction qargs": (lambda s: Instruction(CX, s), [("q", 0), ("q", 1)], IndexError),
    "Instruction cargs": (lambda s: Instruction(H, [("q", 0)], s), [("c", 0), ("c", 1)], IndexError),
    "Instruction.qargs setter": (setting("qargs", Instruction(H, [("q", 0)])), [Argument("q", 1)] * 2, IndexError),
    "Instruction.cargs setter": (setting("cargs", Instruction(H, [("q", 0)])), [Argument("c", 1)] * 2, IndexError),
    "StateVec re": (lambda s: StateVec(s, [0.0, 0.0]), [1.0, 0.0], IndexError),
    "StateVec im": (lambda s: StateVec([0.0, 0.0], s), [1.0, 0.0], IndexError),
    "Proof data": (lambda s: Proof(s), [(HH, None), (HH, (0, 0))], IndexError),
    "mapping form instrs": (identity_form, [("h", (0, 255)), ("h", (0, 255))], IndexError),
    "mapping form instruction": (lambda s: identity_form([s, ("h", (0, 255))]), ["h", (0, 255)], ValueError),
    "mapping form qubits": (lambda s: identity_form([("h", s), ("h", (0, 255))]), [0, 255], ValueError),
    "Evaluator.evaluate": (lambda s: EV.evaluate(s), [H(0), CX(0, 1)], IndexError),
    "RawECCs.search": (searched(lambda s: RawECCs.search(EV, s, 2)), [H(0), CX(0, 1)], IndexError),
    "RawECCs.search_naive": (searched(lambda s: RawECCs.search_naive(EV, s, 2)), [H(0), CX(0, 1)], IndexError),
    "RawECCs.generate": (searched(lambda s: RawECCs.generate(EV, s, 2)), [H, CX], IndexError),
    "RawECCs.generate_naive": (searched(lambda s: RawECCs.generate_naive(EV, s, 2)), [H, CX], IndexError),
    "RawECCs.find_equivalents": (
        lambda s: str(RawECCs.generate(EV, [H], 2)[0].find_equivalents(EV, s)),
        [H(0), H(0)],
        IndexError,
    ),
}


def outcome(call):
    """What a call gives: its value, or the type and text of its error (a
    fatal assertion included)."""
    try:
        return call()
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as e:  # PanicException is one
        return (type(e).__name__, str(e))


@pytest.mark.parametrize("name", READERS)
def test_a_sequence_that_claims_more_than_it_holds(name):
    call, items, error = READERS[name]
    for claim in (len(items) + 1, 2**32, 2**40):
        with pytest.raises(error) as e:
            call(Lying(items, claim))
        if error is IndexError:
            assert str(e.value) == "list index out of range"
        else:
            assert str(e.value) == f"expected tuple of length 2, got length {claim}"


@pytest.mark.parametrize("name", READERS)
def test_a_sequence_that_claims_fewer_gives_what_it_claims(name):
    call, items, _ = READERS[name]
    with progress_silenced():
        assert outcome(lambda: call(Lying(items, len(items)))) == outcome(lambda: call(items))
        for claim in range(len(items)):
            assert outcome(lambda: call(Lying(items, claim))) == outcome(lambda: call(items[:claim])), claim

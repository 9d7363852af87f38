"""Proof as Python sees it: built from raw entries, read back, printed and
compared. Proofs exported by a prover are tested with the prover."""

import inspect
import operator

import pytest

from morvane import Circ, Gate, IdentityCirc, Proof

h, x = Gate.from_name("h"), Gate.from_name("x")

HH = IdentityCirc(Circ([h(0), h(0)], [0]))
XX = IdentityCirc(Circ([x(0), x(0)], [0]))
HHXX = IdentityCirc(Circ([h(0), h(0), x(0), x(0)], [0]))


def test_class_surface():
    assert Proof.__doc__ == (
        "Exported proof DAG.\n\n"
        "Each entry stores:\n"
        "- an identity circuit,\n"
        "- either `None` (assumption) or `(lhs_idx, rhs_idx)` showing how it is derived."
    )
    assert str(inspect.signature(Proof)) == "(data)"
    assert Proof.raw.__doc__ == "Returns raw proof entries."
    assert Proof.__hash__ is None
    with pytest.raises(TypeError, match="unhashable"):
        hash(Proof([]))
    for missing in ("__len__", "__getitem__", "__iter__"):
        assert not hasattr(Proof([]), missing), missing


def test_text_and_entries():
    empty = Proof([])
    assert (str(empty), repr(empty), empty.raw) == ("", "0", [])
    axiom = Proof(data=[(HH, None)])
    assert str(axiom) == "0: Identity { h(0) h(0) (0) } <- ASSUME\n"
    # Indices are not checked against the list.
    p = Proof([(HHXX, (1, 7)), (XX, None)])
    assert str(p) == "0: Identity { h(0) h(0) x(0) x(0) (0) } <- 1, 7\n1: Identity { x(0) x(0) (0) } <- ASSUME\n"
    assert repr(p) == "2"
    raw = p.raw
    assert raw == [(HHXX, (1, 7)), (XX, None)]
    assert raw[0][0] is not HHXX and raw[0][0] is not p.raw[0][0]
    assert Proof(tuple(raw)) == p
    big = 2**32 - 1
    assert Proof([(HH, (big, 0))]).raw == [(HH, (big, 0))]


class FailingSequence:
    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise KeyError("no items here")


@pytest.mark.parametrize(
    "data, error, message",
    [
        ("ab", TypeError, "argument 'data': Can't extract `str` to `Vec`"),
        (5, TypeError, "argument 'data': 'int' object cannot be converted to 'Sequence'"),
        ([[HH, None]], TypeError, "argument 'data': 'list' object cannot be converted to 'PyTuple'"),
        ([(HH,)], TypeError, "argument 'data': expected tuple of length 2, but got tuple of length 1"),
        ([(HH, None, None)], TypeError, "argument 'data': expected tuple of length 2, but got tuple of length 3"),
        ([(HH.inner, None)], TypeError, "argument 'data': 'Circ' object cannot be converted to 'IdentityCirc'"),
        ([(HH, [0, 1])], TypeError, "argument 'data': 'list' object cannot be converted to 'PyTuple'"),
        ([(HH, (0, 1, 2))], TypeError, "argument 'data': expected tuple of length 2, but got tuple of length 3"),
        ([(HH, ("0", 1))], TypeError, "argument 'data': 'str' object cannot be interpreted as an integer"),
        ([(HH, (0, -1))], OverflowError, None),
        ([(HH, (2**32, 0))], OverflowError, None),
        (FailingSequence(), KeyError, "no items here"),
    ],
)
def test_conversion_errors(data, error, message):
    with pytest.raises(error) as e:
        Proof(data)
    if message is not None:
        assert e.value.args[0] == message


def test_order():
    # Identities first, then an axiom before any pair, then pairs by their
    # first and second index; a proper prefix is smaller.
    ascending = [
        Proof([]),
        Proof([(HH, None)]),
        Proof([(HH, None), (HH, None)]),
        Proof([(HH, (0, 5))]),
        Proof([(HH, (1, 0))]),
        Proof([(HH, (1, 2))]),
        Proof([(XX, None)]),
        Proof([(HHXX, None)]),
    ]
    for i, a in enumerate(ascending):
        for j, b in enumerate(ascending):
            for op in (operator.eq, operator.ne, operator.lt, operator.le, operator.gt, operator.ge):
                assert op(a, b) == op(i, j), (op, i, j)
    assert Proof([(HH, (1, 2))]) == Proof([(IdentityCirc(Circ([h(0), h(0)], [0])), (1, 2))])


def test_comparison_with_other_types():
    p = Proof([(HH, None)])
    assert (p == [(HH, None)]) is False and (p != 1) is True
    with pytest.raises(TypeError):
        p < [(HH, None)]
    assert Proof.__eq__(p, 1) is NotImplemented

"""Identities read from mapping forms that break every rule of the data model:
each operation gives a result or an orderly error, never a crash (the
sanitizer build runs these too)."""

import pytest

from morvane import Circ, Gate, IdentityCirc

h = Gate.from_name("h")


def raw(*entries: int, length: int | None = None) -> int:
    word = (len(entries) if length is None else length) << 24
    for i, e in enumerate(entries):
        word |= e << (3 * i)
    return word


def form(instrs, word):
    return {"instrs": instrs, "perm": {"raw": word}}


H0 = ("h", (0, 255))

MALFORMED = {
    "qubit 200, one position": form([("h", (200, 255))], raw(0)),
    "qubit 200 in a pair": form([("cx", (0, 200)), H0], raw(0, 1)),
    "qubit 8, eight positions": form([("h", (8, 255)), ("cx", (7, 8))], raw(*range(8))),
    "not a bijection": form([H0, H0], raw(0, 0, 0)),
    "entries past the length": form([H0, ("cx", (1, 0))], raw(5, 7)),
    "eight positions, not a bijection": form([("cx", (0, 7)), ("h", (7, 255)), ("cx", (0, 7))], raw(*[3] * 8)),
    "two-qubit gate with one slot": form([("cx", (0, 255)), H0], raw(0)),
    "one-qubit gate with two slots": form([("h", (0, 1)), ("h", (1, 0))], raw(0, 1)),
    "gates without qubits": form([("cx", (255, 255)), ("h", (255, 3))], raw(0)),
    "repeated qubit": form([("cx", (1, 1)), ("cx", (1, 1))], raw(0, 1)),
    "high bits set": form([H0, H0], raw(0) | 0xF0000000),
    "no gates, not a bijection": form([], raw(1, 1)),
    **{f"length field {n}": form([H0, ("cx", (0, 1))], raw(*range(8), length=n)) for n in range(9, 16)},
}


def orderly(f):
    """f's result, or None when it ended in an exception or a fatal assertion."""
    try:
        return f()
    except Exception:
        return None
    except BaseException as e:
        assert type(e).__name__ == "PanicException", f"{type(e)}: {e}"
        return None


def operations(i: IdentityCirc):
    n = orderly(lambda: len(i)) or 0
    yield lambda: i.check()
    yield lambda: i.hash_value()
    yield lambda: hash(i)
    yield lambda: i.nqubits()
    yield lambda: str(i)
    yield lambda: repr(i)
    yield lambda: i.pythonize()
    yield lambda: i[0]
    yield lambda: i[-1]
    yield lambda: i == i and i <= i
    yield lambda: IdentityCirc(i.inner)
    for p in range(n + 1):
        yield lambda p=p: i.qargs_forward(p)
        yield lambda p=p: i.qargs_backward(p)
    c = i.inner
    yield lambda: c.instrs
    yield lambda: c.perm
    yield lambda: c.nqubits()
    yield lambda: str(c)
    yield lambda: repr(c)
    yield lambda: hash(c)
    yield lambda: c.instrs_with_swaps()
    yield lambda: c.remove_swaps()
    yield lambda: c.inverse()
    yield lambda: c.representative()
    yield lambda: c.representative_with_perm()
    yield lambda: c.rotate_representative()
    for p in ([0], [1, 0], [0, 2, 1], list(range(8))):
        yield lambda p=p: c.permut(p)
    for k in range(-n, n + 1):
        yield lambda k=k: c.rotate(k)
    yield lambda: c + c
    yield lambda: c + Circ([h(0)], [1, 0])
    yield lambda: Circ([h(0)], [1, 0]) + c


@pytest.mark.parametrize("name", MALFORMED)
def test_every_operation_ends_in_order(name):
    i = IdentityCirc.from_python(MALFORMED[name])
    for op in operations(i):
        result = orderly(op)
        # Whatever an operation gives can itself be used.
        if isinstance(result, (Circ, IdentityCirc)):
            orderly(lambda: str(result))
            orderly(lambda: result.pythonize() if isinstance(result, IdentityCirc) else result.inverse())
    # Nothing changed the value read.
    assert orderly(lambda: i.pythonize()) in (None, MALFORMED[name])

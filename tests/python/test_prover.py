"""IdentityProver as Python sees it: built from the classes of a search, it
proves their witness identities, rewrites identities, extends itself and
answers Ctrl-C."""

import functools
import inspect
import os
import signal
import subprocess
import sys
import time

import pytest

from morvane import Circ, ECCs, Evaluator, Gate, IdentityCirc, IdentityProver, RawECCs

from conftest import SANITIZED, progress_silenced

h, t, x, cx = (Gate.from_name(n) for n in ("h", "t", "x", "cx"))

SEARCH_ARGS = "($self, identity, additional_size, count_limit)"
METHODS = {
    "par_apply_rules": (
        "($self, identity, additional_size)",
        "Applies one round of parallel rule rewriting bounded by `additional_size`.",
    ),
    "add_identity": (
        SEARCH_ARGS,
        "Inserts one identity into the prover, deriving it when possible.\n\n"
        "Returns `true` when this identity must be kept as an assumption.",
    ),
    "add_identity_search": (SEARCH_ARGS, "Internal bounded search used by [`Self::add_identity`]."),
    "prove_identity": (
        SEARCH_ARGS,
        "Attempts to prove one identity.\n\n"
        "Returns `None` if proved, or `Some(identity)` if the search exceeded limits.",
    ),
    "prove_identity_with_visited": (
        SEARCH_ARGS,
        "Same as [`Self::prove_identity`] but also returns visited identities.",
    ),
    "get_assumed": ("($self)", "Returns current assumptions as a cloned list (Python helper)."),
}


def classes(nqubits, gates, size) -> ECCs:
    with progress_silenced():
        raw, _ = RawECCs.generate(Evaluator(nqubits), gates, size)
    return raw.simplify()


@functools.cache
def small() -> tuple[ECCs, IdentityProver]:
    """The classes of h and cx on two qubits up to three gates, and their prover."""
    eccs = classes(2, [h, cx], 3)
    return eccs, IdentityProver.build_from_eccs(eccs)


def hh() -> IdentityCirc:
    return IdentityCirc(Circ([h(0), h(0)], [0]))


def test_class_surface():
    assert IdentityProver.__doc__ == (
        "Rule-based prover for circuit identities.\n\n"
        "The prover is built from ECCs, extracts assumed rules, and can then:\n"
        "- check whether a target identity is derivable,\n"
        "- produce visited states for diagnostics,\n"
        "- export explicit proof traces."
    )
    for name, (sig, doc) in METHODS.items():
        method = getattr(IdentityProver, name)
        assert method.__text_signature__ == sig, name
        assert method.__doc__.startswith(doc), name
    assert IdentityProver.build_from_eccs.__text_signature__ == "(eccs)"
    assert IdentityProver.build_from_eccs.__doc__ == "Python entrypoint: builds a prover from generated ECCs."
    assert str(inspect.signature(IdentityProver.prove_identity)) == "(self, /, identity, additional_size, count_limit)"
    with pytest.raises(TypeError):
        IdentityProver()


def test_build_reports_on_standard_error(capfd):
    eccs = classes(1, [h], 2)
    p = IdentityProver.build_from_eccs(eccs)
    out, err = capfd.readouterr()
    # Standard error is no terminal here: the messages, no bars.
    assert err == f"Building identity prover from {len(eccs)} ECCs\nProving Identities\n"
    assert [str(i) for i in p.get_assumed()] == ["Identity { h(0) h(0) (0) }"]


def test_witnesses_of_two_qubit_classes_are_derivable():
    eccs, p = small()
    witnesses = eccs.to_identity_circuits()
    assert witnesses
    for identity, _, _ in witnesses:
        assert p.prove_identity(identity, 3, 1_000_000) is None, str(identity)
        for rewritten in p.par_apply_rules(identity, 3):
            assert rewritten.check(), str(rewritten)
    assumed = p.get_assumed()
    assert assumed and all(a.check() for a in assumed)
    # An assumed identity is proved as it stands.
    answer, visited = p.prove_identity_with_visited(assumed[0], 3, 10)
    assert answer is None and visited == {assumed[0]}


def test_results_do_not_depend_on_the_thread_count(tmp_path):
    # Several workers expand several identities of a search at once; the
    # rewrites, the searches and so the prover are those of one thread. The
    # classes come from a file, so that both processes start from the same.
    program = """
import os, sys
sys.path[:0] = [p for p in os.environ["PYTHONPATH"].split(":") if p]
from morvane import ECCs, IdentityProver
fd = os.dup(1); os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
eccs = ECCs.from_postcard(sys.argv[1])
p = IdentityProver.build_from_eccs(eccs)
ids = [i for i, _, _ in eccs.to_identity_circuits()]
out = [[str(r) for r in p.par_apply_rules(i, 3)] for i in ids]
out.append([str(a) for a in p.get_assumed()])
for i in ids[::7]:
    answer, visited = p.prove_identity_with_visited(i, 4, 2000)
    out.append([str(answer)] + sorted(str(v) for v in visited))
os.write(fd, repr(out).encode())
"""
    path = tmp_path / "classes.ecc"
    classes(2, [h, t, cx], 3).dump_postcard(str(path))
    runs = []
    for threads in ("1", "8"):
        env = dict(os.environ, RAYON_NUM_THREADS=threads)
        done = subprocess.run([sys.executable, "-c", program, str(path)], env=env, capture_output=True, check=True)
        runs.append(done.stdout)
    assert runs[0] == runs[1] and len(runs[0]) > 1000


def test_searches_on_a_prover_without_rules():
    p = IdentityProver.build_from_eccs(classes(1, [x], 1))
    i = hh()
    assert p.prove_identity(i, 3, 10) == i
    visited, assumed = p.add_identity_search(i, 3, 10)
    assert visited == {i} and assumed is True
    assert p.get_assumed() == [i]
    # Once assumed and added, it is known; an empty identity always is.
    assert p.add_identity(i, 3, 10) is True
    assert p.add_identity(i, 3, 10) is False
    assert p.prove_identity(i, 0, 0) is None
    assert p.prove_identity(IdentityCirc(Circ([], [0])), 0, 0) is None
    assert p.par_apply_rules(i, 3) == []


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda p: p.prove_identity(Circ([h(0), h(0)]), 3, 10), TypeError, "identity"),
        (lambda p: p.prove_identity(hh(), -1, 10), OverflowError, None),
        (lambda p: p.prove_identity(hh(), 3, 1 << 32), OverflowError, None),
        (lambda p: p.add_identity(hh(), "3", 10), TypeError, "additional_size"),
        (lambda p: p.add_identity_search(hh(), 3, 1.5), TypeError, "count_limit"),
        (lambda p: p.par_apply_rules(identity=hh(), additional_size=None), TypeError, "additional_size"),
        (lambda p: IdentityProver.build_from_eccs([]), TypeError, "eccs"),
    ],
)
def test_argument_errors(call, error, message):
    _, p = small()
    with pytest.raises(error) as e:
        call(p)
    if message is not None:
        assert f"argument '{message}'" in str(e.value)


def test_a_call_cannot_enter_the_prover_while_another_changes_it():
    _, built = small()
    p = IdentityProver.build_from_eccs(classes(1, [h], 2))
    seen = []

    class Reenter:
        def __init__(self, inner):
            self.inner = inner

        def __index__(self):
            try:
                self.inner()
            except RuntimeError as e:
                seen.append(str(e))
            return 3

    p.add_identity(hh(), Reenter(p.get_assumed), 10)
    p.prove_identity(hh(), Reenter(lambda: p.add_identity(hh(), 3, 10)), 10)
    assert seen == ["Already mutably borrowed", "Already borrowed"]
    # Reading while reading is fine.
    p.prove_identity(hh(), Reenter(p.get_assumed), 10)
    assert len(seen) == 2


DELAY = 0.3
PROMPT = 1.5 if not SANITIZED else 15


def interrupted(call):
    """Runs call with SIGINT arriving DELAY seconds in; returns the seconds it took."""
    killer = subprocess.Popen(["/bin/sh", "-c", f"sleep {DELAY}; kill -INT {os.getpid()}"])
    try:
        start = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            call()
        return time.monotonic() - start
    finally:
        killer.wait()


@pytest.mark.skipif(SANITIZED, reason="the classes take minutes to find under the sanitizer")
def test_ctrl_c_ends_a_long_build(capfd):
    eccs = classes(2, [h, t, cx], 6)
    assert interrupted(lambda: IdentityProver.build_from_eccs(eccs)) < DELAY + PROMPT
    # The module goes on working.
    assert IdentityProver.build_from_eccs(classes(1, [h], 2)).get_assumed() == [hh()]
    capfd.readouterr()

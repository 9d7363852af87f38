"""IdentityProver as Python sees it: built from the classes of a search, it
proves their witness identities, rewrites identities, extends itself, exports
proofs, is stored and read back, and answers Ctrl-C (building, reading and
writing)."""

import functools
import inspect
import os
import signal
import subprocess
import sys
import time

import pytest

from morvane import Circ, ECCs, Evaluator, Gate, IdentityCirc, IdentityProver, Proof, RawECCs

from conftest import SANITIZED, progress_silenced, varint

h, s, t, x, cx = (Gate.from_name(n) for n in ("h", "s", "t", "x", "cx"))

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
    "export_proof": (SEARCH_ARGS, "Exports a proof DAG when `identity` is derivable under the given limits."),
    "get_assumed": ("($self)", "Returns current assumptions as a cloned list (Python helper)."),
    "dump_postcard": ("($self, filepath)", "Stores a prover as postcard serialization."),
}
STATIC = {
    "build_from_eccs": ("(eccs)", "Python entrypoint: builds a prover from generated ECCs."),
    "from_postcard": ("(filepath)", "Loads a prover from postcard serialization."),
}
ORDER = [
    "build_from_eccs", "par_apply_rules", "add_identity", "add_identity_search", "prove_identity",
    "prove_identity_with_visited", "export_proof", "get_assumed", "from_postcard", "dump_postcard",
]


def classes(nqubits, gates, size) -> ECCs:
    with progress_silenced():
        raw, _ = RawECCs.generate(Evaluator(nqubits), gates, size)
    return raw.simplify()


@functools.cache
def small() -> tuple[ECCs, IdentityProver]:
    """The classes of h and cx on two qubits up to three gates, and their prover."""
    eccs = classes(2, [h, cx], 3)
    return eccs, IdentityProver.build_from_eccs(eccs)


@functools.cache
def larger() -> tuple[ECCs, IdentityProver]:
    """The classes of h, t and cx on two qubits up to four gates, and their prover."""
    eccs = classes(2, [h, t, cx], 4)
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
    for name, (sig, doc) in STATIC.items():
        method = getattr(IdentityProver, name)
        assert (method.__text_signature__, method.__doc__) == (sig, doc), name
    assert [n for n in vars(IdentityProver) if n in ORDER] == ORDER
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
    empty = IdentityCirc(Circ([], [0]))
    assert p.prove_identity(empty, 0, 0) is None
    # It holds as it stands: its proof is itself.
    assert str(p.export_proof(empty, 0, 0)) == "0: Identity { (0) } <- ASSUME\n"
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
        (lambda p: p.export_proof(hh().inner, 3, 10), TypeError, "identity"),
        (lambda p: p.export_proof(hh(), 3, -1), OverflowError, None),
        (lambda p: p.dump_postcard(b"file"), TypeError, "filepath"),
        (lambda p: IdentityProver.from_postcard(filepath=None), TypeError, "filepath"),
    ],
)
def test_argument_errors(call, error, message):
    _, p = small()
    with pytest.raises(error) as e:
        call(p)
    if message is not None:
        assert f"argument '{message}'" in str(e.value)


class Reenter:
    """An integer argument whose conversion calls `inner` and notes the
    RuntimeError that refuses it in `seen`."""

    def __init__(self, inner, seen):
        self.inner = inner
        self.seen = seen

    def __index__(self):
        try:
            self.inner()
        except RuntimeError as e:
            self.seen.append(str(e))
        return 3


def test_a_call_cannot_enter_the_prover_while_another_changes_it():
    _, built = small()
    p = IdentityProver.build_from_eccs(classes(1, [h], 2))
    seen = []

    p.add_identity(hh(), Reenter(p.get_assumed, seen), 10)
    p.prove_identity(hh(), Reenter(lambda: p.add_identity(hh(), 3, 10), seen), 10)
    assert seen == ["Already mutably borrowed", "Already borrowed"]
    # Reading while reading is fine.
    p.prove_identity(hh(), Reenter(p.get_assumed, seen), 10)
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


# --- proofs ------------------------------------------------------------------


def assert_valid_proof(prover: IdentityProver, target: IdentityCirc, proof: Proof):
    """Entry 0 is the target; every identity occurs once and holds; axioms
    are the prover's; a derived entry names two other entries in range; no
    path from entry 0 returns to an entry on it, so every path ends in
    axioms."""
    raw = proof.raw
    assert raw and raw[0][0] == target
    identities = [i for i, _ in raw]
    assert len(set(identities)) == len(identities)
    assumed = prover.get_assumed()
    for k, (identity, source) in enumerate(raw):
        assert identity.check(), str(identity)
        if source is None:
            assert identity in assumed, str(identity)
        else:
            assert all(d < len(raw) and d != k for d in source), str(proof)
    on_path, done = set(), set()

    def visit(k):
        on_path.add(k)
        for d in raw[k][1] or ():
            assert d not in on_path, f"a cycle through {d}\n{proof}"
            if d not in done:
                visit(d)
        on_path.discard(k)
        done.add(k)

    visit(0)


def test_exported_proofs_of_witnesses_are_valid(capfd):
    derived = 0
    for eccs, p in (small(), larger()):
        for identity, _, _ in eccs.to_identity_circuits():
            proof = p.export_proof(identity, 3, 1_000_000)
            assert isinstance(proof, Proof), str(identity)
            assert_valid_proof(p, identity, proof)
            derived += len(proof.raw) > 1
    assert derived > 10
    capfd.readouterr()


def test_an_assumed_identity_exports_as_one_axiom(capfd):
    _, p = larger()
    for a in p.get_assumed():
        proof = p.export_proof(a, 3, 10)
        assert proof.raw == [(a, None)]
        assert str(proof) == f"0: {a} <- ASSUME\n"
    assert capfd.readouterr().out == ""


def test_what_the_search_cannot_derive_exports_nothing(capfd):
    p = IdentityProver.build_from_eccs(classes(1, [x], 1))
    assert p.export_proof(hh(), 3, 1000) is None
    # Derivable, but not within a limit of no identities at all: a rotated
    # witness, which is not in the prover as it stands.
    eccs, q = larger()
    rotated = (IdentityCirc(i.inner.rotate(k)) for i, _, _ in eccs.to_identity_circuits() for k in range(1, len(i)))
    derivable = next(
        r for r in rotated if q.prove_identity(r, 3, 0) is not None and q.prove_identity(r, 3, 10**6) is None
    )
    assert q.export_proof(derivable, 3, 0) is None
    assert capfd.readouterr().out == ""


def test_the_tracker_reports_where_it_is(capfd):
    eccs, p = larger()
    identity = next(i for i, _, _ in eccs.to_identity_circuits() if len(p.export_proof(i, 3, 1_000_000).raw) > 1)
    capfd.readouterr()
    p.export_proof(identity, 3, 1_000_000)
    lines = capfd.readouterr().out.splitlines()
    assert lines[0] == f"Exploring {identity.hash_value():x} {len(identity)} {identity} (0 queued)"
    assert all(line.startswith("Exploring ") and line.endswith(" queued)") for line in lines)


@pytest.mark.skipif(SANITIZED, reason="the classes take long to find under the sanitizer")
def test_the_tracker_reports_every_fifty_expansions(capfd):
    # Some witness of these classes needs more than 50 expansions.
    eccs = classes(2, [h, s, cx], 5)
    p = IdentityProver.build_from_eccs(eccs)
    capfd.readouterr()
    counts = []
    for identity, _, _ in eccs.to_identity_circuits():
        p.export_proof(identity, 3, 1_000_000)
        out = capfd.readouterr().out
        counts.append(out.count("\n"))
        assert out.count("Exploring ") == counts[-1]
    assert max(counts) >= 2


def test_the_tracker_can_run_out_of_room_where_the_search_did_not(capfd, raises_panic):
    # The tracker counts the rule identities it meets too.
    eccs, p = larger()
    for identity, _, _ in eccs.to_identity_circuits():
        limit = 0
        while p.prove_identity(identity, 3, limit) is not None:
            limit += 1
        capfd.readouterr()
        try:
            p.export_proof(identity, 3, limit)
        except BaseException as e:
            assert type(e).__name__ == "PanicException"
            assert str(e) == "Failed to export proof for proved identity"
            assert capfd.readouterr().out.endswith(f"Proof search exceeded limit of {limit} states.\n")
            return
    pytest.fail("every export fitted within the search's limit")


def test_exporting_shares_the_prover():
    _, built = larger()
    p = IdentityProver.build_from_eccs(classes(1, [h], 2))
    seen = []

    assert p.export_proof(hh(), Reenter(lambda: p.add_identity(hh(), 3, 10), seen), 10).raw == [(hh(), None)]
    assert p.export_proof(hh(), Reenter(p.get_assumed, seen), 10) is not None
    assert seen == ["Already borrowed"]


# --- the prover file -----------------------------------------------------------


def test_an_empty_prover_file_is_three_zero_counts(tmp_path):
    empty_eccs = tmp_path / "eccs.bin"
    empty_eccs.write_bytes(bytes([0, 0]))
    with progress_silenced():
        p = IdentityProver.build_from_eccs(ECCs.from_postcard(str(empty_eccs)))
    path = tmp_path / "prover.bin"
    assert p.dump_postcard(filepath=str(path)) is None
    assert path.read_bytes() == bytes([0, 0, 0])
    q = IdentityProver.from_postcard(str(path))
    assert q.get_assumed() == [] and q.prove_identity(hh(), 3, 10) == hh()


def test_a_round_trip_keeps_the_assumptions_and_the_answers(tmp_path, capfd):
    eccs, p = larger()
    path = str(tmp_path / "prover.bin")
    p.dump_postcard(path)
    q = IdentityProver.from_postcard(path)
    assert q.get_assumed() == p.get_assumed()
    for identity, _, _ in eccs.to_identity_circuits():
        for search in ("prove_identity", "prove_identity_with_visited", "export_proof"):
            assert getattr(q, search)(identity, 3, 1000) == getattr(p, search)(identity, 3, 1000), search
        assert q.par_apply_rules(identity, 2) == p.par_apply_rules(identity, 2)
    # The file of the read prover holds the same items, maybe in another order.
    again = tmp_path / "again.bin"
    q.dump_postcard(str(again))
    assert sorted(again.read_bytes()) == sorted(open(path, "rb").read())
    capfd.readouterr()


def test_damaged_and_missing_files(tmp_path):
    _, p = small()
    path = tmp_path / "prover.bin"
    p.dump_postcard(str(path))
    full = path.read_bytes()
    for n in sorted({0, 1, 2, len(full) // 2, len(full) - 1}):
        path.write_bytes(full[:n])
        with pytest.raises(ValueError) as e:
            IdentityProver.from_postcard(str(path))
        assert str(e.value) == "Failed to read postcard data: Hit the end of buffer, expected more data"
    missing = str(tmp_path / "no-such-dir" / "prover.bin")
    with pytest.raises(OSError, match=r"^Failed to open file: No such file or directory \(os error 2\)$"):
        IdentityProver.from_postcard(missing)
    with pytest.raises(OSError, match=r"^Failed to create file: No such file or directory \(os error 2\)$"):
        p.dump_postcard(missing)



def test_ctrl_c_ends_a_long_prover_file_read(tmp_path):
    # Rules that take the empty circuit to no circuits, three zero bytes
    # each: 200 million of them take seconds to read, from a sparse file,
    # and a key met again replaces the one before, so the prover stays small.
    path = tmp_path / "prover.bin"
    rules = 200_000_000
    try:
        with open(path, "wb") as f:
            f.write(bytes([0, 0]) + varint(rules))
            f.truncate(f.tell() + 3 * rules)
        assert interrupted(lambda: IdentityProver.from_postcard(str(path))) < DELAY + PROMPT
    finally:
        path.unlink()
    path.write_bytes(bytes([0, 0, 1, 0, 0, 0]))
    assert IdentityProver.from_postcard(str(path)).get_assumed() == []


def test_ctrl_c_ends_a_long_prover_file_write(tmp_path):
    # 300 axioms of 100,000 gates each: 120 MB, which take seconds to write.
    # The prover writes them in the order read, so the whole file it would
    # write is the one it was read from.
    gates = 100_000
    circuit = varint(gates) + bytes([1, ord("h"), 0, 255]) * gates + varint(1 << 24)
    source, target = tmp_path / "source.bin", tmp_path / "target.bin"
    try:
        with open(source, "wb") as f:
            f.write(varint(300))
            for _ in range(300):
                f.write(circuit)
            f.write(bytes([0, 0]))
        p = IdentityProver.from_postcard(str(source))
        target.write_bytes(b"an older file")
        assert interrupted(lambda: p.dump_postcard(str(target))) < DELAY + PROMPT
        # Cut short: the start of the whole file, which fails to read.
        left = target.read_bytes()
        assert 0 < len(left) < source.stat().st_size
        with open(source, "rb") as whole:
            assert left == whole.read(len(left))
        with pytest.raises(ValueError) as e:
            IdentityProver.from_postcard(str(target))
        assert str(e.value) == "Failed to read postcard data: Hit the end of buffer, expected more data"
    finally:
        source.unlink(missing_ok=True)
        target.unlink(missing_ok=True)


def test_an_unknown_gate_name_is_fatal(tmp_path, raises_panic):
    path = tmp_path / "prover.bin"
    path.write_bytes(bytes([1, 1, 3]) + b"foo" + bytes([0, 255, 0, 0, 0]))
    with raises_panic("Failed to deserialize Gate16 from foo"):
        IdentityProver.from_postcard(str(path))

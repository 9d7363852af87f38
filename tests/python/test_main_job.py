"""The main job (examples/main_job.py) as a user runs it: option and output
errors, its phase lines and summary, and the files it writes."""

import importlib.util
import json
import os
import pathlib
import re
import resource
import signal
import subprocess
import sys

import numpy as np
import pytest

import morvane
from morvane import ECCs, Gate, IdentityProver

from conftest import SANITIZED, skip_unless_address_space_can_be_limited_to

JOB = pathlib.Path(__file__).resolve().parents[2] / "examples" / "main_job.py"
SMALL = ("--gates", "h,cx", "--qubits", "2", "--max-size", "3")
PHASES = ("memory estimate", "search", "simplification", "ECC file", "Quartz JSON", "check", "prover", "prover file")
ESTIMATE_STARTS = "memory estimate (small searches and trial provers; up to about a minute and a half) ..."
ESTIMATE_LINES = rf"{re.escape(ESTIMATE_STARTS)}\nmemory estimate: \d+\.\d\d s\n"


def job_env(prog=None, **extra):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(morvane.__file__).parents[1]), **extra)
    env.pop("MAIN_JOB_PROG", None)
    if prog is not None:
        env["MAIN_JOB_PROG"] = prog
    return env


def run_job(*args, cwd, prog=None, env=None, **options):
    return subprocess.run([sys.executable, str(JOB), *args], cwd=cwd, capture_output=True, text=True,
                          env=job_env(prog, **(env or {})), **options)


def load_job_module():
    spec = importlib.util.spec_from_file_location("main_job", JOB)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize(
    "args, message",
    [
        (("--qubits", "-1"), "argument --qubits: must be from 1 to 5, not -1"),
        (("--qubits", "0"), "argument --qubits: must be from 1 to 5, not 0"),
        (("--qubits", "9"), "argument --qubits: must be from 1 to 5, not 9"),
        (("--qubits", "two"), "argument --qubits: not an integer: 'two'"),
        (("--max-size", "0"), "argument --max-size: must be from 1 to 4294967295, not 0"),
        (("--max-size", "-1"), "argument --max-size: must be from 1 to 4294967295, not -1"),
        (("--max-size", "4294967296"), "argument --max-size: must be from 1 to 4294967295, not 4294967296"),
        (("--gates", "h,foo"), "argument --gates: unknown gate 'foo' (see --help for the built-in gates)"),
        (("--gates", "rz"), "argument --gates: unknown gate 'rz' (see --help for the built-in gates)"),
        (("--gates", "h,t,h"), "argument --gates: gate 'h' given twice"),
        (("--gates", "cx, cx"), "argument --gates: gate 'cx' given twice"),
        (("--gates", "cx", "--qubits", "1"), "argument --gates: cx acts on 2 qubits, more than --qubits 1"),
        (("--qubits", "1", "--gates", "h,swap"), "argument --gates: swap acts on 2 qubits, more than --qubits 1"),
        (("--colour",), "unrecognized arguments: --colour"),
    ],
)
def test_bad_options_are_usage_errors_before_any_work(tmp_path, args, message):
    result = run_job(*args, cwd=tmp_path, prog="scripts/main_job.sh")
    assert result.returncode == 2
    assert result.stdout == ""
    assert result.stderr.startswith("usage: scripts/main_job.sh ")
    assert result.stderr.splitlines()[-1] == f"scripts/main_job.sh: error: {message}"
    assert list(tmp_path.iterdir()) == []


def test_help_shows_the_defaults_the_ranges_and_the_builtin_gates(tmp_path):
    result = run_job("--help", cwd=tmp_path, prog="./main_job.sh")
    assert result.returncode == 0
    text = " ".join(result.stdout.split())
    assert text.startswith("usage: ./main_job.sh [-h]")
    for phrase in (
        "(default: h,t,cx)", "number of qubits, 1 to 5 (default: 3)",
        "at least 1; the prover is built when the classes' circuits have at most 8 (default: 7)",
        "the job writes eccs.ecc, eccs.json and prover.bin in it, replacing files of those names, and removes "
        "an older prover.bin when it builds no prover (circuits of more than 8 gates) (default: out)",
        "skip the memory estimate: run even when the run may need more than the memory available",
    ):
        assert phrase in text
    one, two = (re.search(rf"built-in gates on {k} qub\w+: (.*?)(?: built-in| Quote|$)", text).group(1) for k in ("one", "two"))
    assert one.split(", ") + two.split(", ") == [
        "i", "h", "x", "z", "y", "s", "sdg", "t", "tdg", "t1/2", "tdg1/2",
        "rz(pi/3)", "rz(-pi/3)", "rz(pi/5)", "rz(-pi/5)", "rz(pi/16)", "rz(-pi/16)",
        "cx", "cz", "cy", "cs", "csdg", "swap",
    ]


def test_listed_gates_are_the_builtin_gates_of_the_table():
    names = load_job_module().BUILTIN_GATES
    gates = [Gate.from_name(n) for n in names]
    assert all(g is not None and str(g) == n for g, n in zip(gates, names))
    assert len(set(gates)) == len(names) == 23


def test_output_errors_name_the_path_and_the_reason_before_any_work(tmp_path):
    # Each is refused before the memory estimate, which would print its
    # phase line first.
    (tmp_path / "file").write_text("")
    (tmp_path / "taken" / "eccs.json").mkdir(parents=True)
    cases = [
        ("file", "file: not a folder"),
        ("file/sub", "file/sub: cannot create the folder: Not a directory"),
        ("taken", "taken/eccs.json: is a folder"),
    ]
    # sysfs takes no files, not even from root.
    if os.path.isdir("/sys/kernel"):
        cases.append(("/sys/kernel", "/sys/kernel: cannot write in the folder: Permission denied"))
    for out, message in cases:
        result = run_job(*SMALL, "--out", out, cwd=tmp_path, prog="job")
        assert result.returncode == 1, out
        assert result.stdout == ""
        assert result.stderr == f"job: error: {message}\n"
    assert sorted(p.name for p in tmp_path.rglob("*")) == ["eccs.json", "file", "taken"]


def summary_number(out, label):
    return int(re.search(rf"^  (\d+) {label}", out, re.M).group(1))


@pytest.mark.parametrize("quiet", [False, True])
def test_a_run_replaces_both_files_and_explains_its_numbers(tmp_path, quiet):
    out = tmp_path / "result"
    out.mkdir()
    (out / "eccs.ecc").write_text("old")
    (out / "eccs.json").write_text("old")
    result = run_job(*SMALL, "--out", "result", *(["--quiet"] if quiet else []), cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    eccs = ECCs.from_postcard(str(out / "eccs.ecc"))
    # Standard error is no terminal: the prover's messages without bars.
    assert result.stderr == f"Building identity prover from {len(eccs)} ECCs\nProving Identities\n"
    lines = result.stdout.splitlines()
    witnesses = {i for i, _, _ in eccs.to_identity_circuits()}
    # Each phase: a line as it starts, one with its time as it ends.
    starts = [
        ESTIMATE_STARTS, "search (h, cx; 2 qubits; circuits of up to 3 gates) ...", "simplification ...",
        "ECC file result/eccs.ecc ...", "Quartz JSON result/eccs.json ...", "check (every class on random states) ...",
        f"prover ({len(witnesses)} witnessed identities; its progress on standard error) ...",
        "prover file result/prover.bin, written and read back ...",
    ]
    phase_lines = [ln for ln in lines if ln.endswith(" ...") or re.fullmatch(r"[\w ]+: \d+\.\d\d s", ln)]
    assert phase_lines[0::2] == starts
    assert [ln.split(":")[0] for ln in phase_lines[1::2]] == list(PHASES)
    progress = [ln for ln in lines if ln.startswith("#")]
    assert progress == ([] if quiet else ["#0 Exploring  (0 queued, 1 ECCs, 0 circs, 0 circs perm)"])
    assert lines.index(starts[0]) == 0 and lines[3].startswith("#" if not quiet else "search: ")

    document = json.loads((out / "eccs.json").read_text())
    text = result.stdout
    assert summary_number(text, "classes:") == len(eccs)
    multi = eccs.filter_single()
    assert summary_number(text, "classes with 2 or more circuits") == len(multi)
    assert summary_number(text, "circuits in the classes") == sum(len(e.circuits()) for e in eccs.to_list())
    assert summary_number(text, "Quartz JSON entries") == len(document[1]) > len(multi)
    assert summary_number(text, "classes failing the randomized check") == 0
    assert summary_number(text, "identities witnessed by the classes") == len(witnesses)
    proved, gateless, axioms = re.search(
        r"(\d+) proved from the prover's rules.*?(?:(\d+) with no gates.*?)?(\d+) kept as axioms", text, re.S).groups()
    assert int(proved) + int(gateless or 0) + int(axioms) == len(witnesses) and int(axioms) > 0
    assert "swap gates that write out a circuit's qubit relabelling" in text
    assert sorted(p.name for p in out.iterdir()) == ["eccs.ecc", "eccs.json", "prover.bin"]
    # Here every witnessed identity is an axiom: no proof to show.
    assert "proof: every witnessed identity is an axiom, none needed the rules" in lines
    assert f"wrote result/eccs.ecc ({(out / 'eccs.ecc').stat().st_size} bytes), result/eccs.json (" in text


def test_the_prover_file_reads_back_and_a_proof_is_shown(tmp_path):
    result = run_job("--gates", "h,t,cx", "--qubits", "2", "--max-size", "4", "--quiet", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    eccs = ECCs.from_postcard(str(tmp_path / "out" / "eccs.ecc"))
    prover = IdentityProver.from_postcard(str(tmp_path / "out" / "prover.bin"))
    axioms = set(prover.get_assumed())
    derived = sorted({i for i, _, _ in eccs.to_identity_circuits()} - axioms)
    assert derived
    lines = result.stdout.splitlines()
    start = lines.index(f"proof of {derived[-1]} ...")
    assert [ln for ln in lines if ln.startswith("proof")] == [lines[start], lines[start + 1]]
    assert re.fullmatch(r"proof: \d+\.\d\d s", lines[start + 1])
    count = int(re.match(r"  (\d+) entries", lines[start + 2]).group(1))
    proof = prover.export_proof(derived[-1], 3, 1_000_000)
    assert count == len(proof.raw) > 1
    shown = [ln.strip() for ln in lines[start + 4:start + 4 + min(count, 5)]]
    # The identity shown needed the rules: its entry is derived from two others.
    assert re.fullmatch(rf"0: {re.escape(str(derived[-1]))} <- \d+, \d+", shown[0])
    assert len(shown) == min(count, 5) and all(re.match(r"\d+: Identity \{", ln) for ln in shown)


def fatal_assertion_type():
    """PanicException, which cannot be imported: the type of a real one."""
    try:
        Gate("bad", [], np.zeros((3, 3), complex))
    except BaseException as e:
        return type(e)


# The ways an export can fail, and what the job's error line says of each.
EXPORT_FAULTS = {
    "fatal assertion": 'fatal assertion "Failed to export proof for proved identity"',
    "no proof": "no proof of {} found within 1000000 identities",
    "no rule": "a proof without rules exported for {}, which is not an axiom,",
}


@pytest.mark.parametrize("fault", EXPORT_FAULTS)
def test_a_proof_that_fails_to_export_fails_the_run_and_leaves_the_old_files(tmp_path, monkeypatch, capfd, fault):
    # Only the longest witnessed identity with gates that is not an axiom is
    # exported; whatever goes wrong there ends the run before the files take
    # their places, with one line that names the phase.
    panic_type = fatal_assertion_type()
    out = tmp_path / "out"
    out.mkdir()
    for name, text in OLD.items():
        (out / name).write_text(text)
    asked = []

    class AxiomProof:
        def __init__(self, identity):
            self.raw = [(identity, None)]

    def export_proof(prover, identity, additional_size, count_limit):
        asked.append((identity, prover.get_assumed()))
        if fault == "fatal assertion":
            raise panic_type("Failed to export proof for proved identity")
        return None if fault == "no proof" else AxiomProof(identity)

    monkeypatch.setattr(IdentityProver, "export_proof", export_proof)
    monkeypatch.setenv("MAIN_JOB_PROG", "job")
    capfd.readouterr()
    status = load_job_module().main(["--gates", "h,t,cx", "--qubits", "2", "--max-size", "4", "--quiet",
                                     "--out", str(out)])
    stdout, stderr = capfd.readouterr()
    assert status == 1
    [(identity, axioms)] = asked
    assert len(identity) > 0 and identity not in axioms
    assert stderr.splitlines()[-1] == (f"job: error: {EXPORT_FAULTS[fault].format(identity)} in the proof phase; "
                                       f"the files in {out} are as they were")
    assert stdout.splitlines()[-1] == f"proof of {identity} ..."
    assert folder_files(out) == OLD


def test_one_of_a_kind_reads_in_the_singular_and_no_proof_without_rules_is_shown(tmp_path):
    # swap and h on two qubits: one class states identities, one of its two
    # witnessed identities is an axiom, and the other, swap undone by a
    # relabelling, holds no gates: no rule proves it, though it is no axiom.
    result = run_job("--gates", "swap,h", "--qubits", "2", "--max-size", "4", "--quiet", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    text = result.stdout
    assert "\n  1 class with 2 or more circuits: the one that states circuit identities;\n" in text
    assert ", 1 kept as an axiom\n" in text
    assert "ASSUME" not in text and "proof of" not in text
    assert ("proof: none to show; the witnessed identity that is not an axiom holds no gates, only a relabelling "
            "of the qubits, which needs no rule") in text.splitlines()
    # No adjoint was computed: none is mentioned.
    assert "adjoint" not in text
    assert "  the exported circuits can hold swap gates that write out a circuit's qubit relabelling" in text
    one = run_job("--gates", "h", "--qubits", "1", "--max-size", "1", "--quiet", cwd=tmp_path)
    assert one.returncode == 0, one.stderr
    for phrase in ("circuits of up to 1 gate)", "of the circuits of up to 1 gate\n",
                   "(1 circuit extended, 1 placement under", "\n  0 Quartz JSON entries: ",
                   "\n  0 identities witnessed"):
        assert phrase in one.stdout


@pytest.mark.parametrize("max_size, witnessed, proof, multi", [
    (1, "no witnessed identities", "proof: no witnessed identities, none to prove",
     "0 classes with 2 or more circuits: the ones that state circuit identities;"),
    (2, "1 witnessed identity", "proof: the witnessed identity is an axiom and needed no rule",
     "1 class with 2 or more circuits: the one that states circuit identities;"),
])
def test_the_prover_proof_and_summary_lines_say_none_and_one_in_words(tmp_path, max_size, witnessed, proof, multi):
    # h on one qubit: no class states an identity up to 1 gate; up to 2, one
    # class witnesses h h, an axiom. Runs with more read in the plural above.
    result = run_job("--gates", "h", "--qubits", "1", "--max-size", str(max_size), "--quiet", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert f"prover ({witnessed}; its progress on standard error) ..." in lines
    assert proof in lines
    assert f"  {multi}" in lines
    # On one qubit no circuit ends relabelled: the summary tells of no swaps,
    # nor of any other gate that the exported circuits could hold.
    assert "swap" not in result.stdout and "exported circuits" not in result.stdout


def test_classes_too_long_for_the_prover_leave_no_prover_file_and_say_so(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "prover.bin").write_text("old")
    for removed in (True, False):
        result = run_job("--gates", "h,t", "--qubits", "1", "--max-size", "9", "--quiet", cwd=tmp_path)
        assert result.returncode == 0, result.stderr
        assert ("no prover built, it takes classes of up to 8 gates\n    and these have up to 9\n" in result.stdout)
        said = "and removed out/prover.bin, left by an earlier run: this one built no prover"
        assert (said in result.stdout) == removed
        assert sorted(p.name for p in out.iterdir()) == ["eccs.ecc", "eccs.json"]


def lengths_in_files(out):
    """The number of gates of the longest exported circuit, of the longest
    circuit of the classes of two or more circuits (without the swap gates of
    their relabellings), and of the longest circuit of all classes, read from
    the files."""
    document = json.loads((out / "eccs.json").read_text())
    exported = max((circuit[0][1] for entry in document[1].values() for circuit in entry), default=0)
    eccs = ECCs.from_postcard(str(out / "eccs.ecc"))
    multi = max((max(len(first), len(other)) for _, first, other in eccs.to_identity_circuits()), default=0)
    single = max((len(c[0]) for c in (e.circuits() for e in eccs.to_list()) if len(c) == 1), default=0)
    return exported, multi, max(multi, single)


ADJOINTS = "gates not given in --gates: computed adjoints (here tdg)"
RELABELLING = "swap gates that write out a circuit's qubit relabelling"


# What the summary says the exported circuits can hold ({swaps}: the swap
# gates of relabellings, with the lengths they lead to), and whether the
# prover is built: on the classes' longest circuit, not on --max-size.
@pytest.mark.parametrize("gates, qubits, size, extras, built", [
    ("t,h", 1, 2, [ADJOINTS], True),
    # One-qubit gates on two qubits: a product of one-qubit unitaries never
    # ends with its qubits relabelled, so no swaps either.
    ("t,h", 2, 2, [ADJOINTS], True),
    # Swap gates are not given either.
    ("t,cx", 2, 2, [ADJOINTS + ",\n    and {swaps}"], True),
    # Swap is given: only the adjoints are not.
    ("t,cx,swap", 2, 3, [ADJOINTS, "{swaps}"], True),
    ("h,cx,swap", 2, 3, ["{swaps}"], True),
    # Its one witnessed identity holds no gates: no rule proves it.
    ("swap", 2, 3, ["{swaps}"], True),
    # Classes that stop growing far below the size bound.
    ("h", 1, 2**32 - 1, [], True),
    ("x,cx", 3, 100_000, ["{swaps}"], True),
    ("h,t", 1, 9, [ADJOINTS], False),
])
def test_the_summary_says_what_the_files_hold(tmp_path, gates, qubits, size, extras, built):
    out = tmp_path / "out"
    result = run_job("--gates", gates, "--qubits", str(qubits), "--max-size", str(size), "--quiet", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    text = result.stdout
    named = gates.replace(",", ", ") + (" and the adjoint tdg" if extras and extras[0].startswith(ADJOINTS) else "")
    on = "1 qubit" if qubits == 1 else f"{qubits} qubits"
    assert f"search ({named}; {on}; circuits of up to {size} gates) ...\n" in text

    exported, multi, longest = lengths_in_files(out)
    swaps = RELABELLING + (f",\n    which make the longest of them {exported} gates long, against {multi} without them"
                           if exported > multi else "")
    said = "".join(f"\n  the exported circuits can hold {extra.format(swaps=swaps)}" for extra in extras)
    assert f"{said}\n  wrote " in text
    assert text.count("the exported circuits can hold") == len(extras)
    assert ("swap" in text.split("\nsummary\n")[1]) == any("swaps" in extra for extra in extras)

    assert (out / "prover.bin").exists() == built == (longest <= 8)
    if not built:
        assert f"no prover built, it takes classes of up to 8 gates\n    and these have up to {longest}\n" in text
        return
    # The counts agree with the files, and with the proof line: an identity
    # without gates needs no rule, and is not counted as proved by them.
    witnesses = {w for w, _, _ in ECCs.from_postcard(str(out / "eccs.ecc")).to_identity_circuits()}
    axioms = set(IdentityProver.from_postcard(str(out / "prover.bin")).get_assumed()) & witnesses
    gateless = sum(1 for w in witnesses - axioms if len(w) == 0)
    proved = len(witnesses) - len(axioms) - gateless
    found = re.search(r"\): (\d+) proved from the prover's rules, searching\n    up to 3 gates beyond each identity, "
                      r"(?:(\d+) with no gates, a relabelling of the\n    qubits that needs no rule, )?(\d+) kept as (?:an )?ax",
                      text)
    assert [int(n or 0) for n in found.groups()] == [proved, gateless, len(axioms)]
    assert ("\nproof of " in text) == (proved > 0)


def test_a_failed_write_leaves_the_old_files_and_no_temporary_ones(tmp_path):
    job = load_job_module()
    (tmp_path / "eccs.ecc").write_text("old ecc")
    (tmp_path / "eccs.json").write_text("old json")
    with pytest.raises(RuntimeError):
        with job.StagedFiles(tmp_path) as staged:
            staged.path("eccs.ecc").write_text("new ecc")
            staged.path("eccs.json").write_text("half a new js")
            raise RuntimeError("disk full")
    assert {p.name: p.read_text() for p in tmp_path.iterdir()} == {"eccs.ecc": "old ecc", "eccs.json": "old json"}
    with job.StagedFiles(tmp_path) as staged:
        staged.path("eccs.ecc").write_text("new ecc")
        staged.path("eccs.json").write_text("new json")
    assert {p.name: p.read_text() for p in tmp_path.iterdir()} == {"eccs.ecc": "new ecc", "eccs.json": "new json"}


OUTPUTS = ("eccs.ecc", "eccs.json", "prover.bin")
OLD = {"eccs.ecc": "old ecc", "eccs.json": "old json", "prover.bin": "old prover"}
NEW = {"eccs.ecc": "new ecc", "eccs.json": "new json", "prover.bin": "new prover"}


def folder_files(folder):
    return {p.name: p.read_text() for p in folder.iterdir()}


def stage(job, folder, outputs):
    """Publishes `outputs` (name: text) through the job's staging, dropping
    prover.bin when they lack it."""
    with job.StagedFiles(folder) as staged:
        for name, text in outputs.items():
            staged.path(name).write_text(text)
        if "prover.bin" not in outputs:
            staged.drop("prover.bin")
    return staged


@pytest.mark.parametrize("outputs, after", [(NEW, n) for n in range(4)] + [
    ({k: NEW[k] for k in ("eccs.ecc", "eccs.json")}, n) for n in range(3)])
def test_ctrl_c_while_the_files_take_their_places_leaves_all_old_or_all_new(tmp_path, monkeypatch, outputs, after):
    # Ctrl-C right after the `after`-th renaming (0: while the staged files
    # are being flushed, before any renaming): the run ends with
    # KeyboardInterrupt, and the folder holds either the old files or the
    # new ones, never a mix, and no staged file.
    job = load_job_module()
    for name, text in OLD.items():
        (tmp_path / name).write_text(text)
    replace, fsync, renamed = os.replace, os.fsync, []

    def renaming(src, dst):
        replace(src, dst)
        renamed.append(dst)
        if len(renamed) == after:
            os.kill(os.getpid(), signal.SIGINT)

    def flushing(fd):
        fsync(fd)
        if after == 0:
            os.kill(os.getpid(), signal.SIGINT)

    monkeypatch.setattr(os, "replace", renaming)
    monkeypatch.setattr(os, "fsync", flushing)
    with pytest.raises(KeyboardInterrupt):
        stage(job, tmp_path, outputs)
    monkeypatch.undo()
    assert folder_files(tmp_path) == (OLD if after == 0 else outputs)


def killed_while_publishing(folder, point):
    """Publishes NEW into `folder` in a process killed with SIGKILL at
    `point`: "flush" as the staged files are flushed, "journal" once the
    journal is written and nothing is renamed yet, or a number of renamings
    done. Returns the process id of the killed run."""
    script = f"""
import importlib.util, os, pathlib, signal
spec = importlib.util.spec_from_file_location("main_job", {str(JOB)!r})
job = importlib.util.module_from_spec(spec)
spec.loader.exec_module(job)
point, replace, fsync, renamed = {point!r}, os.replace, os.fsync, []
def renaming(src, dst):
    if point == "journal":
        os.kill(os.getpid(), signal.SIGKILL)
    replace(src, dst)
    renamed.append(dst)
    if len(renamed) == point:
        os.kill(os.getpid(), signal.SIGKILL)
def flushing(fd):
    if point == "flush":
        os.kill(os.getpid(), signal.SIGKILL)
    fsync(fd)
os.replace, os.fsync = renaming, flushing
with job.StagedFiles(pathlib.Path({str(folder)!r})) as staged:
    for name, text in {NEW!r}.items():
        staged.path(name).write_text(text)
"""
    child = subprocess.Popen([sys.executable, "-c", script], env=job_env())
    assert child.wait() == -signal.SIGKILL
    return child.pid


@pytest.mark.parametrize("point, published", [("flush", False), ("journal", True), (1, True), (2, True)])
def test_the_next_run_finishes_or_clears_what_a_killed_publishing_left(tmp_path, point, published):
    for name, text in OLD.items():
        (tmp_path / name).write_text(text)
    pid = killed_while_publishing(tmp_path, point)
    left = set(folder_files(tmp_path)) - set(OLD)
    assert left == ({f".publish.{pid}.journal"} if published else set()) | {
        f".{name}.{pid}.tmp" for name in list(NEW)[point if isinstance(point, int) else 0:]}
    notes = load_job_module().recover(tmp_path)
    assert folder_files(tmp_path) == (NEW if published else OLD)
    assert notes == [
        f"{tmp_path}: finished renaming the files of run {pid} into place, which it was doing when it was killed"
        if published else f"{tmp_path}: removed 3 unfinished files of run {pid}, which ended before its files were "
        "complete"]


def ended_process_id():
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def test_a_run_removes_the_staged_files_of_ended_runs_and_only_those(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    dead, alive = ended_process_id(), os.getpid()
    removed = [f".eccs.ecc.{dead}.tmp", f".eccs.json.{dead}.tmp", f".prover.bin.{dead}.tmp", f".publish.{dead}.journal"]
    kept = [
        f".eccs.ecc.{alive}.tmp", f".publish.{alive}.journal",  # a run still going
        f".eccs.ecc.{dead}.tmp.keep", f"eccs.ecc.{dead}.tmp", f".eccs.ecc.{dead}", f".notes.{dead}.tmp",
        ".eccs.ecc.0.tmp", ".eccs.ecc.-1.tmp", ".eccs.ecc.012.tmp", f".eccs.ecc.{2**22 + 1}.tmp",
    ]
    for name in removed + kept:
        (out / name).write_text("{" if "journal" in name else "x")
    (out / f".write-test.{dead}.tmp").mkdir()  # not a file of the job's
    result = run_job(*SMALL, "--quiet", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    # A journal cut short names no renaming: the run's files are removed.
    assert result.stdout.splitlines()[0] == (
        f"out: removed 4 unfinished files of run {dead}, which ended before its files were complete")
    assert sorted(p.name for p in out.iterdir()) == sorted(kept + [f".write-test.{dead}.tmp", *OUTPUTS])



def test_a_size_that_cannot_fit_is_refused_with_the_estimate_before_any_work(tmp_path):
    # The estimate is a phase like the others, and the output folder it made
    # goes again.
    result = run_job("--max-size", "100", "--out", "never", cwd=tmp_path, prog="job", timeout=120)
    assert result.returncode == 2
    assert re.fullmatch(ESTIMATE_LINES, result.stdout)
    # Whichever room is the least names its source: the system's, a control
    # group's or the address-space limit's, whose own name holds parentheses.
    assert re.fullmatch(
        r"job: error: --max-size 100 on 3 qubits with these gates would need more than a million GiB of memory at "
        r"its peak \(estimated\), more than the \d+\.\d GiB available \((MemAvailable in /proc/meminfo|the memory "
        r"limit of control group /\S*|the address-space limit \(ulimit -v\))\); --force runs it all the same\n",
        result.stderr)
    assert list(tmp_path.iterdir()) == []


def limited_address_space(size):
    """A preexec_fn that limits the child's address space to `size` bytes;
    skips the test where that limit cannot be set."""
    skip_unless_address_space_can_be_limited_to(size)

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (size, size))

    return limit


def test_a_forced_run_makes_no_estimate(tmp_path):
    result = run_job(*SMALL, "--force", "--quiet", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("search (h, cx; 2 qubits; circuits of up to 3 gates) ...\n")
    assert "memory estimate" not in result.stdout


@pytest.mark.skipif(SANITIZED, reason="the sanitizers reserve more address space than any limit here")
def test_the_address_space_limit_counts_as_the_memory_available(tmp_path):
    # h, t, cx on 3 qubits up to 10 gates: 35 million classes, several GB.
    result = run_job("--max-size", "10", cwd=tmp_path, prog="job", timeout=120,
                     preexec_fn=limited_address_space(2**31))
    assert result.returncode == 2
    assert re.fullmatch(r"job: error: --max-size 10 on 3 qubits with these gates would need about \d+\.\d GiB of "
                        r"memory at its peak \(estimated\), more than the (0|1)\.\d GiB available \(the address-space "
                        r"limit \(ulimit -v\)\); --force runs it all the same\n", result.stderr)
    assert list(tmp_path.iterdir()) == []


# Gate sets whose prover's searches explode, which the estimate once put far
# below their peaks: measured peaks of 19.9 GB, of more than the 2 GB limit
# here, of more than 4.7 GB and 6 GB (h,cs and s,cx, whose small sizes look
# like any other) and of more than 2.4 GB (s,x,cx), against estimates of
# 3.5 GB, 0.35 GB, 0.18 GB, 0.46 GB and 0.8 GB that let them run. Each is
# refused within its small searches and the prover's probe, with the bound
# taken for such gate sets, and says so.
@pytest.mark.skipif(SANITIZED, reason="the sanitizers reserve more address space than any limit here")
@pytest.mark.parametrize("gates, size, limit", [("cx,cz,cy,cs,csdg,swap", 6, 16_000_000_000),
                                                ("cy,cs,csdg", 6, 2_000_000_000), ("h,cs", 7, 4_000_000_000),
                                                ("s,cx", 7, 4_000_000_000), ("s,x,cx", 7, 2_000_000_000)])
def test_gate_sets_whose_prover_explodes_are_refused_below_their_peak(tmp_path, gates, size, limit):
    result = run_job("--gates", gates, "--max-size", str(size), cwd=tmp_path, prog="job", timeout=120,
                     preexec_fn=limited_address_space(limit))
    assert result.returncode == 2
    assert re.fullmatch(ESTIMATE_LINES, result.stdout)
    assert re.fullmatch(rf"job: error: --max-size {size} on 3 qubits with these gates: their prover's searches may "
                        r"explode, so the job cannot bound the run's peak memory below about \d+\.\d GiB, more than "
                        r"the \d+\.\d GiB available \(the address-space limit \(ulimit -v\)\); the run may need far "
                        r"less, and --force runs it all the same\n", result.stderr)
    assert list(tmp_path.iterdir()) == []


# A controlled phase (cs), or classes that grow slowly (x,cx: 46 classes
# from 5 gates on), whose prover the probe can build up to the size bound
# within its time, is measured there, not refused: cs on 4 qubits up to 5
# gates and x,cx up to 8 take less than 100 MB.
@pytest.mark.skipif(SANITIZED, reason="the probe's time runs out in the sanitized build")
@pytest.mark.parametrize("gates, qubits, size", [("cs", 4, 5), ("x,cx", 3, 8)])
def test_gate_sets_that_explode_late_are_measured_where_the_probe_reaches_the_size_bound(gates, qubits, size):
    job = load_job_module()
    assert [job.has_controlled_phase([Gate.from_name(n)]) for n in ("cs", "csdg", "cz", "cx", "swap", "t")] == [
        True, True, False, False, False, False]
    parsed = job.parse_args(["--gates", gates], "job").gates
    estimate = job.estimate_peak(parsed, qubits, size)
    assert job.BASE_BYTES < estimate.bytes < 2**30 and not estimate.worst_case


# A few witnessed identities that the rules cannot settle leave some 5 MB of
# prover each, which over few identities is far more per identity than any
# exploding run holds: cz,cs has 27 at 2 gates (163,000 bytes each), and its
# classes stop growing at 4 gates, where the probe builds the run's own
# prover; s,sdg,cx,cz has 74 at 3 gates (64,000 bytes each). Both runs take
# some 100 MB, and were once refused at 24 GiB as exploding.
@pytest.mark.skipif(SANITIZED, reason="the probe's time runs out in the sanitized build")
@pytest.mark.parametrize("gates", ["cz,cs", "s,sdg,cx,cz"])
def test_a_few_witnessed_identities_with_long_searches_are_not_taken_for_exploding(gates):
    job = load_job_module()
    parsed = job.parse_args(["--gates", gates], "job").gates
    assert job.estimate_peak(parsed, 3, 5).bytes < 2**30


def test_the_prover_probe_leaves_no_alarm_behind():
    job = load_job_module()
    gates = job.parse_args(["--gates", "h,t,cx"], "job").gates
    before = signal.getsignal(signal.SIGPROF)
    assert job.estimate_peak(gates, 3, 4).bytes > job.BASE_BYTES
    assert signal.getsignal(signal.SIGPROF) is before
    assert signal.getitimer(signal.ITIMER_PROF) == (0.0, 0.0)


@pytest.mark.skipif(SANITIZED, reason="the sanitizers reserve more address space than any limit here")
def test_running_out_of_memory_ends_with_one_line_and_leaves_the_old_files(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    for name, text in OLD.items():
        (out / name).write_text(text)
    # Tens of millions of classes, in an address space of 256 MB: the search
    # runs out of memory. Two workers keep the threads' own reservations
    # small on machines with many processors.
    result = run_job("--gates", "h,x,t,cx", "--qubits", "4", "--max-size", "9", "--force", "--quiet", cwd=tmp_path,
                     prog="job", env={"RAYON_NUM_THREADS": "2"}, timeout=300, preexec_fn=limited_address_space(2**28))
    assert result.returncode == 1
    assert result.stderr == "job: error: out of memory in the search phase; the files in out are as they were\n"
    assert folder_files(out) == OLD


@pytest.mark.skipif(SANITIZED, reason="the sanitizers reserve more address space than any limit here")
def test_running_out_of_memory_in_the_estimate_names_the_estimate(tmp_path):
    # The default job's estimate searches its 265,000 classes itself, before
    # the output folder is touched: in 160 MB it runs out of memory there.
    result = run_job("--quiet", cwd=tmp_path, prog="job", env={"RAYON_NUM_THREADS": "2"}, timeout=300,
                     preexec_fn=limited_address_space(160 * 2**20))
    assert result.returncode == 1
    assert result.stderr == ("job: error: out of memory in the memory estimate phase; the files in out are as they "
                             "were\n")
    assert list(tmp_path.iterdir()) == []


def test_a_closed_standard_output_ends_the_job_quietly(tmp_path):
    env = job_env()
    out = tmp_path / "out"
    out.mkdir()
    for name, text in OLD.items():
        (out / name).write_text(text)
    # Closed before the job starts: its first line finds no reader.
    read, write = os.pipe()
    os.close(read)
    with os.fdopen(write, "wb") as pipe:
        result = subprocess.run([sys.executable, str(JOB), *SMALL], cwd=tmp_path, stdout=pipe, stderr=subprocess.PIPE,
                                env=env, timeout=120)
    assert (result.returncode, result.stderr) == (141, b"")
    assert folder_files(out) == OLD
    # Closed after the first line, as `| head -1` does: the job ends at its
    # next line, seconds before it could have published its files; should it
    # get there all the same, the folder holds the new ones, never a mix.
    job = subprocess.Popen([sys.executable, str(JOB), "--max-size", "6"], cwd=tmp_path, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=env)
    assert job.stdout.readline() == f"{ESTIMATE_STARTS}\n".encode()
    job.stdout.close()
    assert (job.wait(timeout=120), job.stderr.read()) == (141, b"")
    job.stderr.close()
    files = folder_files(out) if set(os.listdir(out)) == set(OUTPUTS) else None
    assert files == OLD or (files is not None and all(files[n] != OLD[n] for n in OUTPUTS))


@pytest.mark.parametrize("stdout, force", [("closed", False), ("closed", True), ("no reader", True)])
def test_standard_output_closed_from_the_start_ends_the_job_as_a_closed_pipe(tmp_path, stdout, force):
    # Closed (`>&-`), descriptor 1 is free: Python has no sys.stdout, and the
    # next file opened would take the descriptor where the search and the
    # proof's export write. --force skips the memory estimate, the first
    # place where the job used to meet the missing sys.stdout.
    out = tmp_path / "out"
    out.mkdir()
    for name, text in OLD.items():
        (out / name).write_text(text)
    args = [sys.executable, str(JOB), *SMALL, *(["--force"] if force else [])]
    if stdout == "closed":
        result = subprocess.run(args, cwd=tmp_path, stderr=subprocess.PIPE, env=job_env(), timeout=120,
                                preexec_fn=lambda: os.close(1))
    else:
        read, write = os.pipe()
        os.close(read)
        with os.fdopen(write, "wb") as pipe:
            result = subprocess.run(args, cwd=tmp_path, stdout=pipe, stderr=subprocess.PIPE, env=job_env(),
                                    timeout=120)
    assert (result.returncode, result.stderr) == (141, b"")
    assert folder_files(out) == OLD


def test_the_search_carries_on_when_its_progress_lines_meet_a_closed_pipe():
    script = ("import morvane\n"
              "raw, counters = morvane.RawECCs.generate(morvane.Evaluator(3), "
              "[morvane.Gate.from_name(n) for n in ('h', 't', 'cx')], 5)\n"
              "print(len(raw.simplify()), counters[0], file=__import__('sys').stderr)\n")
    read, write = os.pipe()
    os.close(read)
    with os.fdopen(write, "wb") as pipe:
        result = subprocess.run([sys.executable, "-c", script], stdout=pipe, stderr=subprocess.PIPE, env=job_env(),
                                timeout=120, text=True)
    assert (result.returncode, result.stderr) == (0, "8644 1448\n")


def test_quartz_entries_and_the_longest_circuit_are_found_across_the_pieces_the_file_is_read_in(tmp_path):
    # An entry cut at every point by the end of the first piece of 1 MiB,
    # beside text that only looks like a key (a quotation mark inside a gate
    # name is escaped), and a shorter circuit after it.
    entries = load_job_module().quartz_entries
    entry = b'"1f_2":[[[2,12],[["a\\"1f_2\\":",["Q0"],["Q0"]]]]]'
    for cut in range(len(entry) + 1):
        text = b"x" * ((1 << 20) - cut) + entry + b',"a_10":[[[1,3],[]]]' + b"y" * 100
        path = tmp_path / f"cut{cut}.json"
        path.write_bytes(text)
        assert entries(path) == (2, 12), cut


def test_the_memory_limits_of_control_groups_count_as_rooms(tmp_path):
    # v2: a limit on the parent of the process's group, none on the group
    # and on the root. v1: a limit on the root of the memory hierarchy, the
    # group's own folder missing, as inside a container.
    (tmp_path / "proc/self").mkdir(parents=True)
    (tmp_path / "proc/self/cgroup").write_text("5:cpu,cpuacct:/job\n4:memory:/outer/job\n0::/user/job\n")
    v2, v1 = tmp_path / "sys/fs/cgroup", tmp_path / "sys/fs/cgroup/memory"
    for folder, limit, usage, inactive in ((v2 / "user/job", "max", 10, 5), (v2 / "user", "4096", 1000, 96),
                                           (v2, "max", 0, 0), (v1, "8192", 2000, 0)):
        folder.mkdir(parents=True, exist_ok=True)
        names = (("memory.limit_in_bytes", "memory.usage_in_bytes") if folder.is_relative_to(v1)
                 else ("memory.max", "memory.current"))
        (folder / names[0]).write_text(f"{limit}\n")
        (folder / names[1]).write_text(f"{usage}\n")
        (folder / "memory.stat").write_text(f"anon 1\ninactive_file {inactive}\nactive_file 3\n")
    rooms = load_job_module().control_group_rooms(tmp_path)
    assert sorted(rooms) == [(3192, "/user"), (6192, "/")]
    assert load_job_module().control_group_rooms(tmp_path / "nothing") == []

"""The main job (examples/main_job.py) as a user runs it: option and output
errors, its phase lines and summary, and the files it writes."""

import importlib.util
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import morvane
from morvane import ECCs, Gate, IdentityProver

JOB = pathlib.Path(__file__).resolve().parents[2] / "examples" / "main_job.py"
SMALL = ("--gates", "h,cx", "--qubits", "2", "--max-size", "3")
PHASES = ("search", "simplification", "ECC file", "Quartz JSON", "check", "prover", "prover file")


def run_job(*args, cwd, prog=None):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(morvane.__file__).parents[1]))
    env.pop("MAIN_JOB_PROG", None)
    if prog is not None:
        env["MAIN_JOB_PROG"] = prog
    return subprocess.run([sys.executable, str(JOB), *args], cwd=cwd, capture_output=True, text=True, env=env)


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
        "(default: h,t,cx)", "number of qubits, 1 to 5 (default: 3)", "at least 1; the prover is built up to 8 (default: 7)",
        "eccs.ecc and eccs.json in it are replaced (default: out)",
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


def test_output_errors_name_the_path_and_the_reason(tmp_path):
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
        "search (h, cx; 2 qubits; circuits of up to 3 gates) ...", "simplification ...",
        "ECC file result/eccs.ecc ...", "Quartz JSON result/eccs.json ...", "check (every class on random states) ...",
        f"prover ({len(witnesses)} witnessed identities; its progress on standard error) ...",
        "prover file result/prover.bin, written and read back ...",
    ]
    phase_lines = [ln for ln in lines if ln.endswith(" ...") or re.fullmatch(r"[\w ]+: \d+\.\d\d s", ln)]
    assert phase_lines[0::2] == starts
    assert [ln.split(":")[0] for ln in phase_lines[1::2]] == list(PHASES)
    progress = [ln for ln in lines if ln.startswith("#")]
    assert progress == ([] if quiet else ["#0 Exploring  (0 queued, 1 ECCs, 0 circs, 0 circs perm)"])
    assert lines.index(starts[0]) == 0 and lines[1].startswith("#" if not quiet else "search: ")

    document = json.loads((out / "eccs.json").read_text())
    text = result.stdout
    assert summary_number(text, "classes:") == len(eccs)
    multi = eccs.filter_single()
    assert summary_number(text, "classes with 2 or more circuits") == len(multi)
    assert summary_number(text, "circuits in the classes") == sum(len(e.circuits()) for e in eccs.to_list())
    assert summary_number(text, "Quartz JSON entries") == len(document[1]) > len(multi)
    assert summary_number(text, "classes failing the randomized check") == 0
    assert summary_number(text, "identities witnessed by the classes") == len(witnesses)
    proved, axioms = re.search(r"(\d+) proved from the prover's rules.*?(\d+) kept as axioms", text, re.S).groups()
    assert int(proved) + int(axioms) == len(witnesses) and int(axioms) > 0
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
    assert re.fullmatch(r"proof: \d+\.\d\d s", lines[start + 1])
    count = int(re.match(r"  (\d+) entries", lines[start + 2]).group(1))
    proof = prover.export_proof(derived[-1], 3, 1_000_000)
    assert count == len(proof.raw) > 1
    shown = [ln.strip() for ln in lines[start + 4:start + 4 + min(count, 5)]]
    assert shown[0].startswith(f"0: {derived[-1]} <- ")
    assert len(shown) == min(count, 5) and all(re.match(r"\d+: Identity \{", ln) for ln in shown)


def test_classes_too_long_for_the_prover_leave_no_prover_file(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "prover.bin").write_text("old")
    result = run_job("--gates", "h", "--qubits", "1", "--max-size", "9", "--quiet", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert "no prover built, it takes classes of up to 8 gates" in result.stdout
    assert sorted(p.name for p in out.iterdir()) == ["eccs.ecc", "eccs.json"]


def test_the_summary_names_the_adjoints_added(tmp_path):
    result = run_job("--gates", "t,h", "--qubits", "1", "--max-size", "2", "--quiet", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("search (t, h and the adjoint tdg; 1 qubit; circuits of up to 2 gates) ...\n")
    assert "computed adjoints (here tdg)," in result.stdout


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

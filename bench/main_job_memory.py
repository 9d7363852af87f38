"""Peak memory of the main job (examples/main_job.py) against its estimate.

Runs the job on each workload in a fresh interpreter and prints the classes
found and those with two or more circuits, the process's resident high-water
mark (VmHWM) at the end of the search, the simplification, the files and the
prover file, the whole run's peak, the size of the prover file, the job's own
estimate of the peak before the run and the time it took, so that the
estimate can be checked against what a run really takes.

    PYTHONPATH=python /usr/bin/python3 bench/main_job_memory.py [--json] [WORKLOAD ...]

A workload is GATES/QUBITS/SIZE, for example h,t,cx/3/7; without any, the
table below runs (about 45 minutes, peaks up to 4.5 GB). The runs pass
--force, so the job's own refusal does not stop a workload; keep the sizes
within the machine's memory. The gate sets whose prover's searches explode
(bench/main_job_memory.md names them, with the record of the runs measured)
take far longer and far more: run them one at a time, under a limit
(prlimit --as).
"""

import argparse
import json
import pathlib
import subprocess
import sys

JOB = pathlib.Path(__file__).resolve().parents[1] / "examples" / "main_job.py"

# (gates, qubits, sizes): 1 to 5 qubits; one-qubit gate sets, mixed ones and
# several two-qubit gates, and the small sizes of two gate sets whose
# prover's searches explode (their larger sizes take 10 GB and more, and up
# to hours: run them alone, as h,cs and s,cx up to 7 gates). The largest
# take up to 4.5 GB and 6 minutes.
ONE_QUBIT_GATES = "i,h,x,z,y,s,sdg,t,tdg,t1/2,tdg1/2"
WORKLOADS = [
    ("h,t,cx", 2, (8,)),
    ("h,t,cx", 3, (5, 7, 8)),
    ("h,t,cx", 4, (6,)),
    ("h,t,cx", 5, (6,)),
    ("h,x,t,cx", 3, (7, 8)),
    ("h,x,t,cx", 4, (6,)),
    ("h,s,t,cx", 3, (7,)),
    ("h,s,t,cx", 5, (6,)),
    ("h,rz(pi/3),cx", 2, (8,)),
    ("h,rz(pi/3),cx", 3, (7,)),
    ("cx,cz", 2, (6,)),
    ("cx,cz", 3, (4, 5, 6)),
    ("cx,cz", 4, (6,)),
    ("cx,cz", 5, (4, 5, 6)),
    ("h,cx,cz,swap", 4, (5, 6)),
    ("swap,h", 2, (4,)),
    ("h,t", 1, (8, 10, 20)),
    (ONE_QUBIT_GATES, 1, (8,)),
    (ONE_QUBIT_GATES, 2, (6,)),
    (ONE_QUBIT_GATES, 3, (6,)),
    (ONE_QUBIT_GATES, 4, (6,)),
    (ONE_QUBIT_GATES, 5, (6, 8)),
    ("cy,cs,csdg", 3, (3,)),
    ("cx,cz,cy,cs,csdg,swap", 3, (2, 3)),
    # Gate sets with few classes, whose witnessed identities can cost far
    # more each, and the controlled phases (cs), which the probe follows to
    # the size bound.
    ("t,cx", 3, (7, 8)),
    ("t,cx", 4, (7,)),
    ("cx,cy", 3, (5, 6)),
    ("h,cy", 3, (7, 8)),
    ("h,cy", 4, (6,)),
    ("h,cz", 3, (7,)),
    ("h,z,cz", 4, (6,)),
    ("h,s,cz", 3, (6,)),
    ("h,s,cz", 4, (6,)),
    ("h,t,cz", 3, (5, 6)),
    ("h,t,cz", 4, (5,)),
    ("h,cx", 4, (7,)),
    ("rz(pi/5),cx", 3, (7,)),
    ("h,rz(pi/16),cx", 3, (6,)),
    ("x,cx", 3, (8,)),
    ("y,cx", 3, (8,)),
    ("cy", 3, (6,)),
    ("t,cz", 3, (6, 8)),
    ("s,z,cz", 3, (7,)),
    ("cz,t", 4, (7,)),
    ("cz,swap,t", 3, (7,)),
    ("x,h,swap", 4, (6,)),
    ("cs", 4, (6, 7)),
    ("cs", 5, (6,)),
    ("h,cs", 3, (6,)),
    ("h,cs", 4, (6,)),
    ("cs,t", 3, (7,)),
    ("h,t,cz", 4, (6,)),
    ("h,s,cz", 3, (7,)),
    ("h,t,cy", 3, (6,)),
    ("t,cy", 3, (7,)),
    ("h,z,cz", 3, (7,)),
    ("h,rz(pi/3),cz", 3, (6,)),
    ("h,y,cz", 3, (6,)),
    ("t,swap,cx", 3, (6,)),
    ("z,cx", 3, (7,)),
    ("s,x,cx", 3, (6,)),
    ("cx,swap", 4, (6,)),
    ("y,cz", 3, (7,)),
    ("s,cz", 3, (7,)),
    ("x,cz", 3, (7,)),
    ("t1/2,cx", 3, (6,)),
    ("h,t,swap", 3, (6,)),
    ("rz(pi/16),cz", 3, (6,)),
    ("h,sdg,cy", 3, (6,)),
    # Few witnessed identities, a few of which the rules cannot settle: some
    # 5 MB of prover each, at sizes that the probe builds.
    ("cz,cs", 3, (4, 5)),
    ("s,sdg,cx,cz", 3, (5, 6)),
]

CHILD = r"""
import contextlib, importlib.util, io, json, re, sys, tempfile, time

def high_water_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024

job_path, gates, qubits, size = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
spec = importlib.util.spec_from_file_location("main_job", job_path)
job = importlib.util.module_from_spec(spec)
spec.loader.exec_module(job)
start = time.perf_counter()
estimate = job.estimate_peak(
    job.parse_args(["--gates", gates], "job").gates, int(qubits), int(size)).bytes / 2**20
estimate_seconds = time.perf_counter() - start
phases = []
plain_phase = job.phase

@contextlib.contextmanager
def measured_phase(name, detail=""):
    with plain_phase(name, detail):
        yield
    phases.append((name, high_water_mb()))

job.phase = measured_phase
with tempfile.TemporaryDirectory() as out:
    text = io.StringIO()
    start = time.perf_counter()
    with contextlib.redirect_stdout(text):
        status = job.main(["--gates", gates, "--qubits", qubits, "--max-size", size, "--quiet", "--force",
                           "--out", out])
    seconds = time.perf_counter() - start
def number(label):
    # None when the run did not reach its summary (out of memory: status 1).
    found = re.search(rf"^  ([0-9]+) {label}", text.getvalue(), re.M)
    return int(found.group(1)) if found else None
def prover_bytes():
    found = re.search(r"prover\.bin \(([0-9]+) bytes\)", text.getvalue())
    return int(found.group(1)) if found else 0
print(json.dumps({"status": status, "classes": number("class(es)?:"), "multi": number("class(es)? with 2 or more"),
                  "circuits": number("circuits? in the classes"),
                  "witnesses": number("identit(y|ies) witnessed"), "phases": phases, "peak": high_water_mb(),
                  "prover_bytes": prover_bytes(), "estimate": estimate, "estimate_seconds": estimate_seconds,
                  "seconds": seconds}))
"""


def measure(gates, qubits, size):
    result = subprocess.run([sys.executable, "-c", CHILD, str(JOB), gates, str(qubits), str(size)],
                            capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise SystemExit(f"{gates}/{qubits}/{size}: the run failed:\n{result.stderr}")
    return json.loads(result.stdout.splitlines()[-1])


def workload(text):
    gates, qubits, size = text.rsplit("/", 2)
    return gates, int(qubits), int(size)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("workloads", nargs="*", type=workload, metavar="WORKLOAD")
    parser.add_argument("--json", action="store_true", help="one JSON object per workload instead of the table")
    args = parser.parse_args()
    runs = args.workloads or [(g, q, s) for g, q, sizes in WORKLOADS for s in sizes]
    if not args.json:
        print(f"{'gates':>33} {'q':>1} {'size':>4} {'classes':>10} {'multi':>8} {'search':>7} {'simpl':>7} "
              f"{'files':>7} {'prover':>7} {'peak MB':>8} {'file MB':>8} {'est MB':>8} {'est/peak':>8} "
              f"{'est s':>6} {'time s':>7}")
    for gates, qubits, size in runs:
        row = measure(gates, qubits, size)
        row.update(gates=gates, qubits=qubits, size=size)
        if args.json:
            print(json.dumps(row), flush=True)
            continue
        at = dict(row["phases"])
        prover = at.get("prover file")
        if row["classes"] is None:
            print(f"{gates:>33} {qubits:>1} {size:>4}  status {row['status']} after {row['seconds']:.0f} s, peak "
                  f"{row['peak']:.0f} MB, estimate {row['estimate']:.0f} MB", flush=True)
            continue
        print(f"{gates:>33} {qubits:>1} {size:>4} {row['classes']:>10} {row['multi']:>8} {at['search']:>7.0f} "
              f"{at['simplification']:>7.0f} {at['Quartz JSON']:>7.0f} {prover if prover else 0:>7.0f} "
              f"{row['peak']:>8.0f} {row['prover_bytes'] / 2**20:>8.1f} {row['estimate']:>8.0f} "
              f"{row['estimate'] / row['peak']:>8.2f} {row['estimate_seconds']:>6.1f} {row['seconds']:>7.1f}",
              flush=True)


if __name__ == "__main__":
    main()

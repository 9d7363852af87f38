"""Peak memory of the main job (examples/main_job.py) against its estimate.

Runs the job on each workload in a fresh interpreter and prints the classes
found and those with two or more circuits, the process's resident high-water
mark (VmHWM) at the end of the search, the simplification, the files and the
prover file, the whole run's peak, the peak per class, and the job's own
estimate of the peak before the run, so that the estimate can be checked
against what a run really takes.

    PYTHONPATH=python /usr/bin/python3 bench/main_job_memory.py [--json] [WORKLOAD ...]

A workload is GATES/QUBITS/SIZE, for example h,t,cx/3/7; without any, a
table of gate sets on 1 to 5 qubits runs, each up to a size that stays
below about 4.5 GB (some 30 minutes in all). The runs pass --force, so the job's own refusal does not
stop a workload; keep the sizes within the machine's memory.
"""

import argparse
import json
import pathlib
import subprocess
import sys

JOB = pathlib.Path(__file__).resolve().parents[1] / "examples" / "main_job.py"

# (gates, qubits, sizes): 1 to 5 qubits, sizes up to 30; the largest take
# up to 4.5 GB and 4 minutes. The prover phase, which runs for sizes up to 8,
# takes the most per class (h,cx,cz,swap/4/7, left out here, takes 6.5 GB).
WORKLOADS = [
    ("h,t,cx", 2, (6, 8, 10, 12)),
    ("h,t,cx", 3, (5, 6, 7, 8, 9)),
    ("h,t,cx", 4, (5, 6, 7)),
    ("h,t,cx", 5, (5, 6, 7)),
    ("h,x,t,cx", 3, (6, 7, 8, 9)),
    ("h,x,t,cx", 4, (6, 7)),
    ("h,s,t,cx", 3, (6, 7)),
    ("h,s,t,cx", 5, (5, 6)),
    ("h,cx", 3, (8, 12, 17)),
    ("h,cx", 4, (8, 10)),
    ("h,rz(pi/3),cx", 2, (8, 10)),
    ("h,rz(pi/3),cx", 3, (6, 7, 8)),
    ("h,rz(pi/16),cz", 4, (5, 6)),
    ("h,cz,swap", 2, (8,)),
    ("cx,swap,x", 3, (8,)),
    ("h,cx,cz,swap", 4, (6,)),
    ("t,h", 1, (10, 20, 30)),
    ("t,h", 5, (8,)),
    ("h,x,z,y,s,t", 1, (12, 20)),
    ("h,x,z,y,s,t", 2, (8, 12)),
    ("h,x,z,y,s,t", 3, (8,)),
    ("h,x,z,y,s,t", 5, (7,)),
    ("swap,h", 2, (4, 8)),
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
estimate = job.estimate_peak_bytes(
    job.parse_args(["--gates", gates], "job").gates, int(qubits), int(size)) / 2**20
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
    return int(re.search(rf"^  ([0-9]+) {label}", text.getvalue(), re.M).group(1))
print(json.dumps({"status": status, "classes": number("class(es)?:"), "multi": number("class(es)? with 2 or more"),
                  "circuits": number("circuits? in the classes"),
                  "witnesses": number("identit(y|ies) witnessed"), "phases": phases, "peak": high_water_mb(),
                  "estimate": estimate, "seconds": seconds}))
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
        print(f"{'gates':>15} {'q':>1} {'size':>4} {'classes':>10} {'multi':>8} {'search':>7} {'simpl':>7} "
              f"{'files':>7} {'prover':>7} {'peak MB':>8} {'B/class':>7} {'est MB':>8} {'est/peak':>8} {'time s':>7}")
    for gates, qubits, size in runs:
        row = measure(gates, qubits, size)
        row.update(gates=gates, qubits=qubits, size=size)
        if args.json:
            print(json.dumps(row), flush=True)
            continue
        at = dict(row["phases"])
        prover = at.get("prover file")
        print(f"{gates:>15} {qubits:>1} {size:>4} {row['classes']:>10} {row['multi']:>8} {at['search']:>7.0f} "
              f"{at['simplification']:>7.0f} {at['Quartz JSON']:>7.0f} {prover if prover else 0:>7.0f} "
              f"{row['peak']:>8.0f} {row['peak'] * 2**20 / row['classes']:>7.0f} {row['estimate']:>8.0f} "
              f"{row['estimate'] / row['peak']:>8.2f} {row['seconds']:>7.1f}", flush=True)


if __name__ == "__main__":
    main()

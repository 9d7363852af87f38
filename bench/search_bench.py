"""Benchmark of the ECC search: RawECCs.generate on fixed workloads.

Each workload runs in a fresh interpreter, so that its peak memory is its own
and the worker pool can be sized for it. Printed per workload: wall time of
the call, circuits evaluated per second (the second counter over the time),
the peak resident memory the call added (and the process's whole peak), the
resident memory the returned map holds per class, and the counters.

    PYTHONPATH=python /usr/bin/python3 bench/search_bench.py [--threads N] [WORKLOAD ...]

--threads 1 (or MORVANE_BENCH_THREADS=1) runs single-threaded; the default is
every core. The search's progress lines are sent to /dev/null.
"""

import argparse
import json
import os
import subprocess
import sys

# name: (gates, qubits, max_size). h and cx generate a finite group on three
# qubits: by size 17 the search has found all of it and stops on its own.
WORKLOADS = {
    "h,cx/3q": (["h", "cx"], 3, 17),
    "h,x,t,cx/3q": (["h", "x", "t", "cx"], 3, 8),
    "h,cx/4q": (["h", "cx"], 4, 10),
    "h,t,cx/3q": (["h", "t", "cx"], 3, 9),
    "h,x,cz,t/4q": (["h", "x", "cz", "t"], 4, 8),
}

CHILD = r"""
import json, os, resource, sys, time
import morvane

def resident_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024

gates, nqubits, max_size = json.loads(sys.argv[1])
evaluator = morvane.Evaluator(nqubits)
gate_objs = [morvane.Gate.from_name(g) for g in gates]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
resident_before = resident_kb()
saved = os.dup(1)
null = os.open(os.devnull, os.O_WRONLY)
os.dup2(null, 1)
try:
    start = time.perf_counter()
    raw, counters = morvane.RawECCs.generate(evaluator, gate_objs, max_size)
    elapsed = time.perf_counter() - start
finally:
    os.dup2(saved, 1)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
held = resident_kb() - resident_before
classes = len(raw.simplify())
print(json.dumps({"elapsed": elapsed, "counters": counters, "classes": classes,
                  "peak_kb": peak, "added_kb": peak - before, "held_kb": held}))
"""


def run(name: str, threads: int | None) -> dict:
    gates, nqubits, max_size = WORKLOADS[name]
    env = dict(os.environ)
    if threads is not None:
        env["RAYON_NUM_THREADS"] = str(threads)
    out = subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps([gates, nqubits, max_size])],
        env=env, check=True, capture_output=True, text=True,
    )
    return json.loads(out.stdout.splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, default=None,
                        help="worker count (default: MORVANE_BENCH_THREADS, else every core)")
    parser.add_argument("workloads", nargs="*", default=list(WORKLOADS), help="names among: " + ", ".join(WORKLOADS))
    args = parser.parse_args()
    threads = args.threads
    if threads is None and os.environ.get("MORVANE_BENCH_THREADS"):
        threads = int(os.environ["MORVANE_BENCH_THREADS"])
    label = "all cores" if threads is None else f"{threads} thread(s)"
    print(f"search benchmark, {label}")
    print(f"{'workload':<14}{'size':>5}{'time s':>9}{'circuits/s':>13}{'added MB':>10}{'peak MB':>9}"
          f"{'B/class':>9}{'classes':>10}  counters")
    for name in args.workloads:
        r = run(name, threads)
        c = r["counters"]
        rate = c[1] / r["elapsed"] if r["elapsed"] > 0 else float("inf")
        held = r["held_kb"] * 1024 / r["classes"]
        print(f"{name:<14}{WORKLOADS[name][2]:>5}{r['elapsed']:>9.2f}{rate:>13,.0f}"
              f"{r['added_kb'] / 1024:>10.1f}{r['peak_kb'] / 1024:>9.1f}{held:>9.1f}{r['classes']:>10}  {c}",
              flush=True)


if __name__ == "__main__":
    main()

"""Benchmark of the ECC search: RawECCs.generate on fixed workloads, then the
steps that make and use the classes: simplify, ECCs.check, filter_single.

Each workload runs in a fresh interpreter, so that its peak memory is its own
and the worker pool can be sized for it. Printed per workload: wall time of
the call, circuits evaluated per second (the second counter over the time),
the peak resident memory the call added (and the process's whole peak), the
seconds of each class step, the process's peak once the classes are made
beside the map (both alive, as in a script that keeps the map) and that peak
per class, and the counters.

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
# Clifford+T on three qubits makes 3.5 million classes at size 8 and 18.3
# million at size 9; the latter (several GB) runs only when named.
WORKLOADS = {
    "h,cx/3q": (["h", "cx"], 3, 17),
    "h,cx/4q": (["h", "cx"], 4, 10),
    "h,t,cx/3q": (["h", "t", "cx"], 3, 9),
    "h,x,cz,t/4q": (["h", "x", "cz", "t"], 4, 8),
    "h,x,t,cx/3q": (["h", "x", "t", "cx"], 3, 8),
    "h,x,t,cx/3q/9": (["h", "x", "t", "cx"], 3, 9),
}
DEFAULT = [name for name in WORKLOADS if name != "h,x,t,cx/3q/9"]

CHILD = r"""
import json, os, resource, sys, time
import morvane
gates, nqubits, max_size = json.loads(sys.argv[1])
evaluator = morvane.Evaluator(nqubits)
gate_objs = [morvane.Gate.from_name(g) for g in gates]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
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
start = time.perf_counter()
eccs = raw.simplify()
simplified = time.perf_counter()
peak_both = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
eccs.check()
checked = time.perf_counter()
eccs.filter_single()
filtered = time.perf_counter()
print(json.dumps({"elapsed": elapsed, "counters": counters, "classes": len(eccs),
                  "peak_kb": peak, "added_kb": peak - before, "peak_both_kb": peak_both,
                  "simplify": simplified - start, "check": checked - simplified, "filter": filtered - checked}))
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
    parser.add_argument("workloads", nargs="*", default=DEFAULT, help="names among: " + ", ".join(WORKLOADS))
    args = parser.parse_args()
    threads = args.threads
    if threads is None and os.environ.get("MORVANE_BENCH_THREADS"):
        threads = int(os.environ["MORVANE_BENCH_THREADS"])
    label = "all cores" if threads is None else f"{threads} thread(s)"
    print(f"search benchmark, {label}")
    print(f"{'workload':<14}{'size':>5}{'time s':>9}{'circuits/s':>13}{'added MB':>10}{'peak MB':>9}"
          f"{'classes':>10}{'simplify s':>11}{'check s':>9}{'filter s':>9}{'both MB':>9}{'B/class':>8}  counters")
    for name in args.workloads:
        r = run(name, threads)
        c = r["counters"]
        rate = c[1] / r["elapsed"] if r["elapsed"] > 0 else float("inf")
        per_class = r["peak_both_kb"] * 1024 / r["classes"]
        print(f"{name:<14}{WORKLOADS[name][2]:>5}{r['elapsed']:>9.2f}{rate:>13,.0f}"
              f"{r['added_kb'] / 1024:>10.1f}{r['peak_kb'] / 1024:>9.1f}{r['classes']:>10}"
              f"{r['simplify']:>11.2f}{r['check']:>9.2f}{r['filter']:>9.2f}{r['peak_both_kb'] / 1024:>9.1f}"
              f"{per_class:>8.0f}  {c}", flush=True)


if __name__ == "__main__":
    main()

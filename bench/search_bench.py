"""Benchmark of the ECC search and of the class pipeline after it.

Each workload runs in a fresh interpreter, so that its peak memory is its own
and the worker pool can be sized for it.

    PYTHONPATH=python /usr/bin/python3 bench/search_bench.py [--threads N] [WORKLOAD ...]
    PYTHONPATH=python /usr/bin/python3 bench/search_bench.py --pipeline [--threads N] [--phases LIST] [WORKLOAD ...]

The search workloads time RawECCs.generate. Printed per workload: wall time
of the call, circuits evaluated per second (the second counter over the
time), the peak resident memory the call added (and the process's whole
peak), the resident memory the returned map holds per class, and the
counters.

--pipeline runs generate, simplify, and the steps that take the whole
collection: the ECC file written and read back, Quartz JSON, check and
filter_single (--phases picks among the steps after simplify). Printed per
phase: wall time, classes per second, the resident memory when the phase
ends and the process's peak so far; then the peak the pipeline added over
the interpreter while the raw map and the finished classes are both alive,
in total and per class. The raw map is released after simplify, so the
steps after it run beside the classes alone. Files go to a temporary
directory.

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

# Clifford+T: t's adjoint is added by the search itself.
PIPELINE_WORKLOADS = {
    "clifford+t/3q/8": (["h", "x", "t", "cx"], 3, 8),
    "clifford+t/3q/9": (["h", "x", "t", "cx"], 3, 9),
    "clifford+t/3q/10": (["h", "x", "t", "cx"], 3, 10),
    "h,t,cx/4q/8": (["h", "t", "cx"], 4, 8),
}
PHASES = ["dump_postcard", "from_postcard", "dump_quartz", "check", "filter_single"]

PIPELINE_CHILD = r"""
import json, os, resource, sys, tempfile, time
import morvane

def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20

def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

gates, nqubits, max_size, phases = json.loads(sys.argv[1])
evaluator = morvane.Evaluator(nqubits)
gate_objs = [morvane.Gate.from_name(g) for g in gates]
base = rss_mb()
rows = []
def timed(name, f):
    start = time.perf_counter()
    out = f()
    rows.append({"phase": name, "time": time.perf_counter() - start, "rss": rss_mb(), "peak": peak_mb()})
    return out

saved = os.dup(1)
null = os.open(os.devnull, os.O_WRONLY)
os.dup2(null, 1)
try:
    raw, counters = timed("gen", lambda: morvane.RawECCs.generate(evaluator, gate_objs, max_size))
    with tempfile.TemporaryDirectory() as tmp:
        eccs = timed("simplify", raw.simplify)
        classes = len(eccs)
        both = peak_mb()
        # From here on only the classes are kept, as by a script that
        # stores or checks them: the peaks below are not the raw map's.
        del raw
        path = os.path.join(tmp, "eccs.bin")
        if "dump_postcard" in phases:
            timed("dump_postcard", lambda: eccs.dump_postcard(path))
        if "from_postcard" in phases:
            loaded = timed("from_postcard", lambda: morvane.ECCs.from_postcard(path))
            assert loaded == eccs
            del loaded
        if "dump_quartz" in phases:
            timed("dump_quartz", lambda: eccs.dump_quartz(os.path.join(tmp, "eccs.json")))
        if "check" in phases:
            failing = timed("check", eccs.check)
            assert not failing
        if "filter_single" in phases:
            timed("filter_single", eccs.filter_single)
finally:
    os.dup2(saved, 1)
print(json.dumps({"classes": classes, "base": base, "both_peak": both, "rows": rows}))
"""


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


def run(child: str, args: list, threads: int | None) -> dict:
    env = dict(os.environ)
    if threads is not None:
        env["RAYON_NUM_THREADS"] = str(threads)
    out = subprocess.run(
        [sys.executable, "-c", child, json.dumps(args)],
        env=env, check=True, capture_output=True, text=True,
    )
    return json.loads(out.stdout.splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, default=None,
                        help="worker count (default: MORVANE_BENCH_THREADS, else every core)")
    parser.add_argument("--pipeline", action="store_true", help="time the class pipeline after the search")
    parser.add_argument("--phases", default=",".join(PHASES),
                        help="pipeline phases after simplify, among: " + ", ".join(PHASES))
    parser.add_argument("workloads", nargs="*",
                        help="names among: " + ", ".join(WORKLOADS) + "; with --pipeline: "
                        + ", ".join(PIPELINE_WORKLOADS) + " (default: all but size 10)")
    args = parser.parse_args()
    threads = args.threads
    if threads is None and os.environ.get("MORVANE_BENCH_THREADS"):
        threads = int(os.environ["MORVANE_BENCH_THREADS"])
    label = "all cores" if threads is None else f"{threads} thread(s)"
    if args.pipeline:
        pipeline(args.workloads or [w for w in PIPELINE_WORKLOADS if not w.endswith("/10")],
                 args.phases.split(","), threads, label)
        return
    print(f"search benchmark, {label}")
    print(f"{'workload':<14}{'size':>5}{'time s':>9}{'circuits/s':>13}{'added MB':>10}{'peak MB':>9}"
          f"{'B/class':>9}{'classes':>10}  counters")
    for name in args.workloads or list(WORKLOADS):
        r = run(CHILD, list(WORKLOADS[name]), threads)
        c = r["counters"]
        rate = c[1] / r["elapsed"] if r["elapsed"] > 0 else float("inf")
        held = r["held_kb"] * 1024 / r["classes"]
        print(f"{name:<14}{WORKLOADS[name][2]:>5}{r['elapsed']:>9.2f}{rate:>13,.0f}"
              f"{r['added_kb'] / 1024:>10.1f}{r['peak_kb'] / 1024:>9.1f}{held:>9.1f}{r['classes']:>10}  {c}",
              flush=True)


def pipeline(workloads: list[str], phases: list[str], threads: int | None, label: str) -> None:
    print(f"pipeline benchmark, {label}")
    for name in workloads:
        r = run(PIPELINE_CHILD, [*PIPELINE_WORKLOADS[name], phases], threads)
        n = r["classes"]
        print(f"{name}: {n:,} classes")
        print(f"  {'phase':<15}{'time s':>9}{'classes/s':>14}{'RSS MB':>9}{'peak MB':>9}")
        for row in r["rows"]:
            rate = n / row["time"] if row["time"] > 0 else float("inf")
            print(f"  {row['phase']:<15}{row['time']:>9.2f}{rate:>14,.0f}{row['rss']:>9.0f}{row['peak']:>9.0f}")
        added = (r["both_peak"] - r["base"]) * 2**20
        print(f"  peak over the interpreter with raw map and classes alive: "
              f"{added / 2**20:,.0f} MB, {added / n:.0f} bytes per class", flush=True)


if __name__ == "__main__":
    main()

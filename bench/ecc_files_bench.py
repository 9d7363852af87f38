"""Whole-collection file steps of ECCs: dump_postcard, from_postcard and
dump_quartz, timed on one thread and on every core.

Generates and simplifies one class set (Clifford+T {h, x, t, cx} on 3 qubits
up to 8 gates by default, about 3.5 million classes), then runs each step in
a fresh interpreter per pool size, so that the pool is sized for it. Printed
per pool size: the seconds of each step, the peak resident memory of the
child and the SHA-256 of the files it wrote, which must not depend on the
pool size.

    PYTHONPATH=python /usr/bin/python3 bench/ecc_files_bench.py [--gates h,x,t,cx]
        [--qubits 3] [--size 8] [--threads 1,0] [--dir DIR]

--threads lists pool sizes, 0 meaning every core. --dir keeps the files
(and reuses the class file of an earlier run with the same workload), so
that another build of the module (another PYTHONPATH) can be timed on the
same file.
"""

import argparse
import hashlib
import json
import os
import pathlib
import subprocess
import sys
import tempfile

CHILD = r"""
import hashlib, json, os, resource, sys, time
import morvane
gates, path, out_dir = sys.argv[1].split(","), sys.argv[2], sys.argv[3]
for name in gates:
    g = morvane.Gate.from_name(name)
    g.adjoint()
def sha(p):
    h = hashlib.sha256()
    with open(p, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()[:16]
res = {}
t = time.perf_counter(); eccs = morvane.ECCs.from_postcard(path); res["from_postcard"] = time.perf_counter() - t
res["classes"] = len(eccs)
bin_path = os.path.join(out_dir, "again.bin")
t = time.perf_counter(); eccs.dump_postcard(bin_path); res["dump_postcard"] = time.perf_counter() - t
json_path = os.path.join(out_dir, "quartz.json")
t = time.perf_counter(); eccs.dump_quartz(json_path); res["dump_quartz"] = time.perf_counter() - t
res["postcard_sha"] = sha(bin_path)
res["quartz_sha"] = sha(json_path)
res["quartz_mb"] = os.path.getsize(json_path) / 1e6
res["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps(res))
"""

GENERATE = r"""
import os, sys, time
import morvane
gates, nq, size, path = sys.argv[1].split(","), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
ev = morvane.Evaluator(nq)
g = [morvane.Gate.from_name(x) for x in gates]
saved = os.dup(1); null = os.open(os.devnull, os.O_WRONLY); os.dup2(null, 1)
raw, _ = morvane.RawECCs.generate(ev, g, size)
eccs = raw.simplify()
del raw
os.dup2(saved, 1)
eccs.dump_postcard(path)
multi = len(eccs.filter_single())
print(f"{len(eccs)} classes, {multi} of two or more members")
"""


def run(code, args, threads):
    env = dict(os.environ)
    env.pop("RAYON_NUM_THREADS", None)
    if threads:
        env["RAYON_NUM_THREADS"] = str(threads)
    return subprocess.run([sys.executable, "-c", code, *args], env=env, capture_output=True, text=True,
                          check=True).stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gates", default="h,x,t,cx")
    parser.add_argument("--qubits", type=int, default=3)
    parser.add_argument("--size", type=int, default=8)
    parser.add_argument("--threads", default="1,0")
    parser.add_argument("--dir")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(args.dir or tmp)
        work.mkdir(parents=True, exist_ok=True)
        source = work / f"classes-{args.gates.replace(',', '')}-{args.qubits}q-{args.size}.bin"
        if not source.exists():
            print(run(GENERATE, [args.gates, str(args.qubits), str(args.size), str(source)], 0).strip())
        print(f"class file: {source.stat().st_size / 1e6:.1f} MB")
        for threads in (int(t) for t in args.threads.split(",")):
            out = work / f"out-{threads}"
            out.mkdir(exist_ok=True)
            res = json.loads(run(CHILD, [args.gates, str(source), str(out)], threads))
            label = "all threads" if threads == 0 else f"{threads} thread{'s' if threads > 1 else ''}"
            print(f"{label:>12}: from_postcard {res['from_postcard']:.3f} s, dump_postcard "
                  f"{res['dump_postcard']:.3f} s, dump_quartz {res['dump_quartz']:.3f} s "
                  f"({res['quartz_mb']:.0f} MB), peak {res['peak_mb']:.0f} MB; "
                  f"files {res['postcard_sha']} {res['quartz_sha']}")


if __name__ == "__main__":
    main()

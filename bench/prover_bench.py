"""Prover build figures, on one thread and on every core.

Runs build/bench_prover (build it first: scripts/build.sh release) twice, with
RAYON_NUM_THREADS=1 and with the default pool, and prints per class set the
wall time, identities expanded and cuts made per second, proved and assumed
identities, peak memory, and the speed-up of all cores over one.

    /usr/bin/python3 bench/prover_bench.py [--filter REGEX]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys

BINARY = pathlib.Path(__file__).resolve().parent.parent / "build" / "bench_prover"


def run(threads, pattern):
    env = dict(os.environ)
    env.pop("RAYON_NUM_THREADS", None)
    if threads is not None:
        env["RAYON_NUM_THREADS"] = str(threads)
    out = subprocess.run(
        [str(BINARY), "--benchmark_format=json", f"--benchmark_filter={pattern}"],
        env=env, capture_output=True, text=True, check=True,
    ).stdout
    results = {}
    for b in json.loads(out)["benchmarks"]:
        name = b["name"].split("/")[1]
        results[name] = b
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--filter", default=".", help="benchmark name pattern (default: all)")
    args = parser.parse_args()
    if not BINARY.exists():
        sys.exit(f"{BINARY} is missing: run scripts/build.sh release first")
    one = run(1, args.filter)
    every = run(None, args.filter)
    print(f"{'classes':>14} {'threads':>7} {'wall s':>8} {'expanded/s':>11} {'cuts/s':>11} "
          f"{'proved':>8} {'assumed':>7} {'peak MiB':>8} {'speed-up':>8}")
    for name in one:
        for label, b in (("1", one[name]), ("all", every[name])):
            speedup = one[name]["real_time"] / b["real_time"]
            print(f"{name:>14} {label:>7} {b['real_time']:8.2f} {b['expanded/s']:11.0f} {b['splits/s']:11.0f} "
                  f"{b['proved']:8.0f} {b['assumed']:7.0f} {b['peak_MiB']:8.1f} {speedup:8.2f}")


if __name__ == "__main__":
    main()

"""How fast a prover file's read and write answer Ctrl-C, and what the
checks for it cost.

Takes a prover file written by `examples/main_job.py` (its built-in gates
need no registering; `--max-size 8` writes one of about 270 MB), times
`from_postcard` and `dump_postcard` on it, then runs each again and sends
SIGINT from another process after a share of that time. Printed per call
and delay: the time from the signal to the KeyboardInterrupt, and what an
interrupted write left behind (no file, or one that fails to read).

    PYTHONPATH=python /usr/bin/python3 bench/prover_file_interrupt.py PROVER
        [--shares 0.1,0.5,0.9] [--repeat 3] [--dir DIR]

Each measurement runs in a fresh interpreter; the written files go to a
temporary folder (or --dir) and are removed.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile

# The child runs `what` ("read" or "write") once; with a delay, a killer
# process sends SIGINT that long after the call starts and prints when it
# did (CLOCK_MONOTONIC, shared by every process).
CHILD = r"""
import json, os, resource, subprocess, sys, time
import morvane
what, source, target, delay = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
res = {}
prover = None
if what == "write":
    prover = morvane.IdentityProver.from_postcard(source)
killer = None
if delay > 0:
    killer = subprocess.Popen([sys.executable, "-c",
        "import os, signal, sys, time; time.sleep(float(sys.argv[2])); t = time.monotonic(); "
        "os.kill(int(sys.argv[1]), signal.SIGINT); print(t)", str(os.getpid()), str(delay)],
        stdout=subprocess.PIPE, text=True)
start = time.monotonic()
try:
    if what == "read":
        prover = morvane.IdentityProver.from_postcard(source)
    else:
        prover.dump_postcard(target)
    res["seconds"] = time.monotonic() - start
except KeyboardInterrupt:
    caught = time.monotonic()
    sent = float(killer.communicate()[0])
    res["latency"] = caught - sent
    res["after"] = sent - start
if killer is not None and "latency" not in res:
    # The call ended before the signal came: let it come and go.
    try:
        killer.wait()
        time.sleep(0.1)
    except KeyboardInterrupt:
        pass
if what == "write" and "latency" in res:
    if not os.path.exists(target):
        res["left"] = "no file"
    else:
        res["left_bytes"] = os.path.getsize(target)
        try:
            morvane.IdentityProver.from_postcard(target)
            res["left"] = "a file that READS"
        except ValueError as e:
            res["left"] = f"a file that fails: {e}"
res["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps(res))
"""


def run(what, source, target, delay):
    out = subprocess.run([sys.executable, "-c", CHILD, what, str(source), str(target), str(delay)],
                         capture_output=True, text=True, check=True).stdout
    if target.exists():
        target.unlink()
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("prover")
    parser.add_argument("--shares", default="0.1,0.5,0.9")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir")
    args = parser.parse_args()
    source = pathlib.Path(args.prover)
    print(f"prover file: {source.stat().st_size / 1e6:.1f} MB")
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(args.dir or tmp)
        work.mkdir(parents=True, exist_ok=True)
        target = work / "written.bin"
        for what in ("read", "write"):
            times = [run(what, source, target, 0) for _ in range(args.repeat)]
            seconds = sorted(r["seconds"] for r in times)
            print(f"{what}: {seconds[len(seconds) // 2]:.3f} s (median of {args.repeat}: "
                  f"{', '.join(f'{s:.3f}' for s in seconds)}), peak {times[0]['peak_mb']:.0f} MB")
            for share in (float(s) for s in args.shares.split(",")):
                delay = share * seconds[len(seconds) // 2]
                res = run(what, source, target, delay)
                if "latency" not in res:
                    print(f"  SIGINT at {delay:.2f} s: the call ended first ({res['seconds']:.2f} s)")
                    continue
                line = f"  SIGINT at {res['after']:.2f} s: KeyboardInterrupt {res['latency'] * 1000:.0f} ms later"
                if what == "write":
                    line += f"; left {res['left']}"
                    if "left_bytes" in res:
                        line += f" ({res['left_bytes']} bytes)"
                print(line)


if __name__ == "__main__":
    main()

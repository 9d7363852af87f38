"""The main job: the equivalence classes of a gate set, found, stored and exported.

Generates the classes of circuits over the gate set (and the gates' adjoints)
on the given number of qubits up to the size bound, writes them as an ECC file
(eccs.ecc) and as Quartz ECC JSON (eccs.json) into the output folder, and
prints a short summary.
"""

import argparse
import os
import pathlib
import sys
import time

import morvane


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--gates", default="h,t,cx", help="comma-separated built-in gate names")
    parser.add_argument("--qubits", type=int, default=3)
    parser.add_argument("--max-size", type=int, default=7, help="largest number of gates in a circuit")
    parser.add_argument("--out", default="out", help="output folder")
    args = parser.parse_args()

    gates = []
    for name in args.gates.split(","):
        gate = morvane.Gate.from_name(name.strip())
        if gate is None:
            parser.error(f"unknown gate {name.strip()!r}")
        gates.append(gate)
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    start = time.perf_counter()
    evaluator = morvane.Evaluator(args.qubits)
    # The search reports its progress on file descriptor 1; Python's own
    # buffer goes first so that the lines come out in order.
    sys.stdout.flush()
    raw, (expansions, circuits, placements) = morvane.RawECCs.generate(evaluator, gates, args.max_size)
    searched = time.perf_counter()
    eccs = raw.simplify()
    del raw
    ecc_path = out / "eccs.ecc"
    json_path = out / "eccs.json"
    eccs.dump_postcard(str(ecc_path))
    eccs.dump_quartz(str(json_path))
    failing = eccs.check()
    done = time.perf_counter()

    multi = len(eccs.filter_single())
    print(f"gates {', '.join(str(g) for g in gates)} on {args.qubits} qubits, up to {args.max_size} gates")
    print(f"classes found: {len(eccs)} ({multi} with 2 or more circuits)")
    print(f"circuits evaluated: {circuits} ({expansions} expansions, {placements} placements)")
    print(f"classes failing the randomized check: {len(failing)}")
    print(f"wrote {ecc_path} ({os.path.getsize(ecc_path)} bytes) and {json_path} ({os.path.getsize(json_path)} bytes)")
    print(f"time: {done - start:.2f} s (search {searched - start:.2f} s)")
    if failing:
        sys.exit(1)


if __name__ == "__main__":
    main()

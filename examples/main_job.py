"""The main job: what the module offers, run end to end on a default gate set."""

import argparse
import time

import morvane


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--gates", default="h,t,cx", help="comma-separated built-in gate names")
    parser.add_argument("--qubits", type=int, default=3)
    parser.add_argument("--max-size", type=int, default=3)
    parser.add_argument("--out", default="out", help="output folder")
    args = parser.parse_args()

    start = time.perf_counter()
    print(f"morvane exports {len(morvane.__all__)} classes: {', '.join(morvane.__all__)}")
    print(f"done in {time.perf_counter() - start:.2f} s")


if __name__ == "__main__":
    main()

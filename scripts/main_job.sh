#!/bin/bash
# Builds the module and runs the main job (examples/main_job.py) in the
# current folder; options are passed on, see `scripts/main_job.sh --help`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# The build reports on standard error: standard output is the job's. Only
# the module is built; scripts/test.sh builds the tests and benchmarks too.
(cd "$root" && scripts/deps.sh && scripts/build.sh release morvane) >&2
MAIN_JOB_PROG="$0" PYTHONPATH="$root/python" exec /usr/bin/python3 "$root/examples/main_job.py" "$@"

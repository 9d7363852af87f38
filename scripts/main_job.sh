#!/bin/bash
# Builds the module and runs the main job (examples/main_job.py); options are
# passed on, see `scripts/main_job.sh --help`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release
PYTHONPATH=python exec /usr/bin/python3 examples/main_job.py "$@"

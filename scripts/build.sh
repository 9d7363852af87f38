#!/bin/bash
# Builds the project: scripts/build.sh [release|asan]
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
case "$kind" in
  release) dir=build; flags="-DMORVANE_SANITIZE=OFF" ;;
  asan) dir=build-asan; flags="-DMORVANE_SANITIZE=ON" ;;
  *) echo "usage: scripts/build.sh [release|asan]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release $flags >/dev/null
cmake --build "$dir" -j "$(nproc)"

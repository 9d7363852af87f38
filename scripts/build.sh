#!/bin/bash
# Builds the project: scripts/build.sh [release|asan] [TARGET ...]
# Without targets it builds everything: the module, the C++ tests and the
# benchmarks. The sanitized build treats compiler warnings as errors, so that
# scripts/test.sh (and CI) fails on a new one; the release build, which the
# main job shares, only shows them.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
case "$kind" in
  release) dir=build; flags="-DMORVANE_SANITIZE=OFF -DMORVANE_WERROR=OFF" ;;
  asan) dir=build-asan; flags="-DMORVANE_SANITIZE=ON -DMORVANE_WERROR=ON" ;;
  *) echo "usage: scripts/build.sh [release|asan] [TARGET ...]" >&2; exit 2 ;;
esac
targets=()
for target in "${@:2}"; do targets+=(--target "$target"); done
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release $flags >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"

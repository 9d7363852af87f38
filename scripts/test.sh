#!/bin/bash
# Builds and runs every test: the C++ tests and the Python tests, once in the
# release build and once under AddressSanitizer and UndefinedBehaviorSanitizer.
# The last line printed is pytest's own summary of the release run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release
scripts/build.sh asan

echo "== C++ tests (release)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
echo "== C++ tests (asan, ubsan)"
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

echo "== Python tests (asan, ubsan)"
# libstdc++ is preloaded too: the interpreter does not link it, so without it
# the sanitizer finds no real __cxa_throw and aborts on the first C++
# exception the module throws.
ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
  PYTHONPATH=build-asan/python MORVANE_SANITIZED=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python

echo "== Python tests (release)"
PYTHONPATH=python /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python

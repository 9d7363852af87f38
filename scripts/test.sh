#!/bin/bash
# Builds and runs every test: the C++ tests and the Python tests, once in the
# release build and once under AddressSanitizer and UndefinedBehaviorSanitizer.
# The last line printed is pytest's own summary of the release run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release
# The sanitized build treats compiler warnings as errors: a new warning fails
# the run.
scripts/build.sh asan

echo "== C++ tests (release)"
# The release run takes the slow tests too (every proof of the default main
# job's prover, several minutes); the sanitized run, several times slower,
# leaves them out.
MORVANE_SLOW_TESTS=1 ctest --test-dir build --output-on-failure -j "$(nproc)"
echo "== C++ tests (asan, ubsan)"
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

echo "== Python package (wheel installed into a fresh virtual environment)"
# The wheel's extension is built once more, with the release flags, in a
# build folder of the package's own (build-python/).
pkg="$(mktemp -d)"
trap 'rm -rf "$pkg"' EXIT
/usr/bin/python3 -m build --no-isolation --wheel --outdir "$pkg/dist" . >"$pkg/build.log" 2>&1 ||
  { cat "$pkg/build.log"; exit 1; }
/usr/bin/python3 -m venv --system-site-packages "$pkg/venv"
"$pkg/venv/bin/python" -m pip install --quiet --no-index "$pkg"/dist/morvane-*.whl
smoke="$PWD/tests/package/smoke.py"
(cd "$pkg" && "$pkg/venv/bin/python" "$smoke")

echo "== Python tests (asan, ubsan)"
# libstdc++ is preloaded too: the interpreter does not link it, so without it
# the sanitizer finds no real __cxa_throw and aborts on the first C++
# exception the module throws.
ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
  PYTHONPATH=build-asan/python MORVANE_SANITIZED=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python

echo "== Python tests (release)"
PYTHONPATH=python /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python

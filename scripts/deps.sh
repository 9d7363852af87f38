#!/bin/bash
# Installs the Debian packages the project needs; installs nothing that is
# already there, so running it again is cheap.
set -euo pipefail
PACKAGES="cmake g++ make python3-dev pybind11-dev libtbb-dev tao-pegtl-dev nlohmann-json3-dev
libfmt-dev libgtest-dev libbenchmark-dev python3-numpy python3-pytest python3-hypothesis python3-mypy
python3-pip python3-setuptools python3-wheel python3-build python3-venv"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq $missing >/dev/null
fi

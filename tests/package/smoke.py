"""Smoke test of the installed package: run by scripts/test.sh with the
interpreter of a fresh virtual environment, outside the source tree."""

import pathlib

import morvane
from morvane import Evaluator, Gate, RawECCs

package = pathlib.Path(morvane.__file__).parent
assert "site-packages" in package.parts, f"morvane imported from {package}"
for name in ("__init__.pyi", "py.typed"):
    assert (package / name).is_file(), f"{name} missing from {package}"
assert len(list(package.glob("morvane.*.so"))) == 1, f"no extension module in {package}"

raw, counters = RawECCs.generate(Evaluator(1), [Gate.from_name("h")], 2)
assert counters == [2, 2, 2] and len(raw.simplify()) == 2, counters
print(f"installed package works: {package}")

#pragma once
// How gates cross the Python boundary. A `Gate` object is the bound
// `Gate16` itself: take one with `gate_from_py` and hand one back with
// `py::cast(gate)`, which makes a new object holding the handle.
#include <pybind11/pybind11.h>

#include <vector>

#include "circ/gate.h"

namespace morvane::binding {

namespace py = pybind11;

// A `Gate` object; anything else is TypeError "argument '<arg>': '<type>'
// object cannot be converted to 'Gate'".
Gate16 gate_from_py(py::handle obj, const char* arg);

// A sequence of `Gate` objects: a str is TypeError "argument '<arg>': Can't
// extract `str` to `Vec`", a non-sequence the conversion TypeError naming
// Sequence, an item that is not a `Gate` the TypeError of `gate_from_py`.
std::vector<Gate16> gates_from_py(py::handle seq, const char* arg);

}  // namespace morvane::binding

#pragma once
// How compact instructions cross the Python boundary. An `Instr` object is
// the bound `Instr32` itself: take one with `instr_from_py` and hand one back
// with `py::cast(instr)`, which makes a new object holding a copy.
#include <pybind11/pybind11.h>

#include <span>
#include <vector>

#include "circ/instr.h"

namespace morvane::binding {

namespace py = pybind11;

// An `Instr` object; anything else is TypeError "argument '<arg>': '<type>'
// object cannot be converted to 'Instr'".
Instr32 instr_from_py(py::handle obj, const char* arg);

// A sequence of `Instr` objects: a str is TypeError "argument '<arg>': Can't
// extract `str` to `Vec`", a non-sequence the conversion TypeError naming
// Sequence, an item that is not an `Instr` the TypeError of `instr_from_py`.
std::vector<Instr32> instrs_from_py(py::handle seq, const char* arg);

// A new list of new `Instr` objects, in order.
py::list instrs_to_py(std::span<const Instr32> instrs);

// The form of an instruction inside circuit mappings: (display name,
// (slot 0, slot 1)), an empty slot written as 255: ("cx", (0, 1)),
// ("h", (3, 255)).
py::tuple instr_to_mapping(Instr32 i);
// Reads that form back: a sequence of two items (ValueError "expected tuple
// of length 2, got length <n>"; the unexpected-type TypeError for a
// non-sequence or a str), a str naming a registered gate (the fatal "Failed
// to deserialize Gate16 from <name>" otherwise), then a sequence of two ints
// that fit a byte. Nothing else is checked: neither the gate's arity nor
// distinct qubits.
Instr32 instr_from_mapping(py::handle obj);

}  // namespace morvane::binding

#pragma once
// How circuits cross the Python boundary: a `Circ` object holds the bound
// `Circ` value (`py::cast(circ)` makes a new object holding a copy), and
// identities are written to and read from plain Python values in the mapping
// form {"instrs": [...], "perm": {"raw": word}}.
#include <pybind11/pybind11.h>

#include "identity/circuit.h"

namespace morvane::binding {

namespace py = pybind11;

// Item access of `Circ` and `IdentityCirc` objects: `idx` (an int that fits
// 32 signed bits: TypeError naming idx, OverflowError) taken modulo the
// instruction count, so -1 is the last instruction and the count the first.
// A circuit without instructions has no item at all: IndexError "<class>
// index out of range: no instructions".
py::object circ_item(const Circ& c, py::handle idx, const char* cls);

// Sequence iteration would call `__getitem__` with 0, 1, 2, ... until an
// IndexError that a wrapping index never raises; `Circ` and `IdentityCirc`
// are therefore not iterable: iter() and `in` raise TypeError.
void not_iterable(py::handle cls);

// A new dict: "instrs", a list of the instructions in their mapping form,
// then "perm", the permutation's {"raw": word}.
py::dict circ_to_mapping(const Circ& c);

// Reads the mapping form from any mapping, its keys and values walked
// pairwise in the mapping's order: a key that is not a str is TypeError
// "dict keys must have type str"; "instrs" (any sequence, or a set in
// iteration order, of instruction forms) and "perm" (a permutation mapping)
// each once, a second one being Exception "duplicate field `<name>`"; other
// keys are skipped without looking at their values; then a missing "instrs",
// and after it a missing "perm", is Exception "missing field `<name>`". A
// value that is not a mapping is TypeError "unexpected type: '<type>' object
// cannot be converted to 'Mapping'". The circuit is taken as read, without
// any check.
Circ circ_from_mapping(py::handle obj);

}  // namespace morvane::binding

#pragma once
// How a permutation crosses the Python boundary: as a tuple of its entries,
// and in the mapping form {"raw": word} used inside circuit mappings.
#include <pybind11/pybind11.h>

#include "groups/permutation.h"

namespace morvane::binding {

namespace py = pybind11;

// The entries of positions 0..n-1 as a tuple of ints; () when empty.
py::tuple perm_to_py(Permut32 p);

// Any sequence of ints but a str: a str is TypeError "argument '<arg>':
// Can't extract `str` to `Vec`", a non-sequence the conversion TypeError
// naming Sequence, a non-int item TypeError, an int outside 0..255
// OverflowError; then the fatal checks of `Permut32::from_iter` (values below
// 8, distinct).
Permut32 perm_from_py(py::handle obj, const char* arg);

// {"raw": word}.
py::dict perm_to_mapping(Permut32 p);

// A mapping whose keys are all str (else TypeError "dict keys must have type
// str"), holding "raw" exactly once as an int that fits 32 bits; other keys
// are skipped without looking at their values. A missing "raw" raises
// Exception "missing field `raw`", a second one Exception "duplicate field
// `raw`"; any other value the unexpected-type TypeError naming Mapping. The
// word is taken as is.
Permut32 perm_from_mapping(py::handle obj);

}  // namespace morvane::binding

#pragma once
// A permutation made explicit as SWAP instructions, for consumers that know
// plain gate lists only (materialised class members, Quartz export, circuits
// written out without their trailing relabelling).
#include <vector>

#include "circ/instr.h"
#include "groups/permutation.h"

namespace morvane {

// Appends swap(i, j) for every comparator (i, j) that `p.generate_swaps()`
// keeps, in network order: applied after a circuit, they carry out the
// relabelling `p` with gates.
void append_swaps(Permut32 p, std::vector<Instr32>& out);

}  // namespace morvane

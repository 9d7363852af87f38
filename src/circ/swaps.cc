/*
 * Turns a permutation into SWAP instructions, one per comparator kept by generate_swaps, appended
 * in network order.
 */
#include "circ/swaps.h"

#include "circ/gates.h"

namespace morvane {

void append_swaps(Permut32 p, std::vector<Instr32>& out) {
  const Gate16 swap = gates::SWAP();
  for (const auto& [i, j] : p.generate_swaps()) out.push_back(Instr32{swap, QArgs16{{i, j}}});
}

}  // namespace morvane

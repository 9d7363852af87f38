/*
 * Checks that append_swaps emits one SWAP per kept comparator, in network order, appended after
 * existing instructions, and that these swaps sort every permutation of up to eight positions.
 */
#include "circ/swaps.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "circ/gates.h"

namespace morvane {
namespace {

Instr32 swap(std::uint8_t i, std::uint8_t j) { return Instr32{gates::SWAP(), QArgs16{{i, j}}}; }

std::vector<Instr32> swaps_of(Permut32 p) {
  std::vector<Instr32> out;
  append_swaps(p, out);
  return out;
}

TEST(AppendSwaps, OneSwapPerKeptComparatorInNetworkOrder) {
  EXPECT_EQ(swaps_of(Permut32::from_iter({1, 0})), (std::vector{swap(0, 1)}));
  // Network (0,2),(0,1),(1,2) on (2 0 1): the first comparator gives (1 0 2), the second gives (0
  // 1 2), and the third finds nothing out of order.
  EXPECT_EQ(swaps_of(Permut32::from_iter({2, 0, 1})), (std::vector{swap(0, 2), swap(0, 1)}));
  for (std::size_t n = 0; n <= 8; ++n) EXPECT_TRUE(swaps_of(Permut32::identity(n)).empty()) << n;
}

TEST(AppendSwaps, AppendsAfterWhatIsThere) {
  const Instr32 h0{gates::H(), QArgs16{{0, 255}}};
  std::vector<Instr32> circuit{h0};
  append_swaps(Permut32::from_iter({1, 0, 2}), circuit);
  EXPECT_EQ(circuit, (std::vector{h0, swap(0, 1)}));
}

// The swaps, applied as exchanges of positions, sort the entries: that is
// what makes them carry out the permutation.
TEST(AppendSwaps, SwapsSortEveryPermutationOfUpToEightPositions) {
  for (std::size_t n = 0; n <= 8; ++n) {
    for (Permut32 p : Permut32::all(n)) {
      Permut32 step = p;
      for (Instr32 s : swaps_of(p)) {
        ASSERT_EQ(s.gate, gates::SWAP());
        // Network comparators always have i < j, so each SWAP lists the lower qubit first.
        ASSERT_LT(s.qargs.slots[0], s.qargs.slots[1]);
        step = step.swap_inputs(s.qargs.slots[0], s.qargs.slots[1]);
      }
      // On failure, the streamed permutation names the offending case through operator<<.
      ASSERT_TRUE(step.is_identity()) << p;
    }
  }
}

}  // namespace
}  // namespace morvane

#include "search/reduce_equivalence.h"

#include <gtest/gtest.h>

#include <vector>

#include "circ/gates.h"
#include "utils/testing.h"
#include "circ/testing.h"

namespace morvane {
namespace {

using namespace testing;

using Positions = std::vector<SurfaceGateAt>;

Positions positions(const SurfaceGatePositions& s) { return {s.begin(), s.end()}; }

TEST(SurfaceGatePositions, ScanOnlyTheMaskedInstructions) {
  const Circuit c = {cx(0, 1), h(0), h(2)};
  EXPECT_EQ(positions(circuit_get_surface_gates_hashmap(c, 0b111)), (Positions{{cx(0, 1), 0}, {h(2), 2}}));
  // Without the cx, h(0) comes first on its qubit.
  EXPECT_EQ(positions(circuit_get_surface_gates_hashmap(c, 0b110)), (Positions{{h(0), 1}, {h(2), 2}}));
  EXPECT_TRUE(circuit_get_surface_gates_hashmap(c, 0).empty());
  // An instruction without qubits met again keeps its place, with the later
  // position.
  const Instr32 bare{gates::H(), QArgs16{}};
  EXPECT_EQ(positions(circuit_get_surface_gates_hashmap(Circuit{bare, h(0), bare}, 0b111)),
            (Positions{{bare, 2}, {h(0), 1}}));
}

TEST(ReduceEquivalenceFront, StripsCommonFirstLayersRoundAfterRound) {
  struct Case {
    Circuit a, b;
    std::uint64_t mask_a, mask_b;
  };
  const Case cases[] = {
      // h(0), then cx(0, 1) in the second round; h(1) and t(1) differ.
      {{h(0), cx(0, 1), h(1)}, {h(0), cx(0, 1), t(1)}, 0b100, 0b100},
      // Matching ignores the order within a layer: h(1) goes from both, and
      // what it uncovers (nothing in a, cx in neither) does not match.
      {{h(0), h(1), cx(0, 1)}, {h(1), t(0), cx(0, 1)}, 0b101, 0b110},
      // Nothing in common.
      {{h(0)}, {x(0)}, 0b1, 0b1},
      // Equal circuits are stripped whole.
      {{t(0), cx(0, 1), h(1), t(0)}, {t(0), cx(0, 1), h(1), t(0)}, 0, 0},
      {{}, {h(0)}, 0, 0b1},
  };
  for (const Case& c : cases) {
    const auto [ma, mb] = reduce_equivalence_front(c.a, c.b);
    EXPECT_EQ(ma, c.mask_a);
    EXPECT_EQ(mb, c.mask_b);
  }
}

TEST(RetainByMasks, KeepsWhatBothMasksKeep) {
  Circuit c = {h(0), x(1), t(2), cx(0, 1)};
  // Front mask drops position 0; back bit 0 stands for the last position.
  EXPECT_EQ(retain_by_masks(c, 0b1110, 0b1110), 2u);
  EXPECT_EQ(c, (Circuit{x(1), t(2)}));
  EXPECT_EQ(retain_by_masks(c, 0b11, 0b11), 0u);
  EXPECT_EQ(c, (Circuit{x(1), t(2)}));
}

TEST(ReduceEquivalence, StripsFrontAndBackAndSaysWhetherAnythingWent) {
  ECCMember a{{h(0), cx(0, 1), t(1)}, id(2)};
  ECCMember b{{h(0), cx(0, 1), tdg(1)}, id(2)};
  EXPECT_TRUE(reduce_equivalence(a, b));
  EXPECT_EQ(a, (ECCMember{{t(1)}, id(2)}));
  EXPECT_EQ(b, (ECCMember{{tdg(1)}, id(2)}));
  // Nothing more in common.
  EXPECT_FALSE(reduce_equivalence(a, b));
  EXPECT_EQ(a.first, Circuit{t(1)});

  // Last layers are compared after each member's output relabelling: h(0)
  // followed by the swap (1 0) ends like h(1).
  ECCMember c{{h(0)}, perm({1, 0})};
  ECCMember d{{h(1)}, id(2)};
  EXPECT_TRUE(reduce_equivalence(c, d));
  EXPECT_TRUE(c.first.empty());
  EXPECT_TRUE(d.first.empty());
  EXPECT_EQ(c.second, perm({1, 0}));
}

TEST(ReduceEquivalence, UnequalStrippingPrintsTheMasksInBinary) {
  // h(0) is both the first and the last layer of the first member, while
  // the second loses two different h(0) to the two passes.
  ECCMember a{{h(0)}, id(2)};
  ECCMember b{{h(0), x(1), h(0)}, id(2)};
  testing::expect_panic([&] { reduce_equivalence(a, b); }, "mask1f: 0, mask1b: 0, mask2f: 110, mask2b: 110");
}

TEST(ReduceEquivalence, RefusesCircuitsTooLongForAMask) {
  const Circuit longest(63, h(0));
  const auto [ma, mb] = reduce_equivalence_front(longest, Circuit{x(0)});
  EXPECT_EQ(ma, (std::uint64_t{1} << 63) - 1);
  EXPECT_EQ(mb, 1u);
  const Circuit too_long(64, h(0));
  testing::expect_panic([&] { reduce_equivalence_front(too_long, Circuit{}); },
                        "Equivalences of circuits longer than 63 instructions cannot be reduced: 64 given");
  Circuit copy = too_long;
  testing::expect_panic([&] { retain_by_masks(copy, ~std::uint64_t{0}, ~std::uint64_t{0}); },
                        "Equivalences of circuits longer than 63 instructions cannot be reduced: 64 given");
}

}  // namespace
}  // namespace morvane

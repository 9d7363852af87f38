#include "search/filing_gates.h"

#include <gtest/gtest.h>

#include <vector>

#include "circ/testing.h"

namespace morvane {
namespace {

using namespace testing;

Circuit of(std::span<const Instr32> s) { return {s.begin(), s.end()}; }

TEST(FilingGates, KeepsEachClassesSetsInOrderWithoutRepeats) {
  FilingGates g;
  // Nothing filed: no gates, wherever the class sits.
  EXPECT_TRUE(g.front(0).empty());
  EXPECT_TRUE(g.back(1u << 20).empty());
  EXPECT_FALSE(g.meets(3, {h(0)}, {h(0)}));

  g.add(3, {h(0), x(1)}, {cx(0, 1)});
  EXPECT_EQ(of(g.front(3)), (Circuit{h(0), x(1)}));
  EXPECT_EQ(of(g.back(3)), (Circuit{cx(0, 1)}));
  EXPECT_TRUE(g.meets(3, {t(2), x(1)}, {}));
  EXPECT_TRUE(g.meets(3, {}, {cx(0, 1)}));
  // Fronts and backs are apart: a back gate among the fronts is no meeting.
  EXPECT_FALSE(g.meets(3, {cx(0, 1)}, {h(0)}));
  // Other classes, also far beyond the first ones, are apart.
  EXPECT_TRUE(g.front(2).empty());
  g.open(200000, {t(0), t(0)}, {t(0)});
  EXPECT_EQ(of(g.front(200000)), Circuit{t(0)});
  EXPECT_TRUE(g.front(199999).empty());
  EXPECT_EQ(of(g.front(3)), (Circuit{h(0), x(1)}));

  // Past what a record holds: the sets move apart and keep growing, gates
  // already held added once.
  g.add(3, {x(1), h(2)}, {h(0), cx(0, 1)});
  EXPECT_EQ(of(g.front(3)), (Circuit{h(0), x(1), h(2)}));
  EXPECT_EQ(of(g.back(3)), (Circuit{cx(0, 1), h(0)}));
  g.add(3, {t(0), t(0)}, {t(1)});
  EXPECT_EQ(of(g.front(3)), (Circuit{h(0), x(1), h(2), t(0)}));
  EXPECT_EQ(of(g.back(3)), (Circuit{cx(0, 1), h(0), t(1)}));
  Circuit fronts = of(g.front(3));
  Circuit backs = of(g.back(3));
  for (std::uint8_t q = 3; q < 30; ++q) {
    g.add(3, {h(q)}, {x(q), t(q)});
    fronts.push_back(h(q));
    backs.push_back(x(q));
    backs.push_back(t(q));
  }
  EXPECT_EQ(of(g.front(3)), fronts);
  EXPECT_EQ(of(g.back(3)), backs);
  EXPECT_TRUE(g.meets(3, {h(29)}, {}));
  EXPECT_TRUE(g.meets(3, {}, {t(1)}));
  EXPECT_FALSE(g.meets(3, {x(29)}, {h(29)}));
  // A class that outgrows its record from the start.
  g.open(4, {h(0), h(1), h(2)}, {x(0), x(1), x(2)});
  EXPECT_EQ(of(g.front(4)), (Circuit{h(0), h(1), h(2)}));
  EXPECT_EQ(of(g.back(4)), (Circuit{x(0), x(1), x(2)}));
  g.add(4, {h(0), t(0)}, {x(0), t(0)});
  EXPECT_EQ(of(g.front(4)), (Circuit{h(0), h(1), h(2), t(0)}));
  EXPECT_EQ(of(g.back(4)), (Circuit{x(0), x(1), x(2), t(0)}));
  EXPECT_EQ(of(g.front(3)), fronts);
}

}  // namespace
}  // namespace morvane

#include <gtest/gtest.h>

#include <utility>

#include "identity/circuit.h"
#include "identity/idcircuit.h"
#include "identity/testing.h"
#include "utils/testing.h"

namespace morvane {
namespace {

using testing::circ;
using testing::cx;
using testing::expect_panic;
using testing::h;
using testing::perm;
using testing::swap;

Circ rep(Circ c) { return std::move(c).representative(); }
std::pair<Circ, Permut32> rep_perm(Circ c) { return std::move(c).representative_with_perm(); }
Circ rot(Circ c) { return std::move(c).rotate_representative().inner(); }

TEST(CanonicalForm, RelabelsQubitsToTheSmallestCircuit) {
  EXPECT_EQ(rep_perm(circ({h(1)}, {0, 1})), std::make_pair(circ({h(0)}, {0}), perm({1, 0})));
  EXPECT_EQ(rep_perm(circ({cx(1, 0)}, {0, 1})), std::make_pair(circ({cx(0, 1)}, {0, 1}), perm({1, 0})));
  // Both relabellings give the same circuit; the smaller word wins.
  EXPECT_EQ(rep_perm(circ({h(0), h(1)}, {0, 1})), std::make_pair(circ({h(0), h(1)}, {0, 1}), perm({1, 0})));
  EXPECT_EQ(rep(circ({h(0), cx(1, 2), h(2), cx(1, 0)}, {0, 1, 2})),
            circ({cx(0, 1), h(1), h(2), cx(0, 2)}, {0, 1, 2}));
  // The same gates with two commuting ones exchanged reorder differently.
  EXPECT_EQ(rep(circ({h(0), cx(1, 2), cx(1, 0), h(2)}, {0, 1, 2})),
            circ({cx(0, 1), h(2), cx(0, 2), h(1)}, {0, 1, 2}));
}

TEST(CanonicalForm, CircuitsWithoutGatesAfterSwapRemovalAreNotRelabelled) {
  EXPECT_EQ(rep(circ({swap(0, 1)}, {0, 1})), circ({}, {1, 0}));
  EXPECT_EQ(rep(circ({swap(1, 2)}, {0, 1, 2})), circ({}, {0, 2, 1}));
  EXPECT_EQ(rep_perm(circ({swap(1, 2)}, {0, 1, 2})).second, perm({}));
  EXPECT_EQ(rep_perm(circ({}, {1, 0})), std::make_pair(circ({}, {1, 0}), perm({})));
}

TEST(CanonicalForm, RotatedFormOfIdentities) {
  EXPECT_EQ(rot(circ({h(1), h(1)}, {0, 1})), circ({h(0), h(0)}, {0}));
  EXPECT_EQ(rot(circ({}, {0, 1, 2})), circ({}, {0, 1, 2}));
  EXPECT_EQ(rot(circ({h(0), cx(1, 2), h(2), cx(1, 0), cx(1, 0), h(2), cx(1, 2), h(0)}, {0, 1, 2})),
            circ({cx(0, 1), cx(0, 1), h(1), h(2), h(2), cx(0, 2), cx(0, 2), h(1)}, {0, 1, 2}));
  EXPECT_EQ(rot(circ({h(0), cx(1, 2), cx(1, 0), h(2), h(2), cx(1, 0), cx(1, 2), h(0)}, {0, 1, 2})),
            circ({cx(0, 1), cx(0, 1), h(2), h(2), cx(0, 2), cx(0, 2), h(1), h(1)}, {0, 1, 2}));
  expect_panic([] { rot(circ({}, {1, 0})); }, "IdentityCirc: circuit is not identity Identity { (1 0) }");
  expect_panic([] { rot(circ({h(0)}, {0})); }, "IdentityCirc: circuit is not identity Identity { h(0) (0) }");
}

}  // namespace
}  // namespace morvane

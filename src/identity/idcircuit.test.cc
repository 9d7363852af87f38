/*
 * Tests IdentityCirc through circuits taken by from_stored, so that non-identities and circuits
 * with open wires get past construction and reach check, hashing, printing and wire navigation.
 * Passing cases compare results against hand-worked values, and failing cases pin the exact panic
 * text of unchecked and of navigation.
 */
#include "identity/idcircuit.h"

#include <gtest/gtest.h>

#include <string>

#include "identity/testing.h"
#include "utils/hash.h"
#include "utils/testing.h"

namespace morvane {
namespace {

using testing::circ;
using testing::cx;
using testing::expect_panic;
using testing::h;
using testing::t;
using testing::tdg;
using testing::x;

IdentityCirc stored(Circ c) { return IdentityCirc::from_stored(std::move(c)); }

TEST(IdentityCirc, CheckAcceptsIdentitiesAndRefusesOthers) {
  struct Case {
    Circ c;
    bool identity;
  } cases[] = {
      {circ({}, {}), true},
      {circ({}, {0, 1, 2}), true},
      {circ({}, {1, 0}), false},
      {circ({h(0), h(0)}, {0}), true},
      {circ({h(0)}, {0}), false},
      {circ({t(0), tdg(0)}, {0}), true},
      {circ({cx(0, 1), cx(1, 0), cx(0, 1)}, {1, 0}), true},
      {circ({cx(0, 1), cx(1, 0)}, {1, 0}), false},
      {circ({x(1), cx(0, 1), x(1), cx(0, 1), x(0)}, {0, 1}), false},
  };
  for (auto& c : cases) EXPECT_EQ(stored(c.c).check(), c.identity) << c.c;
  // unchecked runs the same check and reports the refused circuit in its text form, permutation
  // included.
  expect_panic([] { IdentityCirc::unchecked(circ({}, {1, 0})); },
               "IdentityCirc: circuit is not identity Identity { (1 0) }");
  expect_panic([] { IdentityCirc::unchecked(circ({h(0)}, {0})); },
               "IdentityCirc: circuit is not identity Identity { h(0) (0) }");
}

TEST(IdentityCirc, HashIsTheCircuitsValueHash) {
  // Fixed values: they key proof tables and must not change between runs.
  EXPECT_EQ(stored(circ({}, {})).hash_value(), 0xbd60acb658c79e45ULL);
  EXPECT_EQ(stored(circ({h(0), h(0)}, {0})).hash_value(), 0x97f3d091b08aaad8ULL);
  const Circ c = circ({cx(0, 1), h(1)}, {1, 0});
  // The hash of an identity is the value hash of its inner circuit, with nothing added.
  EXPECT_EQ(stored(c).hash_value(), value_hash(c));
}

TEST(IdentityCirc, TextForms) {
  EXPECT_EQ(stored(circ({h(0), h(0)}, {0})).to_string(), "Identity { h(0) h(0) (0) }");
  EXPECT_EQ(stored(circ({}, {})).to_string(), "Identity { () }");
  EXPECT_EQ(stored(circ({h(0), h(0)}, {0})).debug_string(),
            "IdentityCirc(Circ { instrs: [h(0), h(0)], perm: (0) })");
}

TEST(IdentityCirc, WireNavigationGoesRoundTheLoop) {
  const IdentityCirc hh = stored(circ({h(0), h(0)}, {0}));
  EXPECT_EQ(hh.qargs_forward(0), WirePositions{1});
  EXPECT_EQ(hh.qargs_forward(1), WirePositions{0});
  EXPECT_EQ(hh.qargs_backward(0), WirePositions{1});
  EXPECT_EQ(hh.qargs_backward(1), WirePositions{0});
  const IdentityCirc cc = stored(circ({cx(0, 1), cx(0, 1)}, {0, 1}));
  // Both wires of the first cx meet the second one, so each wire reports position 1.
  EXPECT_EQ(cc.qargs_forward(0), (WirePositions{1, 1}));
  EXPECT_EQ(cc.qargs_backward(1), (WirePositions{0, 0}));
  // A lone gate on a wire meets itself; across the end a wire goes through
  // the permutation: qubit 0 leaving cx(0, 1) comes back as qubit 1.
  const IdentityCirc swapped = stored(circ({cx(0, 1), h(0), cx(1, 0), h(1)}, {1, 0}));
  EXPECT_EQ(swapped.qargs_forward(1), (WirePositions{2}));
  // h(1) at 3 has no gate after it, so the scan wraps round: cx(0, 1) relabelled through the
  // inverse swap becomes cx(1, 0), which uses qubit 1 at position 0.
  EXPECT_EQ(swapped.qargs_forward(3), (WirePositions{0}));
  EXPECT_EQ(swapped.qargs_backward(1), (WirePositions{0}));
  // Scanning back from cx(0, 1), h(1) at 3 becomes h(0) through the swap and meets wire 0 first;
  // cx(1, 0) at 2 becomes cx(0, 1) and closes wire 1.
  EXPECT_EQ(swapped.qargs_backward(0), (WirePositions{3, 2}));
  EXPECT_EQ(stored(circ({h(0)}, {0})).qargs_forward(0), WirePositions{0});
}

TEST(IdentityCirc, NavigationRefusesWhatItCannotFollow) {
  const IdentityCirc hh = stored(circ({h(0), h(0)}, {0}));
  // The gate lookup refuses the position before any wire is scanned.
  expect_panic([&] { hh.qargs_forward(2); }, "index out of bounds: the len is 2 but the index is 2");
  expect_panic([&] { hh.qargs_backward(5); }, "index out of bounds: the len is 2 but the index is 5");
  // Qubit 1 leaves cx and comes back as qubit 2, which no gate uses: the
  // wire never closes (a circuit that only a mapping form can give).
  const IdentityCirc open = stored(circ({cx(0, 1)}, {0, 2, 1}));
  // Wire 0 comes round to position 0, but wire 1 stays unset and prints as kUnset in the list.
  expect_panic([&] { open.qargs_forward(0); }, "Identity { cx(0, 1) (0 2 1) } [0, 4294967295]");
  expect_panic([&] { open.qargs_backward(0); },
               "a Identity { cx(0, 1) (0 2 1) } Circ { instrs: [cx(0, 2)], perm: (0 2 1) } 0");
}

}  // namespace
}  // namespace morvane

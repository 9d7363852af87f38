/*
 * Checks the canonical forms on hand-worked cases and against an oracle that tries every
 * relabelling and rotation in turn, and checks that the pruned search compares far fewer
 * candidates than that enumeration. The helpers take a circuit by value and return its form, so
 * each case is one expression.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "circ/gates.h"
#include "identity/canonical.h"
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
using testing::t;
using testing::x;

Circ rep(Circ c) { return std::move(c).representative(); }
std::pair<Circ, Permut32> rep_perm(Circ c) { return std::move(c).representative_with_perm(); }
Circ rot(Circ c) { return std::move(c).rotate_representative().inner(); }

TEST(CanonicalForm, RelabelsQubitsToTheSmallestCircuit) {
  // h(1) takes label 0 and the idle fixed qubit 0 takes the free label 1, giving the word {1, 0};
  // the permutation then shrinks to one qubit because only qubit 0 is used.
  EXPECT_EQ(rep_perm(circ({h(1)}, {0, 1})), std::make_pair(circ({h(0)}, {0}), perm({1, 0})));
  EXPECT_EQ(rep_perm(circ({cx(1, 0)}, {0, 1})), std::make_pair(circ({cx(0, 1)}, {0, 1}), perm({1, 0})));
  // Both relabellings give the same circuit; the smaller word wins.
  EXPECT_EQ(rep_perm(circ({h(0), h(1)}, {0, 1})), std::make_pair(circ({h(0), h(1)}, {0, 1}), perm({1, 0})));
  // Under 1→0, 2→1, 0→2 the gates read h(2), cx(0,1), h(1), cx(0,2); cx(0,1) and h(1) move in
  // front of h(2), which shares no qubit with them, while cx(0,2) stays behind h(2) because they
  // share qubit 2.
  EXPECT_EQ(rep(circ({h(0), cx(1, 2), h(2), cx(1, 0)}, {0, 1, 2})),
            circ({cx(0, 1), h(1), h(2), cx(0, 2)}, {0, 1, 2}));
  // The same gates with two commuting ones exchanged reorder differently.
  EXPECT_EQ(rep(circ({h(0), cx(1, 2), cx(1, 0), h(2)}, {0, 1, 2})),
            circ({cx(0, 1), h(2), cx(0, 2), h(1)}, {0, 1, 2}));
}

TEST(CanonicalForm, CircuitsWithoutGatesAfterSwapRemovalAreNotRelabelled) {
  EXPECT_EQ(rep(circ({swap(0, 1)}, {0, 1})), circ({}, {1, 0}));
  // Swap removal leaves no gate, so the search is skipped: the permutation is not relabelled to a
  // smaller one and the reported relabelling is empty.
  EXPECT_EQ(rep(circ({swap(1, 2)}, {0, 1, 2})), circ({}, {0, 2, 1}));
  EXPECT_EQ(rep_perm(circ({swap(1, 2)}, {0, 1, 2})).second, perm({}));
  EXPECT_EQ(rep_perm(circ({}, {1, 0})), std::make_pair(circ({}, {1, 0}), perm({})));
}

TEST(CanonicalForm, RotatedFormOfIdentities) {
  EXPECT_EQ(rot(circ({h(1), h(1)}, {0, 1})), circ({h(0), h(0)}, {0}));
  // A circuit without instructions comes back whole, trailing fixed points included, since
  // compacting leaves it alone.
  EXPECT_EQ(rot(circ({}, {0, 1, 2})), circ({}, {0, 1, 2}));
  EXPECT_EQ(rot(circ({h(0), cx(1, 2), h(2), cx(1, 0), cx(1, 0), h(2), cx(1, 2), h(0)}, {0, 1, 2})),
            circ({cx(0, 1), cx(0, 1), h(1), h(2), h(2), cx(0, 2), cx(0, 2), h(1)}, {0, 1, 2}));
  EXPECT_EQ(rot(circ({h(0), cx(1, 2), cx(1, 0), h(2), h(2), cx(1, 0), cx(1, 2), h(0)}, {0, 1, 2})),
            circ({cx(0, 1), cx(0, 1), h(2), h(2), cx(0, 2), cx(0, 2), h(1), h(1)}, {0, 1, 2}));
  // A non-identity panics in the identity check, with the circuit shown in the message.
  expect_panic([] { rot(circ({}, {1, 0})); }, "IdentityCirc: circuit is not identity Identity { (1 0) }");
  expect_panic([] { rot(circ({h(0)}, {0})); }, "IdentityCirc: circuit is not identity Identity { h(0) (0) }");
}

TEST(CanonicalForm, AgreesWithEveryRelabellingTriedInTurn) {
  testing::RandomCircuits gen(1);
  for (int round = 0; round < 3000; ++round) {
    // Only the last 500 rounds reach eight qubits, the most swap removal accepts.
    const std::size_t n = 1 + gen.below(round < 2500 ? 6 : 8);
    const std::size_t len = gen.below(20);
    const Circ c = gen.below(3) == 0 ? gen.symmetric_circ(n, len) : gen.random_circ(n, len);
    ASSERT_EQ(Circ(c).representative_with_perm(), testing::oracle::representative_with_perm(c)) << c;
    ASSERT_EQ(Circ(c).representative(), testing::oracle::representative_with_perm(c).first) << c;
  }
}

TEST(CanonicalForm, RotatedFormAgreesWithEveryRotationTriedInTurn) {
  testing::RandomCircuits gen(2);
  for (int round = 0; round < 1500; ++round) {
    const std::size_t n = 1 + gen.below(round < 1300 ? 5 : 8);
    const Circ id = gen.random_identity(n, gen.below(20), gen.below(3) == 0);
    ASSERT_EQ(Circ(id).rotate_representative().inner(), testing::oracle::rotated(id)) << id;
  }
  // Circuits that are no identities end in the check with the smallest
  // candidate in the message.
  for (int round = 0; round < 300; ++round) {
    const Circ c = gen.random_circ(1 + gen.below(5), 1 + gen.below(10));
    const Circ expected = testing::oracle::rotated(c);
    if (IdentityCirc::from_stored(expected).check()) continue;
    expect_panic([&] { Circ(c).rotate_representative(); },
                 "IdentityCirc: circuit is not identity " + IdentityCirc::from_stored(expected).to_string());
  }
}

TEST(CanonicalForm, PrunesMostRelabellingsOfFiveQubitIdentities) {
  testing::RandomCircuits gen(3);
  std::uint64_t exhaustive = 0;
  // The counters are per thread and only grow, so the difference counts this test's candidates
  // alone.
  const std::uint64_t before = canonical_stats().candidates;
  for (int round = 0; round < 200; ++round) {
    const Circ id = gen.random_identity(5, 8 + gen.below(12), false);
    const Circ prepared = testing::oracle::prepare(id);
    for (Permut32 p : Permut32::all(prepared.perm.len())) {
      // Each relabelling contributes one candidate per instruction on qubit 0: the rotations that
      // the plain enumeration would compare.
      for (const Instr32& i : prepared.permut(p).instrs) exhaustive += i.qargs.contains(0);
    }
    (void)Circ(id).rotate_representative();
  }
  const std::uint64_t examined = canonical_stats().candidates - before;
  // At most one candidate in twenty may be examined.
  EXPECT_LT(examined * 20, exhaustive) << examined << " of " << exhaustive;
}

}  // namespace
}  // namespace morvane

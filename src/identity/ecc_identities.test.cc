/*
 * Tests of `to_identity_circuits`: classes too small to witness anything, the inverse-then-member
 * layout, the sort order of the entries and the fatal ends for non-equivalent members or qubits
 * past the permutation.
 */
#include "identity/ecc_identities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "identity/testing.h"
#include "utils/testing.h"

namespace morvane {
namespace {

using testing::circ;
using testing::expect_panic;
using testing::h;
using testing::perm;
using testing::x;
using testing::z;

// S gate on one qubit, built from the generic one-qubit helper.
Instr32 s(std::uint8_t q) { return testing::one(gates::S(), q); }

ECCs collection(std::vector<ECC> classes) { return ECCs{std::move(classes), 1}; }

TEST(EccIdentities, ClassesOfFewerThanTwoMembersWitnessNothing) {
  EXPECT_TRUE(to_identity_circuits(collection({})).empty());
  // A class with one member and a class with none both give no entries.
  EXPECT_TRUE(to_identity_circuits(collection({ECC({{{h(0)}, perm({0})}}), ECC()})).empty());
}

TEST(EccIdentities, EachFurtherMemberFollowsTheInverseOfTheFirst) {
  // The empty first member has an empty inverse, so the identity is just the member h(0) h(0).
  const auto out = to_identity_circuits(collection({ECC({{{}, perm({0})}, {{h(0), h(0)}, perm({0})}})}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].identity.to_string(), "Identity { h(0) h(0) (0) }");
  EXPECT_EQ(out[0].inverse_first, circ({}, {0}));
  EXPECT_EQ(out[0].member, circ({h(0), h(0)}, {0}));
  // A first member with gates: its inverse leads, and the identity is
  // rotated so that it starts at its smallest gate.
  const auto zs = to_identity_circuits(collection({ECC({{{z(0)}, perm({0})}, {{s(0), s(0)}, perm({0})}})}));
  ASSERT_EQ(zs.size(), 1u);
  EXPECT_EQ(zs[0].identity.to_string(), "Identity { z(0) s(0) s(0) (0) }");
  EXPECT_EQ(zs[0].inverse_first, circ({z(0)}, {0}));
  EXPECT_EQ(zs[0].member, circ({s(0), s(0)}, {0}));
}

TEST(EccIdentities, SortedByIdentityThenInverseThenMember) {
  // Three classes giving four entries. Their sorted order is checked both by position and through
  // `is_sorted`.
  const ECC xx({{{}, perm({0})}, {{x(0), x(0)}, perm({0})}});
  // Both witness h(0) h(0) once compacted; the empty inverse of (0) sorts
  // before that of (0 1).
  const ECC hh_on_1({{{}, perm({0, 1})}, {{h(1), h(1)}, perm({0, 1})}});
  const ECC hh({{{}, perm({0})}, {{h(0), h(0)}, perm({0})}, {{h(0), h(0)}, perm({0})}});
  const auto out = to_identity_circuits(collection({xx, hh_on_1, hh}));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].member, circ({h(0), h(0)}, {0}));
  EXPECT_EQ(out[1], out[0]);  // a member given twice witnesses twice
  EXPECT_EQ(out[2].inverse_first, circ({}, {0, 1}));
  EXPECT_EQ(out[2].identity, out[0].identity);
  EXPECT_EQ(out[3].identity.to_string(), "Identity { x(0) x(0) (0) }");
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
}

TEST(EccIdentities, MembersThatAreNotEquivalentOrNotCircuitsAreFatal) {
  const ECCs h_alone = collection({ECC({{{}, perm({0})}, {{h(0)}, perm({0})}})});
  // The empty circuit and h(0) are not equivalent, so h(0) alone fails the identity check.
  expect_panic([&] { to_identity_circuits(h_alone); }, "IdentityCirc: circuit is not identity Identity { h(0) (0) }");
  // h(1) uses qubit 1 under the one-qubit permutation (0), so `Circ::make` refuses the member.
  const ECCs qubit_past_perm = collection({ECC({{{}, perm({0})}, {{h(1), h(1)}, perm({0})}})});
  expect_panic([&] { to_identity_circuits(qubit_past_perm); },
               "Permutation length must be greater than the max qubit index.");
}

}  // namespace
}  // namespace morvane

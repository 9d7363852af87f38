#pragma once
// The identities that the equivalence classes of the search witness: for
// every class and every member after the first, the inverse of the first
// member followed by that member, in its canonical rotated form. They seed
// the prover's rules.
#include <compare>
#include <vector>

#include "identity/circuit.h"
#include "identity/idcircuit.h"
#include "search/ecc.h"

namespace morvane {

struct EccIdentity {
  IdentityCirc identity;
  // The inverse of the class's first member, then the member: `identity` is
  // the canonical form of their concatenation.
  Circ inverse_first;
  Circ member;

  friend bool operator==(const EccIdentity&, const EccIdentity&) = default;
  friend std::strong_ordering operator<=>(const EccIdentity&, const EccIdentity&) = default;
};

// One entry per member after the first of each class, sorted by identity,
// then inverse, then member; an identity that several members witness
// occurs once for each. Members are built with `Circ::make`, so a qubit at
// or past its permutation's length is fatal, and two members that are not
// equivalent end in the fatal "IdentityCirc: circuit is not identity {}". A
// class without members (only a hand-made file has one) witnesses nothing.
// Checks for an interrupt (`check_interrupt`) between rounds of classes.
std::vector<EccIdentity> to_identity_circuits(const ECCs& eccs);

}  // namespace morvane

#pragma once
// An exported proof: a list of identities in which each entry is an axiom of
// the prover or follows from two other entries by one rule application.
//
// The list is a DAG flattened in depth-first pre-order from entry 0, the
// proved identity, so that an identity used by several steps is written
// once and referred to by index. A proof built by hand is a plain list: its
// indices are not checked against its length.
#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "identity/idcircuit.h"

namespace morvane {

struct ProofEntry {
  IdentityCirc identity;
  // The indices of the two entries this one follows from; nothing for an
  // axiom.
  std::optional<std::pair<std::size_t, std::size_t>> from;

  // Identities first, then an axiom before any pair, then pairs by their
  // first and second index.
  friend bool operator==(const ProofEntry&, const ProofEntry&) = default;
  friend std::strong_ordering operator<=>(const ProofEntry&, const ProofEntry&) = default;
};

struct Proof {
  std::vector<ProofEntry> entries;

  // One line per entry, each ending in a line break: "3: Identity { ... } <-
  // 4, 7" for a derived entry, "3: Identity { ... } <- ASSUME" for an axiom.
  std::string to_string() const;

  // Entry by entry; a proper prefix is smaller.
  friend bool operator==(const Proof&, const Proof&) = default;
  friend std::strong_ordering operator<=>(const Proof&, const Proof&) = default;
};

}  // namespace morvane

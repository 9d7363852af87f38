#pragma once
// The finished result of the search: equivalence classes of circuits as
// plain values that leave the search machinery behind. They are compared,
// printed, checked, stored as ECC files and exported as Quartz JSON.
//
// Classes made by simplification have at least one member, a shortest
// representative first, and permutations of one length. Classes loaded from
// a file are taken as stored, so every operation here also copes with a
// class without members, permutations of differing or impossible lengths
// and qubits of 8 or more: each ends in a fatal assertion, never in an
// access out of bounds.
#include <compare>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "circ/instr.h"
#include "groups/permutation.h"

namespace morvane {

// A circuit with a trailing qubit relabelling: instructions in program
// order, then the permutation.
using ECCMember = std::pair<std::vector<Instr32>, Permut32>;

// Member order, by which simplification sorts the members of one class:
// fewer instructions first, then the first differing instruction, then the
// permutation word.
std::strong_ordering member_order(const ECCMember& a, const ECCMember& b);
inline bool member_less(const ECCMember& a, const ECCMember& b) { return member_order(a, b) < 0; }

// One equivalence class: the members implement the same unitary up to
// global phase once re-based on the first member, the representative.
struct ECC {
  std::vector<ECCMember> members;

  ECC() = default;
  explicit ECC(std::vector<ECCMember> members) : members(std::move(members)) {}

  std::size_t size() const { return members.size(); }
  // Position 0 is the representative; a position past the end is fatal.
  const ECCMember& operator[](std::size_t i) const;

  // The inverse of the representative's permutation: re-basing a member
  // (m, p) on the representative turns p into unit() * p.
  Permut32 unit() const;
  // Every member re-based on the representative; instructions unchanged.
  ECC simplify_permute() &&;
  // Every member's instructions followed by the swaps of its re-based
  // permutation, in stored order.
  std::vector<std::vector<Instr32>> circuits() const;

  // "ECC {\n", one "\t{circuit},\n" per materialised member, "}".
  std::string to_string() const;

  friend bool operator==(const ECC&, const ECC&) = default;
  // Class order: member by member, each member by its instruction list
  // (element by element, a proper prefix first) and then its permutation
  // word; a proper prefix of members first. Unlike member order, length
  // does not come first.
  friend std::strong_ordering operator<=>(const ECC& a, const ECC& b) {
    return a.members <=> b.members;
  }
};

// Every class found for one qubit count.
struct ECCs {
  std::vector<ECC> eccs;
  std::size_t nqubits = 0;

  std::size_t size() const { return eccs.size(); }

  // Copies of the classes whose members do not all give the same state, up
  // to global phase, on one random state of `nqubits` qubits. Fatal when
  // the qubit count exceeds 8 (no permutation describes more) or when an
  // instruction does not fit the state.
  std::vector<ECC> check() const;
  // A copy without the classes of fewer than two members.
  ECCs filter_single() const;
  // Copies of all classes.
  std::vector<ECC> to_list() const { return eccs; }

  // ECC file. Writing: IoError "Failed to create file: {}", ValueError
  // "Failed to write postcard data: {}". Reading: IoError "Failed to open
  // file: {}", ValueError "Failed to read postcard data: {}", and the fatal
  // "Failed to deserialize Gate16 from {}" for an unknown gate name.
  void dump_postcard(const std::string& path) const;
  static ECCs from_postcard(const std::string& path);

  // Quartz's ECC JSON (quartz.h). IoError "Failed to create file: {}",
  // ValueError "Failed to write JSON: {}".
  void dump_quartz(const std::string& path) const;

  // The texts of the classes with at least two members, joined by " & ".
  std::string to_string() const;

  friend bool operator==(const ECCs&, const ECCs&) = default;
};

}  // namespace morvane

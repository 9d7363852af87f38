#pragma once
// A raw class of the search's class map: the circuits filed under one
// circuit key, with the relabelled surface gates of all of them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "circ/instr.h"
#include "search/circ_triple.h"
#include "search/ecc.h"
#include "utils/small_vec.h"

namespace morvane {

struct CircuitECC {
  // Small sets kept in insertion order; membership is a linear scan. Most
  // classes hold one or two members, so a few gates sit inline.
  using GateSet = SmallVec<Instr32, 4>;

  // Instruction count of the circuit that opened the class.
  std::uint32_t size = 0;
  // Front surface gates of the members in the canonical input frame, back
  // surface gates in the canonical output frame.
  GateSet front_gates;
  GateSet back_gates;
  // In filing order; never empty. Most classes keep only their opener.
  SmallVec<CircTriple, 1> circuits;

  // The class of the empty circuit on n qubits: one member with identity
  // permutations and the empty list.
  static CircuitECC root(std::size_t n);

  // The members in canonical form, sorted by member order, then renumbered
  // so that the representative uses the qubits 0, 1, ... in the order of
  // its own qubit numbers.
  ECC simplify() const;

  // Certifies that the circuit `vec`, whose evaluation gave the pair (f, b)
  // and the key of this class, equals a member: put into the class's
  // canonical frame, it is either some member's canonical form exactly
  // (both results empty) or shares surface gates with one, and then both
  // come back with every common surface gate stripped (the member first).
  // Fatal "No equivalence found during export_equivalence: {} = {} {}"
  // when no member qualifies.
  std::pair<ECCMember, ECCMember> export_equivalence(Permut32 f, std::span<const Instr32> vec, Permut32 b) const;

  // Class text: "CircuitECC {" and the member texts joined by ", ", "}".
  std::string to_string() const;
  // Class debug text: "CircuitECC { size: 0, front_gates: {}, back_gates:
  // {}, circuits: [(0 1)  (0 1)] }".
  std::string debug_string() const;
};

}  // namespace morvane

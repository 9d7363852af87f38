#pragma once
// A raw class of the search's class map: the circuits filed under one
// circuit key.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "circ/instr.h"
#include "search/circ_triple.h"
#include "search/ecc.h"
#include "utils/small_vec.h"

namespace morvane {

struct CircuitECC {
  // In filing order; never empty. Most classes keep only their opener.
  SmallVec<CircTriple, 1> circuits;

  // The class of the empty circuit on n qubits: one member with identity
  // permutations and the empty list.
  static CircuitECC root(std::size_t n);

  // Instruction count of the circuit that opened the class (0 for a class
  // without members).
  std::size_t size() const;

  // The surface gates that filing gathered for the class: the front surface
  // gates of the members in the canonical input frame and their back
  // surface gates in the canonical output frame, member after member, each
  // set without repeats. Filing keeps these sets only while a search runs;
  // they follow from the members.
  struct GateSets {
    std::vector<Instr32> front;
    std::vector<Instr32> back;
  };
  GateSets surface_gates() const;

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
  // {}, circuits: [(0 1)  (0 1)] }", with the surface gates of the members
  // when the class was filed with them (`filed`), else with empty sets (a
  // class re-keyed under another evaluator carries none).
  std::string debug_string(bool filed) const;
};

// Nothing but the members: a class map holds millions of these.
static_assert(sizeof(CircuitECC) == 24);

}  // namespace morvane

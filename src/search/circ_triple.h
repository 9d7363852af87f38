#pragma once
// A raw member of the search's class map: a circuit between the two
// relabellings that its evaluation reported.
#include <string>
#include <vector>

#include "circ/instr.h"
#include "groups/permutation.h"
#include "search/ecc.h"
#include "utils/alias_list.h"

namespace morvane {

struct CircTriple {
  // Input side: position k of the canonical input frame is the circuit's
  // input qubit front_perm[k].
  Permut32 front_perm;
  // Output side: the circuit's output qubit q is position back_perm[q] of
  // the canonical output frame.
  Permut32 back_perm;
  // Newest (last in program order) instruction first; the tail is shared
  // with the circuit this one extends. The class maps holding the member
  // hold its node.
  AliasList<Instr32> circ;

  // The instructions as filed, in program order (oldest first).
  std::vector<Instr32> stored_circuit() const;

  // The canonical form: the instructions in program order relabelled
  // through front_perm^-1, then the permutation back_perm * front_perm.
  ECCMember simplify() const;

  // Member text, the canonical form: "h(0) cx(0, 1) (1 0)".
  std::string to_string() const;
  // Member debug text, as stored: "(0 1) h(0) cx(0, 1) (1 0)".
  std::string debug_string() const;
};

// Two permutations beside one list pointer: kept small, as there is one per
// filed circuit.
static_assert(sizeof(CircTriple) == 16);
// One node per filed circuit: its hold count sits in what would be padding.
static_assert(sizeof(AliasCons<Instr32>) == 16);

}  // namespace morvane

/*
 * Builds and renders the raw classes by walking their members in filing order, turning each into a
 * stored circuit for the surface-gate sets, a canonical form for the simplified class, or text.
 * Simplifying sorts the canonical forms, then renumbers every member through one permutation taken
 * from the representative's qubits.
 */
#include "search/circuit_ecc.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "search/surface_gates.h"
#include "utils/fmt_join.h"

namespace morvane {

CircuitECC CircuitECC::root(std::size_t n) {
  CircuitECC c;
  const Permut32 id = Permut32::identity(n);
  c.circuits.push_back(CircTriple{id, id, AliasList<Instr32>()});
  return c;
}

std::size_t CircuitECC::size() const {
  if (circuits.empty()) return 0;
  const AliasList<Instr32>& circ = circuits[0].circ;
  // Every member extends a shared tail, but the count comes from the opener alone, walking its
  // list node by node.
  return static_cast<std::size_t>(std::distance(circ.begin(), circ.end()));
}

CircuitECC::GateSets CircuitECC::surface_gates() const {
  GateSets sets;
  for (const CircTriple& t : circuits) {
    const std::vector<Instr32> circuit = t.stored_circuit();
    const auto [front, back] = filed_surface_gates(circuit, t.front_perm, t.back_perm);
    insert_new_gates(sets.front, front);
    insert_new_gates(sets.back, back);
  }
  return sets;
}

ECC CircuitECC::simplify() const {
  std::vector<ECCMember> members;
  members.reserve(circuits.size());
  for (const CircTriple& t : circuits) members.push_back(t.simplify());
  // A stable sort keeps members that compare equal in filing order, so the representative chosen
  // below is always the same one.
  std::stable_sort(members.begin(), members.end(), member_less);

  // The first member after sorting is the representative; the class keeps at least one member, so
  // front() exists.
  const auto& [rep, rep_perm] = members.front();
  // Qubit arguments are 8-bit, so 256 flags cover every qubit number, and scanning them upward
  // lists the used qubits in increasing order.
  std::array<bool, 256> used{};
  for (const Instr32& instr : rep) {
    for (std::uint8_t q : instr.qargs) used[q] = true;
  }
  std::vector<std::uint8_t> qubits;
  for (std::size_t q = 0; q < used.size(); ++q) {
    if (used[q]) qubits.push_back(static_cast<std::uint8_t>(q));
  }
  // If the representative touches only qubits 2 and 5, qubits is [2, 5], and inverting gives
  // uniform, which sends 2 to 0 and 5 to 1.
  const Permut32 uniform_inv = Permut32::from_iter_with_ext(rep_perm.len(), qubits);
  const Permut32 uniform = uniform_inv.inv();
  for (auto& [instrs, perm] : members) {
    for (Instr32& instr : instrs) instr = instr.apply_permutation(uniform);
    // Conjugating by the renumbering keeps each permutation in step with its relabelled
    // instructions on both the input and the output side.
    perm = uniform * perm * uniform_inv;
  }
  return ECC(std::move(members));
}

std::string CircuitECC::to_string() const {
  std::vector<std::string> texts;
  for (const CircTriple& t : circuits) texts.push_back(t.to_string());
  return fmt::format("CircuitECC {{{}}}", fjoin(texts, ", "));
}

std::string CircuitECC::debug_string(bool filed) const {
  std::vector<std::string> texts;
  for (const CircTriple& t : circuits) texts.push_back(t.debug_string());
  // Surface gates are recomputed from the members only for a filed class; otherwise both sets
  // print empty.
  const GateSets sets = filed ? surface_gates() : GateSets{};
  return fmt::format("CircuitECC {{ size: {}, front_gates: {{{}}}, back_gates: {{{}}}, circuits: [{}] }}",
                     size(), fjoin(sets.front, ", "), fjoin(sets.back, ", "), fjoin(texts, ", "));
}

}  // namespace morvane

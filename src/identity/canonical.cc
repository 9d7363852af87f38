// Canonical forms of circuits: the smallest circuit over every relabelling
// of the qubits (and every rotation of an identity that starts at a gate on
// qubit 0).
#include <optional>

#include "identity/circuit.h"
#include "identity/idcircuit.h"
#include "utils/panic.h"

namespace morvane {

namespace {

// Folds swaps away after dropping idle trailing qubits: what every form
// minimises over.
Circ prepare(Circ c) { return std::move(c).compact_qubits().remove_swaps(); }

Circ candidate(const Circ& c, Permut32 p) { return c.permut(p).reorder_instrs().compact_qubits(); }

}  // namespace

Circ Circ::representative() && { return std::move(*this).representative_with_perm().first; }

std::pair<Circ, Permut32> Circ::representative_with_perm() && {
  Circ c = prepare(std::move(*this));
  if (c.is_empty()) return {std::move(c), Permut32::identity(0)};
  std::optional<std::pair<Circ, Permut32>> best;
  for (Permut32 p : Permut32::all(c.perm.len())) {
    Circ cand = candidate(c, p);
    if (!best || cand < best->first || (cand == best->first && p < best->second)) best.emplace(std::move(cand), p);
  }
  return std::move(*best);
}

IdentityCirc Circ::rotate_representative() && {
  Circ c = prepare(std::move(*this));
  if (c.is_empty()) return IdentityCirc::unchecked(std::move(c));
  std::optional<Circ> best;
  for (Permut32 p : Permut32::all(c.perm.len())) {
    const Circ pc = c.permut(p);
    for (std::size_t i = 0; i < pc.len(); ++i) {
      if (!pc.instrs[i].qargs.contains(0)) continue;
      Circ cand = pc.rotate(static_cast<std::ptrdiff_t>(i)).reorder_instrs().compact_qubits();
      if (!best || cand < *best) best = std::move(cand);
    }
  }
  // Only gates without qubits: no rotation qualifies.
  if (!best) panic("rotate_representative: no gate of the circuit acts on a qubit");
  return IdentityCirc::unchecked(std::move(*best));
}

}  // namespace morvane

/*
 * Keys circuits with the same key and pairs the evaluator gives, using prepared gates when it can.
 * for_maps gathers one sample instruction for each gate handle that heads any member of the given
 * maps. key runs the circuit forward from the evaluator's initial state into this thread's scratch
 * state. It then hands the evaluator a callback that applies the adjoints in reverse order.
 */
#include "search/prepared_keying.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "search/keying_scratch.h"
#include "search/raw_eccs.h"

namespace morvane {

PreparedKeying PreparedKeying::for_maps(const Evaluator& evaluator, std::initializer_list<const RawECCs*> maps) {
  std::vector<bool> seen;
  std::vector<Instr32> samples;
  for (auto it = maps.begin(); it != maps.end(); ++it) {
    const RawECCs* map = *it;
    // A map given twice (a check of a map against itself) is read once.
    if (std::find(maps.begin(), it, map) != it) continue;
    for (const auto& [key, c] : map->classes()) {
      for (const CircTriple& t : c.circuits) {
        // An empty member has no head gate to sample.
        if (t.circ.is_nil()) continue;
        const Instr32 i = *t.circ.begin();
        if (i.gate.id >= seen.size()) seen.resize(std::size_t{i.gate.id} + 1);
        if (seen[i.gate.id]) continue;
        seen[i.gate.id] = true;
        samples.push_back(i);
      }
    }
  }
  return PreparedKeying(evaluator, samples);
}

Keyed PreparedKeying::key(std::span<const Instr32> circuit) const {
  // A single gate that was not prepared sends the whole circuit to the evaluator, which gives the
  // same key and pairs.
  if (!std::ranges::all_of(circuit, [&](const Instr32& i) { return gates_.has(i.gate); })) {
    Evaluation e = evaluator_.evaluate_multiple(circuit);
    return Keyed{e.true_back_state.hash_value(), std::move(e.perms)};
  }
  // The scratch states belong to this thread, so calls running at once on other workers never
  // touch them.
  KeyingScratch& s = KeyingScratch::local(evaluator_.nqubits());
  copy_amplitudes(evaluator_.initial_state(), s.forward);
  for (const Instr32& i : circuit) gates_.apply(s.forward, i);
  s.forward.normalize_arg();
  Keyed out;
  evaluator_.key_from_forward(
      s.forward,
      [&](StateVec& state) {
        for (auto it = circuit.rbegin(); it != circuit.rend(); ++it) gates_.apply_adjoint(state, *it);
      },
      s.back, s.best, out.perms);
  out.key = s.best.hash_value();
  return out;
}

}  // namespace morvane

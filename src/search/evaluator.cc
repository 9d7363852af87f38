/*
 * Draws the evaluator's two states and runs the forward half of an evaluation: the circuit acts on
 * a clone of the symmetric state, and `key_from_forward` does the backward half with a closure
 * that applies the reversed adjoints. `evaluate` and `initial_key` cut that full result down to
 * its first pair or its key.
 */
#include "search/evaluator.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "utils/panic.h"

namespace morvane {

Evaluator Evaluator::from_random(std::size_t n, ChaCha12Rng& rng) {
  // The state vectors' own limit comes first, with their own message.
  check(n < 32, "Number of qubits too large, resulting in overflow for state vector size.");
  if (n > kMaxQubits) {
    panic(fmt::format("At most {} qubits can be evaluated, not {}", kMaxQubits, n));
  }
  const auto nq = static_cast<std::uint32_t>(n);
  StateVec initial = StateVec::from_random_symmetric(rng, nq);
  StateVec back = StateVec::from_random(rng, nq);
  // The backtrack state is put in its own canonical phase and qubit order, so its permutation
  // reads as the identity afterwards.
  back.normalize_arg();
  back.apply_permutation(back.get_permutation().inv());
  return Evaluator(std::move(initial), std::move(back));
}

Evaluator Evaluator::random_py(std::size_t n) {
  ChaCha12Rng rng = ChaCha12Rng::from_os_entropy();
  return from_random(n, rng);
}

Evaluation Evaluator::evaluate_multiple(std::span<const Instr32> circuit) const {
  StateVec state = initial_state_.clone();
  for (const Instr32& instr : circuit) state.apply(instr);
  state.normalize_arg();
  // The adjoints in the order in which the backward run meets them, which
  // is also the order in which any met for the first time are registered.
  std::vector<Instr32> adjoints;
  adjoints.reserve(circuit.size());
  // The adjoints are built once, before the candidate loop, so each backward run reuses the list
  // instead of asking for adjoints per candidate.
  for (auto it = circuit.rbegin(); it != circuit.rend(); ++it) adjoints.push_back(it->adjoint());
  const auto n = static_cast<std::uint32_t>(nqubits());
  // These buffers are sized once, and `key_from_forward` only swaps and overwrites them.
  StateVec back = StateVec::zeros(n);
  StateVec best = StateVec::zeros(n);
  PermPairs perms;
  key_from_forward(
      state,
      [&](StateVec& s) {
        for (const Instr32& a : adjoints) s.apply(a);
      },
      back, best, perms);
  return Evaluation{std::move(best), std::move(perms), std::move(state)};
}

FirstEvaluation Evaluator::evaluate(std::span<const Instr32> circuit) const {
  Evaluation e = evaluate_multiple(circuit);
  // Relies on `perms` holding at least one pair.
  const PermPair first = e.perms.front();
  return FirstEvaluation{std::move(e.true_back_state), first.front, first.back, std::move(e.state)};
}

// The empty circuit leaves the symmetric state unchanged, so this hashes the key state of the
// identity-only forward run.
std::uint64_t Evaluator::initial_key() const { return evaluate({}).true_back_state.hash_value(); }

bool operator==(const Evaluator& a, const Evaluator& b) {
  return a.initial_state_ == b.initial_state_ && a.backtrack_state_ == b.backtrack_state_;
}

}  // namespace morvane

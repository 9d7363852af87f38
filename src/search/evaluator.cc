#include "search/evaluator.h"

#include <optional>
#include <utility>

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
  const OrderInfo oi = state.get_orderinfo();

  std::optional<StateVec> true_back_state;
  PermPairs perms;
  for (const Permut32 back_perm_inv : oi.as_perms()) {
    const Permut32 back_perm = back_perm_inv.inv();
    StateVec backstate = backtrack_state_.clone();
    backstate.apply_permutation(back_perm_inv);
    for (auto it = circuit.rbegin(); it != circuit.rend(); ++it) backstate.apply(it->adjoint());
    backstate.normalize_arg();
    const auto [front_perm, front_perm_eq] = backstate.get_orderinfo().as_bits();
    check(front_perm_eq == 0, "Non-deterministic front permutation detected during evaluation");
    backstate.apply_permutation(front_perm.inv());
    if (!true_back_state) {
      true_back_state = std::move(backstate);
      perms.push_back({front_perm, back_perm});
      continue;
    }
    const auto order = backstate <=> *true_back_state;
    if (order < 0) {
      true_back_state = std::move(backstate);
      perms.clear();
      perms.push_back({front_perm, back_perm});
    } else if (order == 0) {
      perms.push_back({front_perm, back_perm});
    }
  }
  return Evaluation{std::move(*true_back_state), std::move(perms), std::move(state)};
}

FirstEvaluation Evaluator::evaluate(std::span<const Instr32> circuit) const {
  Evaluation e = evaluate_multiple(circuit);
  const PermPair first = e.perms.front();
  return FirstEvaluation{std::move(e.true_back_state), first.front, first.back, std::move(e.state)};
}

std::uint64_t Evaluator::initial_key() const { return evaluate({}).true_back_state.hash_value(); }

bool operator==(const Evaluator& a, const Evaluator& b) {
  return a.initial_state_ == b.initial_state_ && a.backtrack_state_ == b.backtrack_state_;
}

}  // namespace morvane

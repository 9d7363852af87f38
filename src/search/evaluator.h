#pragma once
// The evaluator: keys a circuit so that circuits equal up to global phase
// and up to a relabelling of their qubits at the input and at the output get
// one 64-bit key, and reports the relabellings that put the circuit into the
// key's canonical frame.
//
// It holds two random states drawn once. The circuit runs forward on a
// permutation-symmetric state, whose outcome fixes the circuit's output
// qubits up to the ties that the outcome cannot resolve; for every candidate
// order of those outputs the circuit's adjoint runs backward from a second,
// asymmetric state, whose outcome fixes the input qubits. The smallest
// backward outcome (in the state order) is the key state; every candidate
// that reaches it contributes its (front, back) pair.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "circ/instr.h"
#include "groups/permutation.h"
#include "state/state_vec.h"
#include "utils/rng.h"
#include "utils/small_vec.h"

namespace morvane {

// The input-side (front) and output-side (back) relabellings of one tied
// candidate: R(back) * U * R(front) is the circuit in its canonical frame.
struct PermPair {
  Permut32 front;
  Permut32 back;
  friend bool operator==(PermPair, PermPair) = default;
};

// Almost every evaluation has exactly one pair, held without allocation.
using PermPairs = SmallVec<PermPair, 1>;

// What `Evaluator::evaluate_multiple` finds for a circuit.
struct Evaluation {
  // The key state: its state key is the circuit key.
  StateVec true_back_state;
  // Every tied (front, back) pair, in candidate order; never empty.
  PermPairs perms;
  // The circuit applied to the symmetric state, phase canonicalised.
  StateVec state;
};

// The same with the first pair only.
struct FirstEvaluation {
  StateVec true_back_state;
  Permut32 front;
  Permut32 back;
  StateVec state;
};

class Evaluator {
 public:
  // The tie table that orders a state's qubits covers five positions, so a
  // larger evaluator could not key even the empty circuit.
  static constexpr std::size_t kMaxQubits = 5;

  // Draws the symmetric state, then the backtrack state, from `rng`. More
  // than kMaxQubits qubits is fatal (32 or more with the state-size
  // message of the state vectors, checked first).
  static Evaluator from_random(std::size_t n, ChaCha12Rng& rng);
  // The same from a fresh generator seeded by the operating system.
  static Evaluator random_py(std::size_t n);

  // An evaluator is used in place and never copied; moving hands its states
  // over.
  Evaluator(Evaluator&&) noexcept = default;
  Evaluator& operator=(Evaluator&&) noexcept = default;

  std::size_t nqubits() const { return initial_state_.nqubits(); }
  const StateVec& initial_state() const { return initial_state_; }
  const StateVec& backtrack_state() const { return backtrack_state_; }

  // Keys `circuit` (program order): the key state, every tied pair and the
  // forward state. Asking for the adjoint of a gate may register it in the
  // gate table. Fatal "Non-deterministic front permutation detected during
  // evaluation" when a backward outcome cannot order its qubits.
  Evaluation evaluate_multiple(std::span<const Instr32> circuit) const;
  FirstEvaluation evaluate(std::span<const Instr32> circuit) const;
  // The circuit key of the empty circuit.
  std::uint64_t initial_key() const;

  // Both states equal on the grid.
  friend bool operator==(const Evaluator& a, const Evaluator& b);

  // The backward half of an evaluation, for callers that run the forward
  // half themselves: `forward` is the circuit applied to `initial_state()`,
  // phase canonicalised, and `run_back(state)` applies the adjoints of the
  // circuit's instructions from the last to the first. Leaves the key state
  // in `best` and the tied pairs in `perms`; `back` is scratch. Both states
  // must have nqubits() qubits; nothing is allocated beyond the relabelling
  // scratch of the calling thread.
  template <class RunBack>
  void key_from_forward(const StateVec& forward, RunBack&& run_back, StateVec& back, StateVec& best,
                        PermPairs& perms) const;

 private:
  Evaluator(StateVec initial_state, StateVec backtrack_state)
      : initial_state_(std::move(initial_state)), backtrack_state_(std::move(backtrack_state)) {}

  StateVec initial_state_;
  StateVec backtrack_state_;
};

// Copies the amplitudes of `from` into `to`, of the same length, in place.
inline void copy_amplitudes(const StateVec& from, StateVec& to) {
  std::copy(from.re().begin(), from.re().end(), to.re().begin());
  std::copy(from.im().begin(), from.im().end(), to.im().begin());
}

template <class RunBack>
void Evaluator::key_from_forward(const StateVec& forward, RunBack&& run_back, StateVec& back, StateVec& best,
                                 PermPairs& perms) const {
  perms.clear();
  bool first = true;
  // One candidate per order of the output qubits that the forward state
  // allows: its canonical order with tied qubits permuted in every way.
  for (const Permut32 back_perm_inv : forward.get_orderinfo().as_perms()) {
    copy_amplitudes(backtrack_state_, back);
    // Relabelling by the identity moves nothing; skipping it changes no bit.
    if (!back_perm_inv.is_identity()) back.apply_permutation(back_perm_inv);
    run_back(back);
    back.normalize_arg();
    const auto [front_perm, front_perm_eq] = back.get_orderinfo().as_bits();
    check(front_perm_eq == 0, "Non-deterministic front permutation detected during evaluation");
    if (!front_perm.is_identity()) back.apply_permutation(front_perm.inv());
    const PermPair pair{front_perm, back_perm_inv.inv()};
    // The minimum is kept by exchanging arrays, never by copying.
    if (first) {
      std::swap(back, best);
      perms.push_back(pair);
      first = false;
      continue;
    }
    const auto order = back <=> best;
    if (order < 0) {
      std::swap(back, best);
      perms.clear();
      perms.push_back(pair);
    } else if (order == 0) {
      perms.push_back(pair);
    }
  }
}

}  // namespace morvane

#include "search/evaluator.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "circ/gates.h"
#include "state/order_info.h"
#include "utils/testing.h"
#include "circ/testing.h"
#include "search/testing.h"

namespace morvane {
namespace {

using namespace testing;

std::uint64_t key(const Evaluator& e, const std::vector<Instr32>& circuit) {
  return e.evaluate(circuit).true_back_state.hash_value();
}

TEST(Evaluator, ConstructionDrawsTwoStatesOfTheGivenSize) {
  for (std::size_t n = 0; n <= Evaluator::kMaxQubits; ++n) {
    const Evaluator e = seeded_evaluator(n, 1);
    EXPECT_EQ(e.nqubits(), n);
    EXPECT_EQ(e.initial_state().nqubits(), n);
    EXPECT_EQ(e.backtrack_state().nqubits(), n);
    // The backtrack state is in its own canonical order and phase.
    EXPECT_TRUE(e.backtrack_state().get_permutation().is_identity());
    StateVec b = e.backtrack_state().clone();
    b.normalize_arg();
    EXPECT_EQ(b, e.backtrack_state());
  }
  // The same generator gives the same evaluator; another one a different one.
  EXPECT_TRUE(seeded_evaluator(3, 7) == seeded_evaluator(3, 7));
  EXPECT_FALSE(seeded_evaluator(3, 7) == seeded_evaluator(3, 8));
  const Evaluator e = Evaluator::random_py(3);
  EXPECT_TRUE(e == e);
  EXPECT_FALSE(e == Evaluator::random_py(3));
}

TEST(Evaluator, RefusesMoreQubitsThanItCanOrder) {
  expect_panic([] { seeded_evaluator(6, 1); }, "At most 5 qubits can be evaluated, not 6");
  expect_panic([] { seeded_evaluator(8, 1); }, "At most 5 qubits can be evaluated, not 8");
  // The state vectors' own limit keeps its message, also beyond 32 bits.
  const std::string too_large = "Number of qubits too large, resulting in overflow for state vector size.";
  expect_panic([] { seeded_evaluator(32, 1); }, too_large);
  expect_panic([] { seeded_evaluator(std::size_t{1} << 40, 1); }, too_large);
}

TEST(Evaluator, EmptyCircuitTiesEveryQubit) {
  for (std::size_t n = 1; n <= Evaluator::kMaxQubits; ++n) {
    SCOPED_TRACE(n);
    const Evaluator e = seeded_evaluator(n, 1);
    const Evaluation ev = e.evaluate_multiple({});
    // n! candidates in the row order of the tie table; each candidate t gives
    // the backtrack state back, reported as (t, t^-1).
    std::vector<PermPair> expected;
    for (const Permut32 t : OrderInfo(n).as_perms()) expected.push_back({t, t.inv()});
    ASSERT_EQ(ev.perms.size(), static_cast<std::size_t>(std::tgamma(n + 1) + 0.5));
    EXPECT_EQ(std::vector<PermPair>(ev.perms.begin(), ev.perms.end()), expected);
    EXPECT_EQ(ev.perms.front(), (PermPair{Permut32::identity(n), Permut32::identity(n)}));
    EXPECT_EQ(ev.true_back_state, e.backtrack_state());
    StateVec initial = e.initial_state().clone();
    initial.normalize_arg();
    EXPECT_EQ(ev.state, initial);

    const FirstEvaluation first = e.evaluate({});
    EXPECT_EQ(first.front, Permut32::identity(n));
    EXPECT_EQ(first.back, Permut32::identity(n));
    EXPECT_EQ(first.true_back_state, e.backtrack_state());
    EXPECT_EQ(e.initial_key(), e.backtrack_state().hash_value());
  }
}

TEST(Evaluator, ZeroQubitsHaveOneEmptyPair) {
  const Evaluator e = seeded_evaluator(0, 1);
  const Evaluation ev = e.evaluate_multiple({});
  ASSERT_EQ(ev.perms.size(), 1u);
  EXPECT_EQ(ev.perms.front(), (PermPair{Permut32::identity(0), Permut32::identity(0)}));
  EXPECT_EQ(ev.true_back_state.len(), 1u);
  EXPECT_EQ(e.initial_key(), e.backtrack_state().hash_value());
}

TEST(Evaluator, KeyIgnoresQubitLabelsAndTrailingSwaps) {
  const Evaluator e = seeded_evaluator(3, 1);
  const std::vector<Instr32> c = {h(0), cx(0, 1), t(1), cx(1, 2), h(2), t(0)};
  const std::uint64_t k = key(e, c);
  for (const Permut32 sigma : Permut32::all(3)) {
    std::vector<Instr32> relabelled;
    for (Instr32 i : c) relabelled.push_back(i.apply_permutation(sigma));
    EXPECT_EQ(key(e, relabelled), k) << sigma;
    relabelled.push_back(swap(0, 2));
    EXPECT_EQ(key(e, relabelled), k) << sigma;
  }
  std::vector<Instr32> swapped = c;
  swapped.insert(swapped.begin(), swap(1, 2));
  EXPECT_EQ(key(e, swapped), k);
  // A different unitary gets a different key.
  EXPECT_NE(key(e, {h(0), cx(0, 1), t(1)}), k);
}

TEST(Evaluator, RelabelledGateMovesTheFrontPermutation) {
  const Evaluator e = seeded_evaluator(2, 1);
  const FirstEvaluation a = e.evaluate(std::vector<Instr32>{h(0)});
  const FirstEvaluation b = e.evaluate(std::vector<Instr32>{h(1)});
  EXPECT_EQ(a.true_back_state.hash_value(), b.true_back_state.hash_value());
  EXPECT_NE(a.front, b.front);
  // Both read h on the same canonical input position.
  EXPECT_EQ(h(0).apply_permutation(a.front.inv()), h(1).apply_permutation(b.front.inv()));
}

TEST(Evaluator, TiedOutputQubitsGiveSeveralPairs) {
  const Evaluator e = seeded_evaluator(3, 1);
  // Qubits 1 and 2 are untouched: the forward state cannot tell them apart,
  // and both orders give the same canonical state.
  const Evaluation ev = e.evaluate_multiple(std::vector<Instr32>{h(0)});
  ASSERT_EQ(ev.perms.size(), 2u);
  EXPECT_NE(ev.perms[0], ev.perms[1]);
  for (const PermPair& p : ev.perms) {
    EXPECT_EQ(p.front.len(), 3u);
    EXPECT_EQ(p.back.len(), 3u);
  }
  // A circuit that orders every qubit has a single pair.
  EXPECT_EQ(e.evaluate_multiple(std::vector<Instr32>{h(0), t(1), cx(1, 2), t(2)}).perms.size(), 1u);
}

TEST(Evaluator, EvaluationIsDeterministic) {
  const Evaluator e = seeded_evaluator(4, 1);
  const std::vector<Instr32> c = {h(3), cx(3, 1), t(1), h(0), cx(0, 2)};
  const Evaluation a = e.evaluate_multiple(c);
  const Evaluation b = e.evaluate_multiple(c);
  EXPECT_EQ(a.true_back_state, b.true_back_state);
  EXPECT_EQ(a.true_back_state.hash_value(), b.true_back_state.hash_value());
  EXPECT_EQ(a.perms, b.perms);
  EXPECT_EQ(a.state, b.state);
  EXPECT_NE(a.true_back_state.hash_value(), seeded_evaluator(4, 2).evaluate(c).true_back_state.hash_value());
}

TEST(Evaluator, EvaluatingRegistersAdjointsOnFirstUse) {
  const Evaluator e = seeded_evaluator(1, 1);
  // A rotation that no earlier run has registered, also when tests repeat.
  static int runs = 0;
  const double theta = 0.1 + 0.001 * ++runs;
  GateMatrix m(2, 2);
  m(0, 0) = Complex{std::cos(theta), 0.0};
  m(0, 1) = Complex{0.0, std::sin(theta)};
  m(1, 0) = Complex{0.0, std::sin(theta)};
  m(1, 1) = Complex{std::cos(theta), 0.0};
  const Gate16 g = Gate16::new_gate(fmt::format("evaluator_test_rx{}", runs), {}, m);
  const std::size_t before = INSTRUCTION_SET().size();
  (void)e.evaluate(std::vector<Instr32>{one(g, 0)});
  EXPECT_EQ(INSTRUCTION_SET().size(), before + 1);
  EXPECT_EQ(g.adjoint().display(), fmt::format("evaluator_test_rx{}\xE2\x80\xA0", runs));
}

// A two-qubit gate that turns the backward state into one whose two qubits
// cannot be told apart: the evaluator cannot fix the input order.
TEST(Evaluator, UnorderableBackwardStateIsFatal) {
  // The forward run decides which relabelling of the backtrack state the
  // backward run starts from, and the gate changes the forward run: try
  // both starts on evaluators until one meets.
  bool refused = false;
  for (std::uint8_t seed = 9; seed < 40 && !refused; ++seed) {
    const Evaluator e = seeded_evaluator(2, seed);
    for (const Permut32 start : Permut32::all(2)) {
      StateVec phi = e.backtrack_state().clone();
      phi.apply_permutation(start);
      // Target: equal amplitudes on every basis state, so that the two
      // qubits cannot be told apart.
      const StateVec target = StateVec::new_state(std::vector<double>(4, 0.5), std::vector<double>(4, 0.0));
      const Gate16 g = reflection_gate(fmt::format("evaluator_test_reflect{}_{}", seed, start.raw), phi, target);
      // On qubits (1, 0) the matrix index is the amplitude index.
      try {
        (void)e.evaluate(std::vector<Instr32>{two(g, 1, 0)});
      } catch (const Panic& p) {
        EXPECT_EQ(std::string(p.what()), "Non-deterministic front permutation detected during evaluation");
        refused = true;
      }
    }
  }
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace morvane

#pragma once
// Search helpers shared by the C++ tests; included by *.test.cc files only.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "circ/gate.h"
#include "search/evaluator.h"
#include "search/raw_eccs.h"
#include "state/state_vec.h"
#include "utils/testing.h"

namespace morvane::testing {

// An evaluator of n qubits drawn from a fixed seed.
inline Evaluator seeded_evaluator(std::size_t n, std::uint8_t first) {
  ChaCha12Rng rng = seeded(first);
  return Evaluator::from_random(n, rng);
}

// The classes of `gates` on n qubits up to `size` gates, found with a fixed
// evaluator and without progress lines.
inline ECCs quiet_classes(std::size_t n, std::vector<Gate16> gates, std::size_t size) {
  const Evaluator e = seeded_evaluator(n, 40);
  const int null = ::open("/dev/null", O_WRONLY);
  SearchResult r = RawECCs::generate(e, std::move(gates), size, SearchOptions{null, 0});
  ::close(null);
  return r.map.simplify();
}

// Lists of instructions whose nodes it owns and frees: members of class
// maps that do not hold their nodes themselves.
struct Lists {
  Lists() = default;
  Lists(const Lists&) = delete;
  Lists& operator=(const Lists&) = delete;
  ~Lists() {
    for (AliasList<Instr32>& l : nodes) l.free_head();
  }
  // A list holding `program`, oldest first, newest at the head.
  AliasList<Instr32> make(const std::vector<Instr32>& program) {
    AliasList<Instr32> l;
    for (Instr32 i : program) {
      l = AliasList<Instr32>::cons(i, l);
      nodes.push_back(l);
    }
    return l;
  }
  std::vector<AliasList<Instr32>> nodes;
};

// The classes of `map` as the plain reference computes them: each class
// simplified on its own (`CircuitECC::simplify`), in the order of
// `classes()`, then sorted stably.
inline ECCs simplify_sequentially(const RawECCs& map) {
  std::vector<ECC> eccs;
  for (const auto& [key, c] : map.classes()) eccs.push_back(c.simplify());
  std::ranges::stable_sort(eccs);
  return ECCs(eccs, map.nqubits());
}

// The three arrays of two stores, compared exactly: equal classes could be
// laid out differently.
inline void expect_same_layout(const ECCs& a, const ECCs& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const ClassSlot& x = a.class_slots()[i];
    const ClassSlot& y = b.class_slots()[i];
    ASSERT_EQ(std::tie(x.instr_start, x.member_start, x.member_count),
              std::tie(y.instr_start, y.member_start, y.member_count))
        << "class " << i;
  }
  ASSERT_EQ(a.member_slots().size(), b.member_slots().size());
  for (std::size_t i = 0; i < a.member_slots().size(); ++i) {
    ASSERT_EQ(a.member_slots()[i].perm, b.member_slots()[i].perm) << "member " << i;
    ASSERT_EQ(a.member_slots()[i].len, b.member_slots()[i].len) << "member " << i;
  }
  EXPECT_TRUE(std::ranges::equal(a.instrs(), b.instrs()));
}

// The circuit key of a circuit under an evaluator.
inline std::uint64_t key_of(const Evaluator& e, const std::vector<Instr32>& c) {
  return e.evaluate(c).true_back_state.hash_value();
}

// A two-qubit gate, registered under `name`, that maps the state `from` to
// the state `to` up to a global phase: the Householder reflection through
// their difference, which is its own adjoint. Applied on qubits (1, 0) its
// matrix index is the amplitude index.
inline Gate16 reflection_gate(const std::string& name, const StateVec& from, const StateVec& to) {
  std::vector<std::complex<double>> x(4), y(4);
  std::complex<double> overlap = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    x[i] = {from.at(i).re.v, from.at(i).im.v};
    y[i] = {to.at(i).re.v, to.at(i).im.v};
    overlap += std::conj(x[i]) * y[i];
  }
  // Turn y so that x^dagger y is real: then the reflection maps x onto it.
  for (auto& v : y) v *= std::conj(overlap) / std::abs(overlap);
  std::vector<std::complex<double>> w(4);
  double ww = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    w[i] = x[i] - y[i];
    ww += std::norm(w[i]);
  }
  GateMatrix m(4, 4);
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t col = 0; col < 4; ++col) {
      const std::complex<double> v = (row == col ? 1.0 : 0.0) - 2.0 * w[row] * std::conj(w[col]) / ww;
      m(row, col) = Complex{v.real(), v.imag()};
    }
  }
  return Gate16::new_gate(name, {}, m);
}

}  // namespace morvane::testing

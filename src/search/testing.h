#pragma once
// Evaluator helpers shared by the C++ tests; included by *.test.cc files only.
#include <fcntl.h>
#include <unistd.h>

#include <complex>
#include <cstdint>
#include <string>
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

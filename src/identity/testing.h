#pragma once
// Circuit builders shared by the C++ tests and benchmarks of the identity
// prover; included by *.test.cc and bench/*.bench.cc files only.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <numeric>
#include <utility>
#include <vector>

#include "circ/testing.h"
#include "identity/circuit.h"
#include "identity/idcircuit.h"
#include "utils/rng.h"

namespace morvane::testing {

inline InstrList instrs(std::initializer_list<Instr32> v) { return InstrList(v); }

// A circuit as given, without the construction check, so that tests can
// also build what `Circ::make` refuses.
inline Circ circ(std::initializer_list<Instr32> v, std::initializer_list<std::uint8_t> p) {
  return Circ{InstrList(v), Permut32::from_iter(p)};
}

inline Instr32 s(std::uint8_t q) { return one(gates::S(), q); }
inline Instr32 cz(std::uint8_t a, std::uint8_t b) { return two(*Gate16::from_name("cz"), a, b); }

// A random identity over `nqubits` qubits (2 to 8): a random circuit c of
// `half` gates from h, x, z, s, t, tdg, cx and cz, then `swaps` random swaps,
// each written as three cx gates and undone by the permutation, then the
// inverse of c; rotated by a random amount and relabelled by a random
// permutation. Without swaps the permutation is the identity; swaps that
// share a qubit leave longer cycles. 2 * half + 3 * swaps gates.
inline IdentityCirc random_identity(ChaCha12Rng& rng, std::size_t half, std::uint8_t nqubits, std::size_t swaps) {
  const auto below = [&rng](std::size_t n) { return static_cast<std::uint8_t>(rng.next_u32() % n); };
  const auto pair = [&] {
    const std::uint8_t a = below(nqubits);
    const std::uint8_t b = static_cast<std::uint8_t>((a + 1 + below(nqubits - 1u)) % nqubits);
    return std::pair{a, b};
  };
  InstrList gates;
  for (std::size_t i = 0; i < half; ++i) {
    const std::uint8_t q = below(nqubits);
    switch (below(9)) {
      case 0:
        gates.push_back(h(q));
        break;
      case 1:
        gates.push_back(x(q));
        break;
      case 2:
        gates.push_back(z(q));
        break;
      case 3:
        gates.push_back(s(q));
        break;
      case 4:
        gates.push_back(t(q));
        break;
      case 5:
        gates.push_back(tdg(q));
        break;
      default: {
        const auto [a, b] = pair();
        gates.push_back(below(2) == 0 ? cx(a, b) : cz(a, b));
      }
    }
  }
  const Circ c = Circ::make(std::move(gates), id(nqubits));
  Circ loop = c;
  for (std::size_t i = 0; i < swaps; ++i) {
    const auto [a, b] = pair();
    loop = loop + Circ::make(instrs({cx(a, b), cx(b, a), cx(a, b)}), id(nqubits).swap_inputs(a, b));
  }
  loop = loop + c.inverse();
  loop = loop.rotate(static_cast<std::ptrdiff_t>(below(loop.len() + 1)));
  std::vector<std::uint8_t> relabel(nqubits);
  std::iota(relabel.begin(), relabel.end(), std::uint8_t{0});
  for (std::size_t i = relabel.size(); i > 1; --i) std::swap(relabel[i - 1], relabel[below(i)]);
  return IdentityCirc::unchecked(loop.permut(Permut32::from_iter(relabel)));
}

}  // namespace morvane::testing

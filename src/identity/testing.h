#pragma once
// Circuit builders, random circuits and the plain canonical forms, shared by
// the C++ tests and benchmarks of the identity prover.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "circ/gates.h"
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

// The forms as defined: every relabelling (and rotation) tried, one after
// the other.
namespace oracle {

inline Circ prepare(Circ c) { return std::move(c).compact_qubits().remove_swaps(); }

inline std::pair<Circ, Permut32> representative_with_perm(Circ c) {
  c = prepare(std::move(c));
  if (c.is_empty()) return {std::move(c), Permut32::identity(0)};
  std::optional<std::pair<Circ, Permut32>> best;
  for (Permut32 p : Permut32::all(c.perm.len())) {
    Circ cand = c.permut(p).reorder_instrs().compact_qubits();
    if (!best || cand < best->first || (cand == best->first && p < best->second)) best.emplace(std::move(cand), p);
  }
  return std::move(*best);
}

// The smallest candidate, before the identity check.
inline Circ rotated(Circ c) {
  c = prepare(std::move(c));
  if (c.is_empty()) return c;
  std::optional<Circ> best;
  for (Permut32 p : Permut32::all(c.perm.len())) {
    const Circ pc = c.permut(p);
    for (std::size_t i = 0; i < pc.len(); ++i) {
      if (!pc.instrs[i].qargs.contains(0)) continue;
      Circ cand = pc.rotate(static_cast<std::ptrdiff_t>(i)).reorder_instrs().compact_qubits();
      if (!best || cand < *best) best = std::move(cand);
    }
  }
  return std::move(*best);
}

}  // namespace oracle

// Random circuits of every shape the forms must handle: repeated gates,
// swaps, idle and permuted qubits, and symmetric structure under which
// many relabellings tie.
class RandomCircuits {
 public:
  explicit RandomCircuits(std::uint8_t seed) : rng_(ChaCha12Rng::Seed{seed, 0xc1}) {}

  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_.next_u64() % n); }

  Permut32 random_perm(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = n; i > 1; --i) std::swap(v[i - 1], v[below(i)]);
    return Permut32::from_iter(v);
  }

  Instr32 random_instr(std::size_t n, std::size_t few_gates) {
    const Gate16 ones[] = {gates::H(), gates::T(), gates::X(), gates::TDG()};
    const Gate16 twos[] = {gates::CX(), gates::SWAP(), *Gate16::from_name("cz")};
    const auto a = static_cast<std::uint8_t>(below(n));
    if (n < 2 || below(3) == 0) return one(ones[below(few_gates)], a);
    auto b = static_cast<std::uint8_t>(below(n - 1));
    if (b >= a) ++b;
    return two(twos[below(few_gates < 3 ? few_gates : 3)], a, b);
  }

  Circ random_circ(std::size_t n, std::size_t len) {
    const std::size_t few = 1 + below(4);
    InstrList v;
    for (std::size_t i = 0; i < len; ++i) v.push_back(random_instr(n, few));
    return Circ::make(std::move(v), below(2) ? random_perm(n) : Permut32::identity(n));
  }

  // One block repeated on disjoint or shifted qubits: many ties.
  Circ symmetric_circ(std::size_t n, std::size_t len) {
    InstrList block;
    const std::size_t width = std::min<std::size_t>(2 + below(2), n);
    for (std::size_t i = 0; i < 1 + below(3); ++i) block.push_back(random_instr(width, 1));
    InstrList v;
    for (std::size_t shift = 0; v.size() < len; shift = (shift + 1) % n) {
      for (Instr32 i : block) {
        if (v.size() == len) break;
        for (std::size_t s = 0; s < i.qargs.len(); ++s) {
          i.qargs.slots[s] = static_cast<std::uint8_t>((i.qargs.slots[s] + shift) % n);
        }
        v.push_back(i);
      }
    }
    return Circ::make(std::move(v), Permut32::identity(n));
  }

  // An identity of `len` gates (for len above 1): a circuit followed by its
  // inverse, and for odd lengths s s z, rotated and relabelled.
  Circ random_identity(std::size_t n, std::size_t len, bool symmetric) {
    const bool odd = len % 2 == 1 && len >= 3;
    const std::size_t half = (odd ? len - 3 : len) / 2;
    const Circ part = symmetric ? symmetric_circ(n, half) : random_circ(n, half);
    Circ c = part + part.inverse();
    if (odd) {
      const auto q = static_cast<std::uint8_t>(below(n));
      c = c + Circ::make(InstrList{one(gates::S(), q), one(gates::S(), q), one(gates::Z(), q)}, Permut32::identity(n));
    }
    if (c.len() > 0) c = c.rotate(static_cast<std::ptrdiff_t>(below(c.len())));
    return c.permut(random_perm(n));
  }

 private:
  ChaCha12Rng rng_;
};

}  // namespace morvane::testing

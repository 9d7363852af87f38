#pragma once
// Subcircuit cuts: the pieces that the prover rewrites.
//
// A selection of gates of an identity that forms one piece along the qubit
// wires (connected) and that every qubit enters and leaves at most once
// (convex) is a candidate piece. When its gates can be gathered into a
// subcircuit by moving them past gates they commute with, the subcircuit
// followed by the remaining gates is again an identity read as a loop, and
// the prover may replace the subcircuit by an equivalent circuit.
//
// Every expansion of an identity in every prover search enumerates the
// selections of a fixed subset table for the identity's length, up to
// 354,522 of them for 19 gates, so the enumeration works on bit masks over
// wire navigation computed once per identity and allocates only for the
// pairs it produces.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <utility>
#include <vector>

#include "identity/circuit.h"
#include "identity/idcircuit.h"
#include "utils/pool.h"

namespace morvane {

// A selection of gate positions: bit i for position i.
using GateSet = std::uint32_t;

// The process-wide subset table. Row n (n = 0..19) holds selections of the
// positions 0..n-1: the empty one, then for k = 1, ..., floor(n/2) + 1 every
// k-element subset (none when k exceeds n), each size in lexicographic order
// of the ascending position lists: [0, 1], [0, 2], ..., [0, n-1], [1, 2], ...
class SubsetTable {
 public:
  static constexpr std::size_t kRows = 20;

  // Built by the first caller while concurrent first callers wait; never
  // changed afterwards. n at or past kRows is fatal.
  std::span<const GateSet> row(std::size_t n) const;
};

inline constexpr SubsetTable COMBINATIONS{};

// The largest identity whose cuts are enumerated: the last row of the table.
inline constexpr std::size_t kMaxCutGates = SubsetTable::kRows - 1;

// A wire crossing the boundary of a selection, at the selected gate.
struct Port {
  // The qubit index of the wire at that gate.
  std::uint8_t qubit;
  // The gate's position in the identity.
  std::size_t instr_id;
  // Which qubit argument of the gate (0 or 1).
  std::size_t qargs_idx;

  friend bool operator==(const Port&, const Port&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Port& p) {
    return os << "Port { qubit: " << int{p.qubit} << ", instr_id: " << p.instr_id << ", qargs_idx: " << p.qargs_idx
              << " }";
  }
};

// The wires of one identity, navigated once, for testing and cutting many
// selections of it. Refers to the identity, which must outlive it.
//
// Only identities of at most 32 gates (a selection is a 32-bit mask) whose
// gates act on qubits below the permutation's length, the permutation
// mapping those positions onto themselves, can be cut; anything else is
// fatal, and so are the navigation failures of `IdentityCirc`.
class IdentityCuts {
 public:
  static constexpr std::size_t kMaxGates = 32;

  explicit IdentityCuts(const IdentityCirc& identity);

  // Whether every selected gate can be reached from the first one through
  // selected gates along the wires, in either direction; an empty selection
  // is connected.
  bool is_connected(GateSet sel) const;
  // Whether no qubit enters the selection twice and none leaves it twice.
  bool is_convex(GateSet sel) const;
  // The wires entering (leaving) the selection: for each selected gate in
  // ascending order, each argument whose previous (next) gate is the gate
  // itself or not selected.
  std::vector<Port> inputs(GateSet sel) const;
  std::vector<Port> outputs(GateSet sel) const;
  // Gathers the selected gates into a subcircuit (identity permutation over
  // the identity's qubits) and the remainder (the identity's permutation):
  // first by taking gates from the front of the loop, moving selected gates
  // forward past disjoint neighbours and turning the loop past gates
  // disjoint from everything taken, then in the same way from the back.
  // Nothing when the selection is empty or cannot be gathered.
  std::optional<std::pair<Circ, Circ>> split(GateSet sel) const;

  // Moves `at` through `subsets` to the next selection that is connected,
  // convex and cut, and stores its pair in `out`; false when none is left.
  // Connectedness is tested first, convexity only for connected selections,
  // the cut only for convex ones.
  bool next_split(std::span<const GateSet> subsets, std::size_t& at, std::pair<Circ, Circ>& out) const;

  // Every connected selection of 1 to `largest` gates, each once, in the
  // order they are grown. Each is grown from its first gate along the
  // wires, so the cost follows the number of connected selections, not the
  // size of the table's row (a few thousand against 354,522 for 19 gates).
  std::vector<GateSet> grown_selections(std::size_t largest) const;
  // Orders selections as the table's rows do: smaller first, and of equal
  // size, the one holding the first position where they differ. (With
  // position 0 as the highest bit, the lower masks come first.)
  static std::uint64_t row_key(GateSet sel) {
    return std::uint64_t(std::popcount(sel)) << 32 | static_cast<std::uint32_t>(~reverse_bits(sel));
  }

 private:
  // Emits `set` and every connected selection of at most `largest` gates
  // that grows from it through gates outside `excluded`, each once.
  void grow(GateSet set, GateSet excluded, std::size_t size, std::size_t largest, std::vector<GateSet>& out) const;

  // Per gate argument: the neighbours along its wire, each as its bit, or 0
  // when the gate is its own neighbour (alone on the wire), and the wire's
  // qubit as a bit. An argument is on the boundary of a selection exactly
  // when the selection misses the neighbour's bit. A gate's missing second
  // argument has all three zero.
  struct Arg {
    GateSet prev;
    GateSet next;
    std::uint8_t qubit_bit;
  };

  // Calls visit(position, argument) for the boundary arguments on side
  // `Side` of the selected gates, in ascending order.
  template <GateSet Arg::*Side, class Visit>
  void each_boundary(GateSet sel, const Visit& visit) const;
  template <GateSet Arg::*Side>
  std::vector<Port> ports(GateSet sel) const;
  // Whether those arguments are on distinct qubits.
  template <GateSet Arg::*Side>
  bool distinct_boundary(GateSet sel) const;

  static std::uint32_t reverse_bits(std::uint32_t x) {
    x = (x >> 1 & 0x55555555u) | (x & 0x55555555u) << 1;
    x = (x >> 2 & 0x33333333u) | (x & 0x33333333u) << 2;
    x = (x >> 4 & 0x0F0F0F0Fu) | (x & 0x0F0F0F0Fu) << 4;
    x = (x >> 8 & 0x00FF00FFu) | (x & 0x00FF00FFu) << 8;
    return x >> 16 | x << 16;
  }

  const IdentityCirc* identity_;
  std::size_t len_;
  Permut32 perm_;
  // Qubit q becomes through_perm_[q] (through_inv_[q]) when relabelled
  // through the permutation (its inverse).
  std::array<std::uint8_t, 8> through_perm_{};
  std::array<std::uint8_t, 8> through_inv_{};
  std::array<std::uint8_t, kMaxGates> nargs_{};
  std::array<std::array<Arg, 2>, kMaxGates> args_{};
  // Every position next to the gate along any of its wires.
  std::array<GateSet, kMaxGates> neighbours_{};
};

// A selection of gates of an identity, as the prover's rule application
// cuts it.
class IdentitySubcircuit {
 public:
  // One entry per gate of the identity (fatal otherwise); the identity must
  // outlive the value.
  IdentitySubcircuit(const IdentityCirc& circuit, std::vector<bool> gates);

  const IdentityCirc& circuit() const { return *circuit_; }
  const std::vector<bool>& gates() const { return gates_; }

  bool is_connected() const;
  bool is_convex() const;
  std::vector<Port> inputs() const;
  std::vector<Port> outputs() const;
  std::optional<std::pair<Circ, Circ>> split() const;

  // The (subcircuit, remainder) pair of every selection in the identity's
  // row of COMBINATIONS that is connected, convex and cut, in row order;
  // computed on the worker pool. Identities of more than kMaxCutGates gates
  // are fatal.
  static std::vector<std::pair<Circ, Circ>> par_subcircuit_splits(const IdentityCirc& identity);

  // The same enumeration with the consumer's work for each pair done inside
  // the parallel pass, so that the pairs need not all exist at once:
  // f(subcircuit, remainder, out) appends the results of one pair to `out`
  // (a std::vector<R>&), and the results of all pairs come back in row
  // order. An exception thrown by f is raised again on the calling thread.
  template <class R, class F>
  static std::vector<R> par_flat_map_splits(const IdentityCirc& identity, const F& f);

 private:
  GateSet selection() const;

  const IdentityCirc* circuit_;
  std::vector<bool> gates_;
};

namespace detail {

// The enumeration's row for an identity; more than kMaxCutGates gates is
// fatal.
std::span<const GateSet> cut_row(const IdentityCirc& identity);

// The largest selection that the identity's row holds; more than
// kMaxCutGates gates is fatal.
std::size_t largest_cut(const IdentityCirc& identity);

// So few selections are not worth waking the pool for.
inline constexpr std::size_t kInlineSelections = 8;

}  // namespace detail

// The selections are worked on in the order they are grown, on the pool, and
// the results are then put into row order: there are far fewer of them than
// selections. The results of one selection keep their own order.
template <class R, class F>
std::vector<R> IdentitySubcircuit::par_flat_map_splits(const IdentityCirc& identity, const F& f) {
  const std::size_t largest = detail::largest_cut(identity);
  const IdentityCuts cuts(identity);
  const std::vector<GateSet> selections = cuts.grown_selections(largest);
  using Keyed = std::pair<std::uint64_t, R>;
  const auto piece = [&](std::size_t begin, std::size_t end, std::vector<Keyed>& out) {
    std::vector<R> results;
    for (std::size_t i = begin; i < end; ++i) {
      const GateSet sel = selections[i];
      if (!cuts.is_convex(sel)) continue;
      auto pair = cuts.split(sel);
      if (!pair) continue;
      results.clear();
      f(std::move(pair->first), std::move(pair->second), results);
      for (R& r : results) out.emplace_back(IdentityCuts::row_key(sel), std::move(r));
    }
  };
  std::vector<Keyed> keyed;
  if (selections.size() <= detail::kInlineSelections) {
    piece(0, selections.size(), keyed);
  } else {
    keyed = par_flat_map_ranges<Keyed>(selections.size(), piece);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.first < b.first; });
  std::vector<R> out;
  out.reserve(keyed.size());
  for (Keyed& k : keyed) out.push_back(std::move(k.second));
  return out;
}

}  // namespace morvane

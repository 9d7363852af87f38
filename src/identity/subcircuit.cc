#include "identity/subcircuit.h"

#include <algorithm>
#include <array>
#include <bit>

#include <fmt/format.h>

#include "utils/escape_controls.h"
#include "utils/panic.h"

namespace morvane {

namespace {

using Relabelling = std::array<std::uint8_t, 8>;

GateSet bit(std::size_t pos) { return GateSet{1} << pos; }

// All rows in one array: row n is masks[offsets[n] .. offsets[n + 1]).
// 742,141 masks of 4 bytes: about 3 MB, 1.4 MB of it row 19.
struct Rows {
  std::vector<GateSet> masks;
  std::array<std::size_t, SubsetTable::kRows + 1> offsets{};
};

std::size_t binomial(std::size_t n, std::size_t k) {
  std::size_t r = 1;
  for (std::size_t i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

std::size_t largest_size(std::size_t n) { return std::min(n, n / 2 + 1); }

// Appends the k-subsets of 0..n-1 (k >= 1) in lexicographic order of their
// position lists. The successor of a subset advances its last position that
// can still move, and packs the positions after it right behind it: in the
// mask, the run of positions at the top is taken off, the highest remaining
// position moves up by one, and the run follows it.
void push_subsets(std::size_t n, std::size_t k, std::vector<GateSet>& out) {
  const auto ones = [](std::size_t count) { return static_cast<GateSet>((std::uint64_t{1} << count) - 1); };
  GateSet mask = ones(k);
  while (true) {
    out.push_back(mask);
    const auto top = static_cast<std::size_t>(std::countl_one(static_cast<GateSet>(mask << (32 - n))));
    if (top == k) return;
    const GateSet rest = mask & ~(ones(top) << (n - top));
    const auto moving = static_cast<std::size_t>(std::bit_width(rest) - 1);
    mask = (rest & ~bit(moving)) | (ones(top + 1) << (moving + 1));
  }
}

Rows build_rows() {
  Rows rows;
  std::size_t total = 0;
  for (std::size_t n = 0; n < SubsetTable::kRows; ++n) {
    for (std::size_t k = 0; k <= largest_size(n); ++k) total += binomial(n, k);
  }
  rows.masks.reserve(total);
  for (std::size_t n = 0; n < SubsetTable::kRows; ++n) {
    rows.offsets[n] = rows.masks.size();
    rows.masks.push_back(0);
    for (std::size_t k = 1; k <= largest_size(n); ++k) push_subsets(n, k, rows.masks);
  }
  rows.offsets[SubsetTable::kRows] = rows.masks.size();
  return rows;
}

// Whether the circuit's gates act on qubits below the permutation's length
// and the permutation maps those positions onto themselves: then relabelling
// through it, either way, keeps every qubit in range and every rotation is a
// valid circuit again.
bool cuttable(const Circ& c) {
  const std::size_t n = c.perm.len();
  if (n > 8) return false;
  unsigned seen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned v = c.perm.at(i);
    if (v >= n || (seen >> v & 1u)) return false;
    seen |= 1u << v;
  }
  for (const Instr32& g : c.instrs) {
    for (std::uint8_t q : g.qargs) {
      if (q >= n) return false;
    }
  }
  return true;
}

// Qubits are below 8 once an identity is accepted: a gate's qubits fit a
// byte, and relabelling is a lookup in a table of eight entries.
std::uint8_t qubits(Instr32 g) {
  const auto [a, b] = g.qargs.slots;
  if (a == QArgs16::kEmpty) return 0;
  const auto m = static_cast<std::uint8_t>(1u << a);
  return b == QArgs16::kEmpty ? m : static_cast<std::uint8_t>(m | 1u << b);
}

std::uint8_t qubits(const Instr32* gates, std::size_t begin, std::size_t end) {
  std::uint8_t mask = 0;
  for (std::size_t i = begin; i < end; ++i) mask |= qubits(gates[i]);
  return mask;
}

Instr32 relabel(Instr32 g, const Relabelling& to) {
  auto& [a, b] = g.qargs.slots;
  if (a != QArgs16::kEmpty) {
    a = to[a];
    if (b != QArgs16::kEmpty) b = to[b];
  }
  return g;
}

// The rotation of `gates[0..len)` in place that brings position `by` to the
// front, the gates that cross the end relabelled by `to`.
void rotate_left(Instr32* gates, std::size_t len, std::size_t by, const Relabelling& to) {
  std::array<Instr32, IdentityCuts::kMaxGates> moved;
  for (std::size_t i = 0; i < by; ++i) moved[i] = relabel(gates[i], to);
  std::copy(gates + by, gates + len, gates);
  std::copy(moved.begin(), moved.begin() + static_cast<std::ptrdiff_t>(by), gates + len - by);
}

// The rotation that brings the last `by` gates to the front, relabelled by
// `to`.
void rotate_right(Instr32* gates, std::size_t len, std::size_t by, const Relabelling& to) {
  std::array<Instr32, IdentityCuts::kMaxGates> moved;
  for (std::size_t i = 0; i < by; ++i) moved[i] = relabel(gates[len - by + i], to);
  std::copy_backward(gates, gates + len - by, gates + len);
  std::copy(moved.begin(), moved.begin() + static_cast<std::ptrdiff_t>(by), gates);
}

}  // namespace

std::span<const GateSet> SubsetTable::row(std::size_t n) const {
  static const Rows rows = build_rows();
  if (n >= kRows) panic(fmt::format("the subset table has rows 0 to {}, not {}", kRows - 1, n));
  return std::span<const GateSet>(rows.masks).subspan(rows.offsets[n], rows.offsets[n + 1] - rows.offsets[n]);
}

IdentityCuts::IdentityCuts(const IdentityCirc& identity)
    : identity_(&identity), len_(identity.len()), perm_(identity.inner().perm) {
  if (len_ > kMaxGates) {
    panic(fmt::format("cannot cut an identity of {} gates: selections hold at most {}", len_, kMaxGates));
  }
  if (len_ == 0) return;
  if (!cuttable(identity.inner())) {
    panic(
        fmt::format("cannot cut {}: its gates must act on qubits below the permutation's length, "
                    "which the permutation must map onto themselves",
                    escape_controls(identity.to_string())));
  }
  const Permut32 inv = perm_.inv();
  for (std::size_t q = 0; q < perm_.len(); ++q) {
    through_perm_[q] = perm_.at(q);
    through_inv_[q] = inv.at(q);
  }
  for (std::size_t i = 0; i < len_; ++i) {
    const WirePositions next = identity.qargs_forward(i);
    const WirePositions prev = identity.qargs_backward(i);
    nargs_[i] = static_cast<std::uint8_t>(next.size());
    for (std::size_t k = 0; k < next.size(); ++k) {
      const std::uint8_t q = identity[i].qargs.slots[k];
      const auto beside = [i](std::size_t pos) { return pos == i ? GateSet{0} : bit(pos); };
      args_[i][k] = Arg{beside(prev[k]), beside(next[k]), static_cast<std::uint8_t>(1u << q)};
      neighbours_[i] |= bit(prev[k]) | bit(next[k]);
    }
  }
}

bool IdentityCuts::is_connected(GateSet sel) const {
  GateSet reached = sel & (~sel + 1);
  GateSet todo = reached;
  while (todo != 0) {
    const GateSet fresh = neighbours_[static_cast<std::size_t>(std::countr_zero(todo))] & sel & ~reached;
    todo &= todo - 1;
    reached |= fresh;
    todo |= fresh;
  }
  return reached == sel;
}

// Missing arguments contribute no qubit, so every gate has two arguments to
// look at.
template <GateSet IdentityCuts::Arg::*Side>
bool IdentityCuts::distinct_boundary(GateSet sel) const {
  std::uint8_t seen = 0;
  for (GateSet left = sel; left != 0; left &= left - 1) {
    for (const Arg& a : args_[static_cast<std::size_t>(std::countr_zero(left))]) {
      const std::uint8_t q = (sel & a.*Side) == 0 ? a.qubit_bit : 0;
      if ((seen & q) != 0) return false;
      seen |= q;
    }
  }
  return true;
}

bool IdentityCuts::is_convex(GateSet sel) const {
  return distinct_boundary<&Arg::prev>(sel) && distinct_boundary<&Arg::next>(sel);
}

template <GateSet IdentityCuts::Arg::*Side, class Visit>
void IdentityCuts::each_boundary(GateSet sel, const Visit& visit) const {
  for (GateSet left = sel; left != 0; left &= left - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(left));
    for (std::size_t k = 0; k < nargs_[i]; ++k) {
      if ((sel & args_[i][k].*Side) == 0) visit(i, k);
    }
  }
}

template <GateSet IdentityCuts::Arg::*Side>
std::vector<Port> IdentityCuts::ports(GateSet sel) const {
  std::vector<Port> out;
  each_boundary<Side>(sel, [&](std::size_t i, std::size_t k) {
    out.push_back(Port{(*identity_)[i].qargs.slots[k], i, k});
  });
  return out;
}

std::vector<Port> IdentityCuts::inputs(GateSet sel) const { return ports<&Arg::prev>(sel); }

std::vector<Port> IdentityCuts::outputs(GateSet sel) const { return ports<&Arg::next>(sel); }

// Works on a copy of the loop in a fixed array (`rest`, `m` gates, `sel`
// over its positions) and gathers the taken gates in the middle of a double
// sized array, so that the back phase can put them in front of the ones the
// front phase took.
std::optional<std::pair<Circ, Circ>> IdentityCuts::split(GateSet sel) const {
  if (sel == 0) return std::nullopt;
  check(len_ == kMaxGates || (sel >> len_) == 0, "a selection names positions past the last gate");
  const InstrList& gates = identity_->inner().instrs;
  std::array<Instr32, kMaxGates> rest;
  std::size_t m = len_;
  std::copy(gates.begin(), gates.end(), rest.begin());
  const auto first = static_cast<std::size_t>(std::countr_zero(sel));
  rotate_left(rest.data(), m, first, through_inv_);
  sel >>= first;

  std::array<Instr32, 2 * kMaxGates> taken;
  std::size_t lo = kMaxGates;
  std::size_t hi = kMaxGates;
  std::uint8_t taken_qubits = 0;

  // Front: take the first selected gate once it leads; otherwise move it
  // forward, or turn the loop past the gates before it.
  bool front = true;
  while (sel != 0 && front) {
    const auto i = static_cast<std::size_t>(std::countr_zero(sel));
    if (i == 0) {
      taken[hi++] = rest[0];
      taken_qubits |= qubits(rest[0]);
      std::copy(rest.begin() + 1, rest.begin() + static_cast<std::ptrdiff_t>(m), rest.begin());
      --m;
      sel >>= 1;
    } else if ((qubits(rest[i - 1]) & qubits(rest[i])) == 0) {
      std::swap(rest[i - 1], rest[i]);
      sel ^= bit(i - 1) | bit(i);
    } else if ((qubits(rest.data(), 0, i) & taken_qubits) == 0) {
      rotate_left(rest.data(), m, i, through_inv_);
      sel >>= i;
    } else {
      front = false;
    }
  }
  // Back: the same from the end of the loop, where gates come round through
  // the permutation.
  while (sel != 0) {
    const auto j = static_cast<std::size_t>(std::bit_width(sel) - 1);
    if (j == m - 1) {
      const Instr32 g = relabel(rest[j], through_perm_);
      taken[--lo] = g;
      taken_qubits |= qubits(g);
      --m;
      sel &= ~bit(j);
    } else if ((qubits(rest[j]) & qubits(rest[j + 1])) == 0) {
      std::swap(rest[j], rest[j + 1]);
      sel ^= bit(j) | bit(j + 1);
    } else if ((perm_.permut_bv(qubits(rest.data(), j + 1, m)) & taken_qubits) == 0) {
      rotate_right(rest.data(), m, m - j - 1, through_perm_);
      sel <<= m - j - 1;
    } else {
      return std::nullopt;
    }
  }
  // Circ::make's check cannot fail: relabelling keeps every qubit below
  // the permutation's length.
  return std::pair{
      Circ{InstrList(std::span<const Instr32>(taken.data() + lo, hi - lo)), Permut32::identity(perm_.len())},
      Circ{InstrList(std::span<const Instr32>(rest.data(), m)), perm_}};
}

bool IdentityCuts::next_split(std::span<const GateSet> subsets, std::size_t& at, std::pair<Circ, Circ>& out) const {
  while (at < subsets.size()) {
    const GateSet sel = subsets[at++];
    if (!is_connected(sel) || !is_convex(sel)) continue;
    if (auto pair = split(sel)) {
      out = std::move(*pair);
      return true;
    }
  }
  return false;
}

std::vector<GateSet> IdentityCuts::grown_selections(std::size_t largest) const {
  std::vector<GateSet> out;
  if (largest == 0) return out;
  // A selection grows from its first gate: gates before it stay out.
  for (std::size_t first = 0; first < len_; ++first) grow(bit(first), bit(first) - 1, 1, largest, out);
  return out;
}

// Each neighbour taken in turn is left out of the selections its later
// siblings grow, so no selection is reached twice.
void IdentityCuts::grow(GateSet set, GateSet excluded, std::size_t size, std::size_t largest,
                        std::vector<GateSet>& out) const {
  out.push_back(set);
  if (size == largest) return;
  GateSet frontier = 0;
  for (GateSet left = set; left != 0; left &= left - 1) frontier |= neighbours_[static_cast<std::size_t>(std::countr_zero(left))];
  frontier &= ~set & ~excluded;
  for (; frontier != 0; frontier &= frontier - 1) {
    const GateSet next = frontier & (~frontier + 1);
    grow(set | next, excluded, size + 1, largest, out);
    excluded |= next;
  }
}

IdentitySubcircuit::IdentitySubcircuit(const IdentityCirc& circuit, std::vector<bool> gates)
    : circuit_(&circuit), gates_(std::move(gates)) {
  if (gates_.size() != circuit.len()) {
    panic(fmt::format("a selection needs one entry per gate: {} entries for {} gates", gates_.size(), circuit.len()));
  }
}

// Only called once IdentityCuts has accepted the identity's length.
GateSet IdentitySubcircuit::selection() const {
  GateSet sel = 0;
  for (std::size_t i = 0; i < gates_.size(); ++i) {
    if (gates_[i]) sel |= bit(i);
  }
  return sel;
}

bool IdentitySubcircuit::is_connected() const {
  const IdentityCuts cuts(*circuit_);
  return cuts.is_connected(selection());
}

bool IdentitySubcircuit::is_convex() const {
  const IdentityCuts cuts(*circuit_);
  return cuts.is_convex(selection());
}

std::vector<Port> IdentitySubcircuit::inputs() const {
  const IdentityCuts cuts(*circuit_);
  return cuts.inputs(selection());
}

std::vector<Port> IdentitySubcircuit::outputs() const {
  const IdentityCuts cuts(*circuit_);
  return cuts.outputs(selection());
}

std::optional<std::pair<Circ, Circ>> IdentitySubcircuit::split() const {
  const IdentityCuts cuts(*circuit_);
  return cuts.split(selection());
}

// Every selection of the table's row in turn: the plain enumeration, which
// the prover's `par_flat_map_splits` reproduces from the connected
// selections alone.
std::vector<std::pair<Circ, Circ>> IdentitySubcircuit::par_subcircuit_splits(const IdentityCirc& identity) {
  using Pair = std::pair<Circ, Circ>;
  const std::span<const GateSet> row = detail::cut_row(identity);
  const IdentityCuts cuts(identity);
  // Most selections of a row fail a mask test or two: many to a task.
  return par_flat_map_ranges<Pair>(
      row.size(),
      [&](std::size_t begin, std::size_t end, std::vector<Pair>& out) {
        const std::span<const GateSet> part = row.subspan(begin, end - begin);
        Pair pair;
        std::size_t at = 0;
        while (cuts.next_split(part, at, pair)) out.push_back(std::move(pair));
      },
      1024);
}

namespace detail {

std::size_t largest_cut(const IdentityCirc& identity) {
  if (identity.len() > kMaxCutGates) {
    panic(fmt::format("subcircuit cuts are enumerated for identities of at most {} gates, not {}", kMaxCutGates,
                      identity.len()));
  }
  const std::size_t n = identity.len();
  return std::min(n, n / 2 + 1);
}

std::span<const GateSet> cut_row(const IdentityCirc& identity) {
  largest_cut(identity);
  return COMBINATIONS.row(identity.len());
}

}  // namespace detail

}  // namespace morvane

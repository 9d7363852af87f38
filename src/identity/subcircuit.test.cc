#include "identity/subcircuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "identity/testing.h"
#include "utils/testing.h"

namespace morvane {
namespace {

using testing::circ;
using testing::cx;
using testing::cz;
using testing::expect_panic;
using testing::h;
using testing::s;
using testing::x;
using testing::z;

using Pair = std::pair<Circ, Circ>;
using Positions = std::vector<std::uint8_t>;

IdentityCirc stored(Circ c) { return IdentityCirc::from_stored(std::move(c)); }

std::vector<bool> selection(std::size_t len, const Positions& positions) {
  std::vector<bool> gates(len, false);
  for (std::uint8_t p : positions) gates[p] = true;
  return gates;
}

GateSet mask(const Positions& positions) {
  GateSet m = 0;
  for (std::uint8_t p : positions) m |= GateSet{1} << p;
  return m;
}

// The rows of the subset table written out by recursion: sizes in turn,
// each size in lexicographic order of the position lists.
std::vector<Positions> literal_row(std::size_t n) {
  std::vector<Positions> row{{}};
  Positions current;
  const auto extend = [&](auto&& self, std::size_t k, std::uint8_t from) -> void {
    if (current.size() == k) {
      row.push_back(current);
      return;
    }
    for (std::uint8_t p = from; p < n; ++p) {
      current.push_back(p);
      self(self, k, static_cast<std::uint8_t>(p + 1));
      current.pop_back();
    }
  };
  for (std::size_t k = 1; k <= std::min(n, n / 2 + 1); ++k) extend(extend, k, 0);
  return row;
}

// The cut exactly as the procedure reads: breadth-first search over the
// navigation lists, ports from them, and the two gathering phases on a
// working copy of the circuit (rotated with Circ::rotate) and of the
// selection. The reference for the mask-based version.
struct Literal {
  const IdentityCirc& id;
  std::vector<bool> gates;

  bool is_connected() const {
    const auto first = std::find(gates.begin(), gates.end(), true);
    if (first == gates.end()) return true;
    const auto s0 = static_cast<std::size_t>(first - gates.begin());
    std::set<std::size_t> reached{s0};
    std::deque<std::size_t> queue{s0};
    const auto visit = [&](const WirePositions& next) {
      for (std::size_t q : next) {
        if (gates[q] && reached.insert(q).second) queue.push_back(q);
      }
    };
    while (!queue.empty()) {
      const std::size_t p = queue.front();
      queue.pop_front();
      visit(id.qargs_forward(p));
      visit(id.qargs_backward(p));
    }
    return reached.size() == static_cast<std::size_t>(std::count(gates.begin(), gates.end(), true));
  }

  std::vector<Port> ports(bool forward) const {
    std::vector<Port> out;
    for (std::size_t i = 0; i < gates.size(); ++i) {
      if (!gates[i]) continue;
      const WirePositions next = forward ? id.qargs_forward(i) : id.qargs_backward(i);
      for (std::size_t k = 0; k < next.size(); ++k) {
        if (next[k] == i || !gates[next[k]]) out.push_back(Port{id[i].qargs[k], i, k});
      }
    }
    return out;
  }
  std::vector<Port> inputs() const { return ports(false); }
  std::vector<Port> outputs() const { return ports(true); }

  static bool distinct(const std::vector<Port>& ports) {
    std::set<std::uint8_t> qubits;
    for (const Port& p : ports) {
      if (!qubits.insert(p.qubit).second) return false;
    }
    return true;
  }
  bool is_convex() const { return distinct(inputs()) && distinct(outputs()); }

  std::optional<Pair> split() const {
    std::vector<bool> sel = gates;
    const auto first = std::find(sel.begin(), sel.end(), true);
    if (first == sel.end()) return std::nullopt;
    const auto f = first - sel.begin();
    Circ rest = id.inner().rotate(f);
    std::rotate(sel.begin(), sel.begin() + f, sel.end());
    std::deque<Instr32> collected;
    const auto none = [&] { return std::find(sel.begin(), sel.end(), true) == sel.end(); };
    const auto apart = [&](Instr32 g) {
      return std::all_of(collected.begin(), collected.end(), [&](Instr32 c) { return g.disjoint(c); });
    };
    const auto swap_sel = [&](std::size_t a, std::size_t b) {
      const bool t = sel[a];
      sel[a] = sel[b];
      sel[b] = t;
    };
    const auto finish = [&] {
      return Pair{Circ::make(InstrList(std::vector<Instr32>(collected.begin(), collected.end())),
                             Permut32::identity(id.nqubits())),
                  rest};
    };
    while (true) {
      if (none()) return finish();
      const auto i = static_cast<std::size_t>(std::find(sel.begin(), sel.end(), true) - sel.begin());
      if (i == 0) {
        collected.push_back(rest.instrs[0]);
        rest.instrs.erase(0);
        sel.erase(sel.begin());
        continue;
      }
      if (rest.instrs[i - 1].disjoint(rest.instrs[i])) {
        std::swap(rest.instrs[i - 1], rest.instrs[i]);
        swap_sel(i - 1, i);
        continue;
      }
      bool all = true;
      for (std::size_t a = 0; a < i; ++a) all = all && apart(rest.instrs[a]);
      if (!all) break;
      rest = rest.rotate(static_cast<std::ptrdiff_t>(i));
      std::rotate(sel.begin(), sel.begin() + static_cast<std::ptrdiff_t>(i), sel.end());
    }
    while (true) {
      const std::size_t m = rest.len();
      if (none()) return finish();
      const auto j = static_cast<std::size_t>(sel.rend() - std::find(sel.rbegin(), sel.rend(), true) - 1);
      if (j == m - 1) {
        collected.push_front(rest.instrs[m - 1].apply_permutation(rest.perm));
        rest.instrs.pop_back();
        sel.pop_back();
        continue;
      }
      if (rest.instrs[j].disjoint(rest.instrs[j + 1])) {
        std::swap(rest.instrs[j], rest.instrs[j + 1]);
        swap_sel(j, j + 1);
        continue;
      }
      bool all = true;
      for (std::size_t a = j + 1; a < m; ++a) all = all && apart(rest.instrs[a].apply_permutation(rest.perm));
      if (!all) return std::nullopt;
      rest = rest.rotate(static_cast<std::ptrdiff_t>(j + 1) - static_cast<std::ptrdiff_t>(m));
      std::rotate(sel.rbegin(), sel.rbegin() + static_cast<std::ptrdiff_t>(m - j - 1), sel.rend());
    }
  }
};

// `count` identity gates inserted at random places on random qubits, which
// may leave a gate alone on a wire.
IdentityCirc with_idle_gates(ChaCha12Rng& rng, const IdentityCirc& id, std::size_t count) {
  Circ c = id.inner();
  const Gate16 idle = *Gate16::from_name("i");
  for (std::size_t i = 0; i < count; ++i) {
    const auto q = static_cast<std::uint8_t>(rng.next_u32() % c.nqubits());
    c.instrs.insert(rng.next_u32() % (c.len() + 1), testing::one(idle, q));
  }
  return IdentityCirc::unchecked(std::move(c));
}

bool has_self_wire(const IdentityCirc& id) {
  for (std::size_t i = 0; i < id.len(); ++i) {
    if (id.qargs_forward(i).contains(i)) return true;
  }
  return false;
}

std::vector<Pair> literal_splits(const IdentityCirc& id) {
  std::vector<Pair> out;
  for (const Positions& subset : literal_row(id.len())) {
    const Literal lit{id, selection(id.len(), subset)};
    if (!lit.is_connected() || !lit.is_convex()) continue;
    if (auto pair = lit.split()) out.push_back(std::move(*pair));
  }
  return out;
}

// The subcircuit followed by the remainder must again be an identity.
void expect_loop_identity(const Pair& pair) {
  EXPECT_TRUE(stored(pair.first + pair.second).check()) << pair.first << " + " << pair.second;
}

// Compares the mask-based operations with the literal ones on one selection.
void expect_same_as_literal(const IdentityCirc& id, const Positions& subset) {
  const Literal lit{id, selection(id.len(), subset)};
  const IdentitySubcircuit sub(id, lit.gates);
  const auto where = [&] { return ::testing::Message() << id << " selecting " << ::testing::PrintToString(subset); };
  ASSERT_EQ(sub.is_connected(), lit.is_connected()) << where();
  ASSERT_EQ(sub.is_convex(), lit.is_convex()) << where();
  ASSERT_EQ(sub.inputs(), lit.inputs()) << where();
  ASSERT_EQ(sub.outputs(), lit.outputs()) << where();
  ASSERT_EQ(sub.split(), lit.split()) << where();
}

TEST(Combinations, RowsListSubsetsBySizeThenLexicographically) {
  const auto row = [](std::size_t n) {
    const auto r = COMBINATIONS.row(n);
    return std::vector<GateSet>(r.begin(), r.end());
  };
  EXPECT_EQ(row(0), (std::vector<GateSet>{0}));
  EXPECT_EQ(row(1), (std::vector<GateSet>{0, 0b1}));
  EXPECT_EQ(row(2), (std::vector<GateSet>{0, 0b01, 0b10, 0b11}));
  EXPECT_EQ(row(3), (std::vector<GateSet>{0, 0b001, 0b010, 0b100, 0b011, 0b101, 0b110}));
  // Up to 3 of 4 gates: 1 + 4 + 6 + 4.
  EXPECT_EQ(row(4).size(), 15u);
  EXPECT_EQ(row(19).size(), 354522u);
  for (std::size_t n = 0; n < SubsetTable::kRows; ++n) {
    std::vector<GateSet> expected;
    for (const Positions& p : literal_row(n)) expected.push_back(mask(p));
    EXPECT_EQ(row(n), expected) << "row " << n;
  }
  expect_panic([] { (void)COMBINATIONS.row(20); }, "the subset table has rows 0 to 19, not 20");
}

TEST(SubcircuitSplits, SmallIdentities) {
  const IdentityCirc hh = stored(circ({h(0), h(0)}, {0}));
  const Circ h_alone = circ({h(0)}, {0});
  EXPECT_EQ(IdentitySubcircuit::par_subcircuit_splits(hh),
            (std::vector<Pair>{{h_alone, h_alone}, {h_alone, h_alone}, {circ({h(0), h(0)}, {0}), circ({}, {0})}}));
  EXPECT_TRUE(IdentitySubcircuit::par_subcircuit_splits(stored(circ({}, {}))).empty());
  // Selecting both gates of a two-gate identity leaves its permutation on an
  // empty remainder.
  const IdentityCirc swaps = stored(circ({testing::swap(0, 1), testing::swap(1, 2)}, {1, 2, 0}));
  ASSERT_TRUE(swaps.check());
  EXPECT_EQ(IdentitySubcircuit(swaps, {true, true}).split(),
            (Pair{circ({testing::swap(0, 1), testing::swap(1, 2)}, {0, 1, 2}), circ({}, {1, 2, 0})}));
  EXPECT_EQ(IdentitySubcircuit(swaps, {false, false}).split(), std::nullopt);
}

TEST(SubcircuitSplits, SelectionsThatDoNotCut) {
  // Positions 0 and 2 of h h x x lie on different wires.
  const IdentityCirc hhxx = stored(circ({h(0), h(0), x(1), x(1)}, {0, 1}));
  EXPECT_FALSE(IdentitySubcircuit(hhxx, selection(4, {0, 2})).is_connected());
  EXPECT_TRUE(IdentitySubcircuit(hhxx, selection(4, {0, 1})).is_connected());
  // Both cz gates: connected along qubit 0, but qubit 1 enters twice, from
  // the z gates before each of them.
  const IdentityCirc czz = stored(circ({cz(0, 1), z(1), cz(0, 1), z(1)}, {0, 1}));
  const IdentitySubcircuit two_cz(czz, selection(4, {0, 2}));
  EXPECT_TRUE(two_cz.is_connected());
  EXPECT_FALSE(two_cz.is_convex());
  EXPECT_EQ(two_cz.inputs(), (std::vector<Port>{{1, 0, 1}, {1, 2, 1}}));
  EXPECT_EQ(IdentitySubcircuit::par_subcircuit_splits(czz), literal_splits(czz));
}

TEST(SubcircuitSplits, SelectionWrappingRoundTheLoop) {
  // Positions 2 and 0 meet across the end. The front phase takes s(0) and
  // cannot pass the second s(0); the back phase takes z(0) from the end.
  const IdentityCirc ssz = stored(circ({s(0), s(0), z(0)}, {0}));
  const IdentitySubcircuit ends(ssz, selection(3, {0, 2}));
  EXPECT_TRUE(ends.is_connected());
  EXPECT_TRUE(ends.is_convex());
  // The wire enters at z(0) from s(0) before it and leaves at s(0) towards
  // the s(0) after it.
  EXPECT_EQ(ends.inputs(), (std::vector<Port>{{0, 2, 0}}));
  EXPECT_EQ(ends.outputs(), (std::vector<Port>{{0, 0, 0}}));
  EXPECT_EQ(ends.split(), (Pair{circ({z(0), s(0)}, {0}), circ({s(0)}, {0})}));
  EXPECT_EQ(IdentitySubcircuit::par_subcircuit_splits(ssz), literal_splits(ssz));
}

TEST(SubcircuitSplits, CutAcrossThePermutation) {
  // The back phase relabels the gates it takes from the end through the
  // permutation; the swap written as three cx gates is undone by (1 0).
  const IdentityCirc swapped = stored(circ({cx(0, 1), cx(1, 0), cx(0, 1), h(0), h(0)}, {1, 0}));
  ASSERT_TRUE(swapped.check());
  for (const Positions& subset : literal_row(swapped.len())) expect_same_as_literal(swapped, subset);
  const auto splits = IdentitySubcircuit::par_subcircuit_splits(swapped);
  EXPECT_EQ(splits, literal_splits(swapped));
  for (const Pair& p : splits) expect_loop_identity(p);
}

// The pairs as the prover's pass makes them, from the connected selections.
std::vector<Pair> flat_map_pairs(const IdentityCirc& id) {
  return IdentitySubcircuit::par_flat_map_splits<Pair>(
      id, [](Circ&& sub, Circ&& rest, std::vector<Pair>& out) { out.emplace_back(std::move(sub), std::move(rest)); });
}

// The connected selections of the identity's row, in row order, and the
// same grown along the wires and put in row order by their keys.
void expect_connected_selections_of_the_row(const IdentityCirc& id) {
  const IdentityCuts cuts(id);
  std::vector<GateSet> connected;
  for (GateSet sel : COMBINATIONS.row(id.len())) {
    if (sel != 0 && cuts.is_connected(sel)) connected.push_back(sel);
  }
  std::vector<GateSet> grown = cuts.grown_selections(detail::largest_cut(id));
  std::sort(grown.begin(), grown.end(),
            [](GateSet a, GateSet b) { return IdentityCuts::row_key(a) < IdentityCuts::row_key(b); });
  EXPECT_EQ(grown, connected) << id;
}

// Random identities of up to 12 gates: every selection of their rows, one
// by one and through the parallel enumeration, agrees with the procedure
// as written, and every pair closes into an identity.
TEST(SubcircuitSplits, RandomIdentitiesMatchTheLiteralProcedure) {
  ChaCha12Rng rng = testing::seeded(41);
  // How often each outcome came up, so that the comparison is known to
  // cover them all.
  std::size_t disconnected = 0, not_convex = 0, not_gathered = 0, pairs = 0;
  // Identities whose permutation differs from its inverse: gates crossing
  // the end one way or the other are relabelled differently.
  std::size_t long_cycles = 0;
  // Identities with a gate alone on one of its wires: it is its own
  // neighbour there, and the wire enters and leaves the selection at it.
  std::size_t self_wires = 0;
  for (int round = 0; round < 100; ++round) {
    const std::size_t swaps = rng.next_u32() % 3;
    const std::size_t idles = rng.next_u32() % 2;
    const std::size_t half = rng.next_u32() % ((12 - 3 * swaps - idles) / 2 + 1);
    const auto nqubits = static_cast<std::uint8_t>(2 + rng.next_u32() % 4);
    const IdentityCirc id = with_idle_gates(rng, testing::random_identity(rng, half, nqubits, swaps), idles);
    ASSERT_LE(id.len(), 12u);
    self_wires += has_self_wire(id);
    long_cycles += id.inner().perm != id.inner().perm.inv();
    const IdentityCuts cuts(id);
    for (const Positions& subset : literal_row(id.len())) {
      expect_same_as_literal(id, subset);
      if (::testing::Test::HasFatalFailure()) return;
      const GateSet sel = mask(subset);
      disconnected += !cuts.is_connected(sel);
      not_convex += cuts.is_connected(sel) && !cuts.is_convex(sel);
      not_gathered += sel != 0 && cuts.is_connected(sel) && cuts.is_convex(sel) && !cuts.split(sel);
    }
    const auto splits = IdentitySubcircuit::par_subcircuit_splits(id);
    ASSERT_EQ(splits, literal_splits(id)) << id;
    ASSERT_EQ(flat_map_pairs(id), splits) << id;
    expect_connected_selections_of_the_row(id);
    for (const Pair& p : splits) expect_loop_identity(p);
    pairs += splits.size();
  }
  EXPECT_GT(disconnected, 10000u);
  EXPECT_GT(not_convex, 1000u);
  EXPECT_GT(not_gathered, 50u);
  EXPECT_GT(pairs, 1000u);
  EXPECT_GT(long_cycles, 10u);
  EXPECT_GT(self_wires, 10u);
}

// The largest row: the parallel enumeration keeps row order over its many
// tasks, and a sample of the selections agrees with the literal procedure.
TEST(SubcircuitSplits, NineteenGates) {
  ChaCha12Rng rng = testing::seeded(19);
  const IdentityCirc id = testing::random_identity(rng, 5, 4, 3);
  ASSERT_EQ(id.len(), 19u);
  const IdentityCuts cuts(id);
  const auto row = COMBINATIONS.row(19);
  std::vector<Pair> serial;
  for (GateSet sel : row) {
    if (!cuts.is_connected(sel) || !cuts.is_convex(sel)) continue;
    if (auto pair = cuts.split(sel)) serial.push_back(std::move(*pair));
  }
  const auto splits = IdentitySubcircuit::par_subcircuit_splits(id);
  EXPECT_EQ(splits, serial);
  EXPECT_EQ(flat_map_pairs(id), serial);
  expect_connected_selections_of_the_row(id);
  EXPECT_GT(splits.size(), 100u);
  const auto literal = literal_row(19);
  for (std::size_t i = 0; i < literal.size(); i += 997) {
    expect_same_as_literal(id, literal[i]);
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (std::size_t i = 0; i < splits.size(); i += 53) expect_loop_identity(splits[i]);
}

TEST(SubcircuitSplits, RefusesIdentitiesPastTheTable) {
  ChaCha12Rng rng = testing::seeded(20);
  const IdentityCirc id = testing::random_identity(rng, 10, 3, 0);
  const std::string message = "subcircuit cuts are enumerated for identities of at most 19 gates, not 20";
  expect_panic([&] { (void)IdentitySubcircuit::par_subcircuit_splits(id); }, message);
  expect_panic([&] { (void)IdentitySubcircuit::par_flat_map_splits<int>(id, [](Circ&&, Circ&&, auto&) {}); }, message);
}

TEST(SubcircuitSplits, ConsumerWorkRunsInsideThePass) {
  ChaCha12Rng rng = testing::seeded(7);
  const IdentityCirc id = testing::random_identity(rng, 5, 3, 1);
  const auto splits = IdentitySubcircuit::par_subcircuit_splits(id);
  // Each pair may give any number of results: here none for single gates,
  // two otherwise; they come back in row order.
  const auto lengths = IdentitySubcircuit::par_flat_map_splits<std::size_t>(
      id, [](Circ&& sub, Circ&& rest, std::vector<std::size_t>& out) {
        if (sub.len() == 1) return;
        out.push_back(sub.len());
        out.push_back(rest.len());
      });
  std::vector<std::size_t> expected;
  for (const Pair& p : splits) {
    if (p.first.len() == 1) continue;
    expected.push_back(p.first.len());
    expected.push_back(p.second.len());
  }
  EXPECT_EQ(lengths, expected);
  ASSERT_FALSE(expected.empty());
  // A failure on a worker reaches the caller.
  expect_panic(
      [&] {
        (void)IdentitySubcircuit::par_flat_map_splits<int>(id, [](Circ&& sub, Circ&&, std::vector<int>&) {
          if (sub.len() == 2) panic("consumer failed");
        });
      },
      "consumer failed");
}

TEST(SubcircuitSplits, RefusesWhatItCannotCut) {
  expect_panic(
      [] {
        (void)IdentitySubcircuit::par_subcircuit_splits(stored(circ({h(1), h(1)}, {0})));
      },
      "cannot cut Identity { h(1) h(1) (0) }: its gates must act on qubits below the permutation's "
      "length, which the permutation must map onto themselves");
  expect_panic(
      [] {
        const IdentityCirc broken = stored(Circ{testing::instrs({h(0), h(0)}), Permut32::from_iter_unchecked({1, 1})});
        (void)IdentitySubcircuit::par_subcircuit_splits(broken);
      },
      "cannot cut Identity { h(0) h(0) (1 1) }: its gates must act on qubits below the permutation's "
      "length, which the permutation must map onto themselves");
  // Single selections are masks of 32 bits.
  ChaCha12Rng rng = testing::seeded(33);
  const IdentityCirc long_loop = testing::random_identity(rng, 15, 3, 1);
  expect_panic([&] { (void)IdentitySubcircuit(long_loop, std::vector<bool>(33, true)).is_connected(); },
               "cannot cut an identity of 33 gates: selections hold at most 32");
  const IdentityCirc hh = stored(circ({h(0), h(0)}, {0}));
  expect_panic([&] { (void)IdentitySubcircuit(hh, {true}); },
               "a selection needs one entry per gate: 1 entries for 2 gates");
}

}  // namespace
}  // namespace morvane

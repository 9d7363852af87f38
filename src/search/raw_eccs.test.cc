#include "search/raw_eccs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "circ/gates.h"
#include "search/circ_triple.h"
#include "search/circuit_ecc.h"
#include "search/surface_gates.h"
#include "utils/testing.h"
#include "circ/testing.h"
#include "search/testing.h"

namespace morvane {
namespace {

using namespace testing;

using List = AliasList<Instr32>;

Circuit gates_of(const SurfaceGates& s) { return {s.begin(), s.end()}; }

TEST(SurfaceGates, FirstAndLastLayers) {
  const Circuit c = {cx(0, 1), h(0), h(2)};
  EXPECT_EQ(gates_of(circuit_get_surface_gates(c)), (Circuit{cx(0, 1), h(2)}));
  EXPECT_EQ(gates_of(circuit_get_surface_gates(c | std::views::reverse)), (Circuit{h(2), h(0)}));
  EXPECT_TRUE(circuit_get_surface_gates(Circuit{}).empty());
  // An instruction without qubits touches nothing and is always one.
  const Instr32 bare{gates::H(), QArgs16{}};
  EXPECT_EQ(gates_of(circuit_get_surface_gates(Circuit{h(0), bare, h(0)})), (Circuit{h(0), bare}));
}

TEST(CircTriple, SimplifiesIntoProgramOrderAndTheCanonicalFrame) {
  Lists lists;
  // Newest first: i1 = h(0), i2 = cx(0, 1), i3 = t(1); the circuit is i3 i2 i1.
  const CircTriple plain{id(2), id(2), lists.make({t(1), cx(0, 1), h(0)})};
  EXPECT_EQ(plain.simplify(), (ECCMember{{t(1), cx(0, 1), h(0)}, id(2)}));

  const Permut32 f = perm({1, 2, 0});
  const Permut32 b = perm({0, 2, 1});
  ASSERT_NE(b * f, f * b);
  const CircTriple framed{f, b, lists.make({h(0), cx(0, 2)})};
  const Permut32 fi = f.inv();
  EXPECT_EQ(framed.simplify(),
            (ECCMember{{h(0).apply_permutation(fi), cx(0, 2).apply_permutation(fi)}, b * f}));
  EXPECT_EQ(framed.to_string(), "h(2) cx(2, 1) (2 1 0)");
  EXPECT_EQ(framed.debug_string(), "(1 2 0) h(0) cx(0, 2) (0 2 1)");

  const CircTriple empty{id(2), id(2), List()};
  EXPECT_EQ(empty.to_string(), " (0 1)");
  EXPECT_EQ(empty.debug_string(), "(0 1)  (0 1)");
}

TEST(CircuitECC, SimplifySortsThenRenumbersFromTheRepresentative) {
  Lists lists;
  CircuitECC c;
  c.circuits.push_back({id(4), id(4), lists.make({cx(3, 1), h(3)})});
  c.circuits.push_back({id(4), id(4), lists.make({h(1), cx(1, 3)})});
  const ECC ecc = c.simplify();
  ASSERT_EQ(ecc.size(), 2u);
  EXPECT_EQ(ecc[0], (ECCMember{{h(0), cx(0, 1)}, id(4)}));
  EXPECT_EQ(ecc[1], (ECCMember{{cx(1, 0), h(1)}, id(4)}));

  // Permutations are carried into the new numbering: uniform * p * uniform^-1.
  CircuitECC d;
  d.circuits.push_back({id(3), id(3), lists.make({h(2)})});
  d.circuits.push_back({id(3), perm({1, 0, 2}), lists.make({h(2)})});
  const Permut32 uniform = Permut32::from_iter_with_ext(3, {2}).inv();
  const ECC e = d.simplify();
  ASSERT_LT(perm({1, 0, 2}).raw, id(3).raw);
  EXPECT_EQ(e[0], (ECCMember{{h(0)}, uniform * perm({1, 0, 2}) * uniform.inv()}));
  EXPECT_EQ(e[1], (ECCMember{{h(0)}, id(3)}));
}

TEST(CircuitECC, MemberOrderPutsShorterFirstThenInstructionsThenPermutation) {
  Lists lists;
  CircuitECC c;
  c.circuits.push_back({id(2), id(2), lists.make({h(0), h(0), h(0)})});
  c.circuits.push_back({id(2), perm({1, 0}), lists.make({x(1)})});
  c.circuits.push_back({id(2), id(2), lists.make({x(1)})});
  const ECC e = c.simplify();
  // The two x(1) members first, (1 0) before the identity by their words;
  // the representative x(1) becomes x(0), so qubits 0 and 1 trade places.
  ASSERT_LT(perm({1, 0}).raw, id(2).raw);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0], (ECCMember{{x(0)}, perm({1, 0})}));
  EXPECT_EQ(e[1], (ECCMember{{x(0)}, id(2)}));
  EXPECT_EQ(e[2], (ECCMember{{h(1), h(1), h(1)}, id(2)}));
}

TEST(CircuitECC, TextForms) {
  Lists lists;
  EXPECT_EQ(CircuitECC::root(2).to_string(), "CircuitECC { (0 1)}");
  for (bool filed : {true, false}) {
    EXPECT_EQ(CircuitECC::root(2).debug_string(filed),
              "CircuitECC { size: 0, front_gates: {}, back_gates: {}, circuits: [(0 1)  (0 1)] }");
  }
  CircuitECC c;
  c.circuits.push_back({id(2), id(2), lists.make({h(0), cx(0, 1)})});
  c.circuits.push_back({perm({1, 0}), id(2), lists.make({x(0)})});
  EXPECT_EQ(c.to_string(), "CircuitECC {h(0) cx(0, 1) (0 1), x(1) (1 0)}");
  // The size is the first member's; the sets are those filing gathers:
  // x(0) is x(1) in the input frame of its member.
  EXPECT_EQ(c.debug_string(true),
            "CircuitECC { size: 2, front_gates: {h(0), x(1)}, back_gates: {cx(0, 1), x(0)}, "
            "circuits: [(0 1) h(0) cx(0, 1) (0 1), (1 0) x(0) (0 1)] }");
  EXPECT_EQ(c.debug_string(false),
            "CircuitECC { size: 2, front_gates: {}, back_gates: {}, "
            "circuits: [(0 1) h(0) cx(0, 1) (0 1), (1 0) x(0) (0 1)] }");
  EXPECT_EQ(CircuitECC{}.size(), 0u);
}

TEST(RawECCs, StartsWithTheEmptyCircuitsClass) {
  const Evaluator e = seeded_evaluator(2, 3);
  const RawECCs map(e);
  EXPECT_EQ(map.nqubits(), 2u);
  EXPECT_FALSE(map.drop());
  ASSERT_EQ(map.size(), 1u);
  const CircuitECC* root = map.find(e.initial_key());
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(map.filed());
  EXPECT_EQ(root->size(), 0u);
  EXPECT_TRUE(root->surface_gates().front.empty());
  EXPECT_TRUE(root->surface_gates().back.empty());
  ASSERT_EQ(root->circuits.size(), 1u);
  EXPECT_TRUE(root->circuits[0].circ.is_nil());
  EXPECT_EQ(root->to_string(), "CircuitECC { (0 1)}");

  const ECCs simple = map.simplify();
  EXPECT_EQ(simple.nqubits(), 2u);
  ASSERT_EQ(simple.size(), 1u);
  EXPECT_EQ(simple.at(0), ECC({ECCMember{{}, id(2)}}));
  EXPECT_EQ(map.find(e.initial_key() ^ 1), nullptr);
}

TEST(RawECCs, FilesWithTheSurfaceGateRule) {
  Lists lists;
  const Evaluator e = seeded_evaluator(3, 3);
  RawECCs map(e);
  map.set_drop(true);  // the map owns the nodes it makes
  const std::uint64_t k = 12345;
  const Permut32 f = perm({2, 0, 1});
  const Permut32 b = perm({1, 2, 0});

  // A new key opens a class and hands its node back.
  const auto opened = map.add_entry(k, f, b, List(), Circuit{h(0)});
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->to_vec(), Circuit{h(0)});
  const CircuitECC* c = map.find(k);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->size(), 1u);
  EXPECT_EQ(c->surface_gates().front, Circuit{h(f.inv().at(0))});
  EXPECT_EQ(c->surface_gates().back, Circuit{h(b.at(0))});
  EXPECT_EQ(c->circuits.size(), 1u);

  // A front surface gate that reads like one already filed: dropped.
  const Permut32 g = perm({0, 1, 2});
  EXPECT_FALSE(map.add_entry(k, g, g, List(), Circuit{h(f.inv().at(0)), x(1)}).has_value());
  EXPECT_EQ(c->circuits.size(), 1u);
  // A back surface gate that reads like one already filed: dropped.
  EXPECT_FALSE(map.add_entry(k, g, g, List(), Circuit{x(1), h(b.at(0))}).has_value());
  EXPECT_EQ(c->circuits.size(), 1u);

  // Every surface gate new: filed as a member, never handed back.
  const List tail = lists.make({t(0), cx(0, 1)});
  EXPECT_FALSE(map.add_entry(k, g, g, tail, Circuit{t(0), cx(0, 1), x(2)}).has_value());
  ASSERT_EQ(c->circuits.size(), 2u);
  EXPECT_EQ(c->surface_gates().front, (Circuit{h(f.inv().at(0)), t(0), x(2)}));
  EXPECT_EQ(c->surface_gates().back, (Circuit{h(b.at(0)), x(2), cx(0, 1)}));
  // One new node in front of the tail given.
  EXPECT_EQ(c->circuits[1].circ.to_vec(), (Circuit{x(2), cx(0, 1), t(0)}));
  EXPECT_EQ(c->circuits[1].circ.node()->tail.node(), tail.node());
  EXPECT_EQ(map.size(), 2u);
  // The later member's gates count as well.
  EXPECT_FALSE(map.add_entry(k, g, g, List(), Circuit{h(1), t(0)}).has_value());
  EXPECT_FALSE(map.add_entry(k, g, g, List(), Circuit{cx(0, 1), h(1)}).has_value());
  EXPECT_EQ(c->circuits.size(), 2u);

  // Once filing has ended the classes are only read.
  map.end_filing();
  EXPECT_EQ(map.find(k), c);
  EXPECT_EQ(c->surface_gates().front, (Circuit{h(f.inv().at(0)), t(0), x(2)}));
  testing::expect_panic([&] { map.add_entry(k, g, g, List(), Circuit{h(1)}); },
                        "Filing into a class map whose search has ended");
  testing::expect_panic([&] { map.add_entry(k + 1, g, g, List(), Circuit{h(1)}); },
                        "Filing into a class map whose search has ended");
  EXPECT_EQ(map.size(), 2u);
}

TEST(RawECCs, SimplifySortsClassesAndKeepsTheQubitCount) {
  const Evaluator e = seeded_evaluator(3, 3);
  RawECCs map(e);
  map.set_drop(true);
  // Keys in every shard; the result does not depend on where they sit.
  const Circuit circuits[] = {{h(1)}, {h(0), h(0)}, {cx(0, 1)}};
  std::uint64_t key = 0x9e3779b97f4a7c15ULL;
  for (const Circuit& c : circuits) {
    ASSERT_TRUE(map.add_entry(key, id(3), id(3), List(), Circuit{c.back()}).has_value());
    key = key * 6364136223846793005ULL + 1442695040888963407ULL;
  }
  const ECCs s = map.simplify();
  EXPECT_EQ(s.nqubits(), 3u);
  ASSERT_EQ(s.size(), 4u);
  // Class order: [] first, then cx(0, 1), h(0) (the renumbered h(1)) ...
  EXPECT_EQ(s.at(0)[0].first, Circuit{});
  EXPECT_EQ(s.at(1)[0].first, Circuit{cx(0, 1)});
  EXPECT_EQ(s.at(2)[0].first, Circuit{h(0)});
  EXPECT_EQ(s.at(3)[0].first, Circuit{h(0)});
  EXPECT_TRUE(std::ranges::is_sorted(s));
}

TEST(RawECCs, MovingHandsTheNodesOver) {
  const Evaluator e = seeded_evaluator(2, 3);
  RawECCs a(e);
  a.set_drop(true);
  ASSERT_TRUE(a.add_entry(7, id(2), id(2), List(), Circuit{h(0)}).has_value());
  RawECCs b = std::move(a);
  EXPECT_EQ(b.size(), 2u);
  EXPECT_TRUE(b.drop());
  EXPECT_EQ(a.size(), 0u);  // NOLINT: a moved-from map is empty and frees nothing
  EXPECT_FALSE(a.drop());
  RawECCs c(e);
  c = std::move(b);
  EXPECT_EQ(c.size(), 2u);
  // Each node is freed once, by `c` (the sanitizer build checks this).
}

TEST(RawECCs, TryEmplaceKeepsTheFirstClass) {
  const Evaluator e = seeded_evaluator(2, 3);
  RawECCs map(e);
  const auto [added, inserted] = map.try_emplace(99, CircuitECC::root(3));
  EXPECT_TRUE(inserted);
  EXPECT_EQ(added->circuits[0].front_perm, id(3));
  const auto [kept, again] = map.try_emplace(99, CircuitECC::root(4));
  EXPECT_FALSE(again);
  EXPECT_EQ(kept, added);
  EXPECT_EQ(kept->circuits[0].front_perm, id(3));
  std::size_t seen = 0;
  for (const auto& [key, cls] : map.classes()) {
    (void)cls;
    EXPECT_NE(map.find(key), nullptr);
    ++seen;
  }
  EXPECT_EQ(seen, map.size());
}

}  // namespace
}  // namespace morvane

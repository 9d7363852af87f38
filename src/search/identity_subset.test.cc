#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "circ/gates.h"
#include "search/raw_eccs.h"
#include "utils/testing.h"
#include "circ/testing.h"
#include "search/testing.h"

namespace morvane {
namespace {

using namespace testing;

using List = AliasList<Instr32>;

RawECCs quiet_generate(const Evaluator& e, std::vector<Gate16> gates, std::size_t max_size) {
  const int null = ::open("/dev/null", O_WRONLY);
  SearchResult r = RawECCs::generate(e, std::move(gates), max_size, SearchOptions{null, 0});
  ::close(null);
  return std::move(r.map);
}

// Runs f and expects a fatal assertion whose message ends with `tail`.
template <class F>
void expect_panic_ending(F&& f, const std::string& tail) {
  try {
    f();
    ADD_FAILURE() << "expected a fatal assertion ending with \"" << tail << "\"";
  } catch (const Panic& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.size() >= tail.size() && message.ends_with(tail)) << message;
  }
}

TEST(CheckIdentitySubset, AFinishedSearchHoldsItsOwnIdentities) {
  struct Case {
    std::vector<Gate16> gates;
    std::size_t n;
    std::size_t max_size;
  };
  const Case cases[] = {
      {{gates::H(), gates::CX()}, 2, 5},
      {{gates::H(), gates::CX()}, 3, 3},
      {{gates::H(), gates::T(), gates::CX()}, 2, 4},
      {{gates::H(), gates::T(), gates::CX()}, 3, 3},
  };
  std::uint8_t seed = 30;
  for (const Case& c : cases) {
    const Evaluator e = seeded_evaluator(c.n, seed++);
    const RawECCs map = quiet_generate(e, c.gates, c.max_size);
    map.check_identity_subset(map, e);
    // And in the classes another evaluator found.
    const Evaluator e2 = seeded_evaluator(c.n, seed++);
    const RawECCs other = quiet_generate(e2, c.gates, c.max_size);
    map.check_identity_subset(other, e2);
    // Keys of one evaluator mean nothing to another's map.
    expect_panic_ending([&] { map.check_identity_subset(other, e); }, "is absent from ecc1");
  }
}

TEST(CheckIdentitySubset, ChecksEveryChunkOfClasses) {
  // More classes than one chunk of 4,096, and a search is deterministic:
  // two runs give equal maps.
  const Evaluator e = seeded_evaluator(3, 40);
  const std::vector<Gate16> gate_set = {gates::H(), gates::T(), gates::CX()};
  RawECCs map = quiet_generate(e, gate_set, 5);
  const RawECCs copy = quiet_generate(e, gate_set, 5);
  ASSERT_GT(map.size(), 4096u);
  map.check_identity_subset(copy, e);
  // One class more, visited last (last shard, added last), is in the last
  // chunk; its gate is none of the search's. The map holds its node.
  const Instr32 odd = one(*Gate16::from_name("t1/2"), 0);
  CircuitECC c;
  c.circuits.push_back(CircTriple{id(3), id(3), List::cons(odd, List())});
  ASSERT_TRUE(map.try_emplace(~std::uint64_t{0} - 5, c).second);
  testing::expect_panic([&] { map.check_identity_subset(copy, e); },
                        fmt::format("Key {} of the member {} (0 1 2) is absent from ecc1", key_of(e, {odd}), odd));
}

TEST(CheckIdentitySubset, ChecksForAnInterruptBeforeEveryChunk) {
  const Evaluator e = seeded_evaluator(3, 44);
  const RawECCs map = quiet_generate(e, {gates::H(), gates::T(), gates::CX()}, 5);
  const std::size_t chunks = (map.size() + 4095) / 4096;
  ASSERT_GE(chunks, 2u);
  {
    InterruptAfter counting(0);
    map.check_identity_subset(map, e);
    EXPECT_EQ(counting.checks(), chunks);
  }
  const ECCs classes = map.simplify();
  for (std::size_t k : {std::size_t{1}, std::size_t{2}}) {
    InterruptAfter after(k);
    expect_interrupted([&] { map.check_identity_subset(map, e); });
  }
  // Nothing changed: the map reads and checks as before.
  EXPECT_EQ(map.simplify(), classes);
  map.check_identity_subset(map, e);
}

TEST(CheckedEquivalent, GivesTheSmallestReframedMember) {
  const Evaluator e = seeded_evaluator(2, 41);
  const RawECCs map = quiet_generate(e, {gates::H(), gates::T(), gates::CX()}, 3);
  for (const auto& [key, c] : map.classes()) {
    const Circuit first = c.circuits[0].stored_circuit();
    const ECCMember r = map.checked_equivalent(first, id(2), e);
    // The first member under its own first pair is itself with the
    // identity, so the smallest is no larger.
    EXPECT_LE(r, (ECCMember{first, id(2)}));
    EXPECT_EQ(key_of(e, r.first), key);
    // A trailing permutation carries over.
    const Permut32 swap = Permut32::from_iter({1, 0});
    const ECCMember rs = map.checked_equivalent(first, swap, e);
    EXPECT_EQ(key_of(e, rs.first), key);
  }
}

TEST(CheckedEquivalent, NeedsTheWholeCircuitsClass) {
  const Evaluator e = seeded_evaluator(1, 42);
  const RawECCs map(e);
  // No prefix of h(0) t(0) has a class, so nothing is certified, and the
  // final lookup misses.
  testing::expect_panic([&] { map.checked_equivalent(Circuit{h(0), t(0)}, id(1), e); },
                        fmt::format("key not found: {}", key_of(e, {h(0), t(0)})));
  EXPECT_EQ(map.checked_equivalent(Circuit{}, id(1), e), (ECCMember{{}, id(1)}));
  testing::expect_panic([&] { map.checked_equivalent(Circuit(64, x(0)), id(1), e); },
                        "Equivalences of circuits longer than 63 instructions cannot be reduced: 64 given");
}

TEST(CheckedEquivalent, ReductionsMustAgree) {
  // A class that claims h x equals h t: stripping h leaves x against t,
  // whose classes differ.
  const Evaluator e = seeded_evaluator(1, 43);
  RawECCs map(e);
  map.set_drop(true);
  const List h_node = List::cons(h(0), List());
  ASSERT_TRUE(map.add_entry(key_of(e, {x(0)}), id(1), id(1), List(), Circuit{x(0)}).has_value());
  ASSERT_TRUE(map.add_entry(key_of(e, {t(0)}), id(1), id(1), List(), Circuit{t(0)}).has_value());
  ASSERT_TRUE(map.add_entry(key_of(e, {h(0), t(0)}), id(1), id(1), h_node, Circuit{h(0), x(0)}).has_value());
  testing::expect_panic([&] { map.checked_equivalent(Circuit{h(0), t(0)}, id(1), e); },
                        "Non-deterministic equivalence detected during checked equivalence: \n CircuitECC {h(0) x(0) (0)} "
                        "vs h(0) t(0) \n x(0) (0) vs t(0) (0) \n x(0) (0) vs t(0) (0)");
  List(h_node).free_head();
}

TEST(ExportEquivalence, AcceptsAMemberOrReducesAgainstOne) {
  List ht = List::cons(t(0), List::cons(h(0), List()));
  CircuitECC c;
  c.circuits.push_back(CircTriple{id(1), id(1), ht});
  // The member itself, in the canonical frame: accepted as it stands.
  const auto [same1, same2] = c.export_equivalence(id(1), Circuit{h(0), t(0)}, id(1));
  EXPECT_EQ(same1, (ECCMember{{}, id(1)}));
  EXPECT_EQ(same2, (ECCMember{{}, id(1)}));
  // A first layer in common: both come back without it, the member first.
  const auto [m1, m2] = c.export_equivalence(id(1), Circuit{h(0), x(0)}, id(1));
  EXPECT_EQ(m1, (ECCMember{{t(0)}, id(1)}));
  EXPECT_EQ(m2, (ECCMember{{x(0)}, id(1)}));
  // Nothing in common with any member.
  testing::expect_panic([&] { c.export_equivalence(id(1), Circuit{x(0), x(0)}, id(1)); },
                        "No equivalence found during export_equivalence: h(0) t(0) (0) = x(0), x(0) (0)");
  List tail = ht.node()->tail;
  ht.free_head();
  tail.free_head();
}

TEST(ExportEquivalence, ReadsTheQueryInTheClassFrame) {
  // A member h(0) cx(0, 1) filed with front (1 0): canonical h(1) cx(1, 0).
  const Permut32 swap = Permut32::from_iter({1, 0});
  List node = List::cons(cx(0, 1), List::cons(h(0), List()));
  CircuitECC c;
  c.circuits.push_back(CircTriple{swap, swap, node});
  ASSERT_EQ(c.circuits[0].simplify(), (ECCMember{{h(1), cx(1, 0)}, id(2)}));
  // The query h(0) cx(0, 1) t(1) evaluated with front (1 0) reads h(1)
  // cx(1, 0) t(0): it shares both first layers.
  const auto [m1, m2] = c.export_equivalence(swap, Circuit{h(0), cx(0, 1), t(1)}, swap);
  EXPECT_EQ(m1, (ECCMember{{}, id(2)}));
  EXPECT_EQ(m2, (ECCMember{{t(0)}, id(2)}));
  List tail = node.node()->tail;
  node.free_head();
  tail.free_head();
}

}  // namespace
}  // namespace morvane

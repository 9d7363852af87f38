#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "circ/gates.h"
#include "search/raw_eccs.h"
#include "utils/fmt_join.h"
#include "utils/testing.h"
#include "circ/testing.h"
#include "search/testing.h"

namespace morvane {
namespace {

using namespace testing;

using List = AliasList<Instr32>;

// A search whose progress lines go nowhere.
RawECCs quiet_search(const Evaluator& e, const Circuit& instrs, std::size_t max_size) {
  const int null = ::open("/dev/null", O_WRONLY);
  SearchResult r = RawECCs::search(e, instrs, max_size, SearchOptions{null, 0});
  ::close(null);
  return std::move(r.map);
}

RawECCs quiet_generate(const Evaluator& e, std::vector<Gate16> gates, std::size_t max_size) {
  const int null = ::open("/dev/null", O_WRONLY);
  SearchResult r = RawECCs::generate(e, std::move(gates), max_size, SearchOptions{null, 0});
  ::close(null);
  return std::move(r.map);
}

std::vector<Circuit> stored_circuits(const CircuitECC& c) {
  std::vector<Circuit> out;
  for (const CircTriple& m : c.circuits) out.push_back(m.stored_circuit());
  return out;
}

TEST(ComputeNextKey, FollowsOneEdgeOfTheSearch) {
  const Evaluator e = seeded_evaluator(2, 11);
  const RawECCs map = quiet_generate(e, {gates::H(), gates::CX()}, 3);
  EXPECT_EQ(map.compute_next_key(e, e.initial_key() ^ 1, h(0)), std::nullopt);
  EXPECT_EQ(map.compute_next_key(e, e.initial_key(), h(0)), key_of(e, {h(0)}));
  EXPECT_EQ(map.compute_next_key(e, e.initial_key(), cx(1, 0)), key_of(e, {cx(0, 1)}));
  // A key the search never reached: four gates are more than it went to.
  const std::uint64_t k = key_of(e, {h(0), cx(0, 1), h(1)});
  ASSERT_NE(map.find(k), nullptr);
  EXPECT_EQ(map.find(key_of(e, {h(0), cx(0, 1), h(1), cx(1, 0)})), nullptr);
  EXPECT_EQ(map.compute_next_key(e, k, cx(1, 0)), std::nullopt);
}

TEST(ComputeNextKey, ExtendsTheFirstCircuitInProgramOrder) {
  const Evaluator e = seeded_evaluator(1, 12);
  const RawECCs map = quiet_search(e, {h(0), t(0), x(0)}, 3);
  const std::uint64_t k = key_of(e, {h(0), t(0)});
  const CircuitECC* c = map.find(k);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->circuits[0].stored_circuit(), (Circuit{h(0), t(0)}));
  const std::uint64_t forward = key_of(e, {h(0), t(0), x(0)});
  ASSERT_NE(forward, key_of(e, {t(0), h(0), x(0)}));
  EXPECT_EQ(map.compute_next_key(e, k, x(0)), forward);
}

TEST(FindEquivalents, ReframesTheClassOfAnyCircuit) {
  const Evaluator e = seeded_evaluator(3, 13);
  const RawECCs map = quiet_generate(e, {gates::H(), gates::CX()}, 3);
  // The empty circuit's class, the empty member first.
  const std::optional<ECC> empty = map.find_equivalents(e, Circuit{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)[0], (ECCMember{{}, id(3)}));
  EXPECT_EQ(empty->size(), map.find(e.initial_key())->circuits.size());
  // Not a Clifford circuit: in no class.
  EXPECT_FALSE(map.find_equivalents(e, Circuit{h(0), t(1)}).has_value());

  // Every class's first circuit, the search's own, comes back as itself
  // with the identity; every member is equivalent to it.
  for (const auto& [key, c] : map.classes()) {
    const Circuit first = c.circuits[0].stored_circuit();
    const std::optional<ECC> found = map.find_equivalents(e, first);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), c.circuits.size());
    EXPECT_EQ((*found)[0], (ECCMember{first, id(3)}));
    ECCs one{{*found}, 3};
    EXPECT_TRUE(one.check().empty()) << found->to_string();
  }

  // A relabelled query gets the members in its own frame.
  const std::optional<ECC> moved = map.find_equivalents(e, Circuit{cx(2, 1)});
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ((*moved)[0].first, (Circuit{cx(2, 1)}));

  // An evaluator of another qubit count finds nothing, or, should a key
  // meet, frames that do not fit.
  const Evaluator small = seeded_evaluator(2, 14);
  EXPECT_FALSE(map.find_equivalents(small, Circuit{}).has_value());
  RawECCs meeting(e);
  meeting.try_emplace(small.initial_key(), CircuitECC::root(3));
  testing::expect_panic([&] { meeting.find_equivalents(small, Circuit{}); },
                        "assertion failed: self.len() == other.len()");
}

TEST(SwitchEvaluator, KeepsEveryClassWholeUnderAnotherEvaluator) {
  const Evaluator e = seeded_evaluator(3, 15);
  const Evaluator e2 = seeded_evaluator(3, 16);
  const RawECCs map = quiet_generate(e, {gates::H(), gates::T(), gates::CX()}, 3);
  const RawECCs switched = map.switch_evaluator(e2);
  EXPECT_EQ(switched.nqubits(), 3u);
  EXPECT_TRUE(switched.drop());  // it holds the nodes it shares
  EXPECT_FALSE(switched.filed());  // its classes carry no surface gates
  ASSERT_EQ(switched.size(), map.size());
  for (const auto& [key, c] : map.classes()) {
    const CircuitECC* r = switched.find(key_of(e2, c.circuits[0].stored_circuit()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(stored_circuits(*r), stored_circuits(c));
    EXPECT_EQ(r->size(), c.circuits[0].stored_circuit().size());
    for (std::size_t i = 0; i < c.circuits.size(); ++i) {
      const CircTriple& m = r->circuits[i];
      EXPECT_EQ(m.circ.node(), c.circuits[i].circ.node());  // shared, not copied
      const FirstEvaluation ev = e2.evaluate(m.stored_circuit());
      EXPECT_EQ(m.front_perm, ev.front);
      EXPECT_EQ(m.back_perm, ev.back);
    }
  }

  // The same evaluator files every class under its old key.
  const RawECCs same = map.switch_evaluator(e);
  ASSERT_EQ(same.size(), map.size());
  for (const auto& [key, c] : map.classes()) {
    const CircuitECC* r = same.find(key);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(stored_circuits(*r), stored_circuits(c));
  }
  // Switching depends on the stored circuits and the evaluator only.
  EXPECT_EQ(switched.switch_evaluator(e).simplify(), same.simplify());
}

TEST(SwitchEvaluator, OutlivesItsSource) {
  const Evaluator e = seeded_evaluator(2, 17);
  const Evaluator e2 = seeded_evaluator(2, 18);
  const std::vector<Gate16> gate_set = {gates::H(), gates::T(), gates::CX()};
  auto source = std::make_unique<RawECCs>(quiet_generate(e, gate_set, 3));
  const RawECCs fresh = quiet_generate(e2, gate_set, 3);
  const ECCs expected = source->switch_evaluator(e2).simplify();
  auto switched = std::make_unique<RawECCs>(source->switch_evaluator(e2));
  auto again = std::make_unique<RawECCs>(switched->switch_evaluator(e));
  const ECCs expected_again = again->simplify();
  // Released in the order of making: the sanitizer build reports any node
  // read after it was freed, freed twice or never freed.
  source.reset();
  EXPECT_EQ(switched->simplify(), expected);
  // Every class found with e is one found with e2 as well.
  switched->check_identity_subset(fresh, e2);
  switched.reset();
  EXPECT_EQ(again->simplify(), expected_again);
  EXPECT_TRUE(again->find_equivalents(e, Circuit{h(0), t(0)}).has_value());
}

// An interrupted switch ends with `Interrupted` and releases the half-made
// map, which gives up exactly the holds it took: the source, and a map
// switched from it that shares its nodes, stay whole and usable (the
// sanitizer build reports any node freed early, twice or never).
TEST(SwitchEvaluator, InterruptLeavesTheMapsWhole) {
  const Evaluator e = seeded_evaluator(3, 21);
  const Evaluator e2 = seeded_evaluator(3, 22);
  auto source = std::make_unique<RawECCs>(quiet_generate(e, {gates::H(), gates::T(), gates::CX()}, 5));
  const ECCs classes = source->simplify();
  const ECCs switched_classes = source->switch_evaluator(e2).simplify();
  const ECCs switched_back = source->switch_evaluator(e).simplify();
  std::size_t checks = 0;
  {
    InterruptAfter counting(0);
    (void)source->switch_evaluator(e2);
    checks = counting.checks();
  }
  ASSERT_GT(checks, 4u);
  for (std::size_t k : {std::size_t{1}, checks / 2, checks}) {
    SCOPED_TRACE(k);
    InterruptAfter after(k);
    expect_interrupted([&] { (void)source->switch_evaluator(e2); });
  }
  EXPECT_EQ(source->simplify(), classes);
  auto switched = std::make_unique<RawECCs>(source->switch_evaluator(e2));
  EXPECT_EQ(switched->simplify(), switched_classes);
  {
    InterruptAfter after(checks / 2);
    expect_interrupted([&] { (void)switched->switch_evaluator(e); });
  }
  // The switched map now holds the only hold on every node.
  source.reset();
  EXPECT_EQ(switched->simplify(), switched_classes);
  EXPECT_EQ(switched->switch_evaluator(e).simplify(), switched_back);
}

// A hand-made map: the empty circuit's class and classes under made-up
// keys, whose nodes the map holds.
struct HandMade {
  explicit HandMade(const Evaluator& e) : map(e) { map.set_drop(true); }
  void file(std::uint64_t key, const Circuit& circuit) {
    List tail;
    for (std::size_t i = 0; i + 1 < circuit.size(); ++i) {
      tail = List::cons(circuit[i], tail);
      prefixes.push_back(tail);
    }
    const std::size_t n = map.nqubits();
    map.add_entry(key, id(n), id(n), tail, circuit);
  }
  ~HandMade() {
    for (List& l : prefixes) l.free_head();
  }
  RawECCs map;
  std::vector<List> prefixes;
};

TEST(SwitchEvaluator, ClassesMustStayApart) {
  const Evaluator e = seeded_evaluator(2, 19);
  const Evaluator e2 = seeded_evaluator(2, 20);
  {
    // h(0) and h(1) are one class under any evaluator.
    HandMade m(e);
    m.file(1, {h(0)});
    m.file(2, {h(1)});
    const FirstEvaluation ev = e2.evaluate(Circuit{h(0)});
    const std::string rekeyed = fmt::format(
        "CircuitECC {{ size: 1, front_gates: {{}}, back_gates: {{}}, circuits: [{} h(0) {}] }}", ev.front, ev.back);
    testing::expect_panic([&] { m.map.switch_evaluator(e2); },
                          "Hash collision detected during evaluator switch: " + rekeyed +
                              " vs CircuitECC { size: 1, front_gates: {h(1)}, back_gates: {h(1)}, "
                              "circuits: [(0 1) h(1) (0 1)] }");
  }
  {
    // The empty circuit's class takes no other class's place: h(0) h(0) is
    // the empty circuit under another key.
    HandMade m(e);
    m.file(3, {h(0), h(0)});
    testing::expect_panic([&] { m.map.switch_evaluator(e2); }, [&] {
      const CircuitECC& root = *m.map.find(e.initial_key());
      const CircuitECC& hh = *m.map.find(3);
      // Shards go by the top bits of the key: whichever comes first is in
      // place when the other meets it.
      const bool root_first = RawECCs::shard_of(e.initial_key()) <= RawECCs::shard_of(3);
      const CircuitECC& later = root_first ? hh : root;
      const Circuit first = root_first ? Circuit{} : Circuit{h(0), h(0)};
      const FirstEvaluation ev = e2.evaluate(first);
      return fmt::format(
          "Hash collision detected during evaluator switch: CircuitECC {{ size: {}, front_gates: {{}}, "
          "back_gates: {{}}, circuits: [{} {} {}] }} vs {}",
          first.size(), ev.front, fjoin(first, " "), ev.back, later.debug_string(true));
    }());
  }
  {
    HandMade m(e);
    m.file(4, {h(0)});
    m.map.find(4)->circuits.push_back(CircTriple{id(2), id(2), List()});
    testing::expect_panic([&] { m.map.switch_evaluator(e2); }, "Inconsistent ECC detected during evaluator switch");
  }
}

}  // namespace
}  // namespace morvane

#include <tbb/global_control.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "circ/gates.h"
#include "circ/testing.h"
#include "search/raw_eccs.h"
#include "search/testing.h"
#include "utils/testing.h"

namespace morvane {
namespace {

using namespace testing;

// Simplified with the pool held to the calling thread alone.
ECCs simplify_on_one_thread(const RawECCs& map) {
  const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  return map.simplify();
}

struct SearchCase {
  std::vector<Gate16> gates;
  std::size_t nqubits;
  std::size_t size;
  bool naive;
};

TEST(Simplify, MatchesTheSequentialReferenceOnSearches) {
  // Up to 19 members a class, permuted members (the search relabels), and
  // with the naive search many members of identity permutations; the
  // larger maps are cut into several buckets.
  const SearchCase cases[] = {
      {{gates::H(), gates::X(), gates::T(), gates::CX()}, 3, 5, false},
      {{gates::H(), gates::CX()}, 3, 6, false},
      {{gates::H(), gates::T(), gates::CX()}, 2, 6, false},
      {{gates::H(), gates::CX()}, 3, 4, true},
      {{gates::X(), gates::CX()}, 4, 4, false},
      {{gates::H(), gates::T()}, 1, 10, false},
      {{gates::H()}, 0, 3, false},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.nqubits) + " qubits, size " + std::to_string(c.size));
    const Evaluator e = seeded_evaluator(c.nqubits, 40);
    const SearchResult r = quietly([&] {
      return c.naive ? RawECCs::generate_naive(e, c.gates, c.size) : RawECCs::generate(e, c.gates, c.size);
    });
    const ECCs fast = r.map.simplify();
    EXPECT_EQ(fast.nqubits(), c.nqubits);
    EXPECT_EQ(fast.size(), r.map.size());
    EXPECT_EQ(fast, simplify_sequentially(r.map));
    expect_same_layout(fast, simplify_on_one_thread(r.map));
  }
}

// Random classes on n qubits, filed under keys spread over every shard:
// members of random circuits between random relabellings, some classes of
// many members, and many classes equal to others.
class RandomMap {
 public:
  RandomMap(std::size_t n, std::uint8_t seed)
      : evaluator_(seeded_evaluator(n, seed)), map_(evaluator_), rng_(seeded(seed)), n_(n) {}

  const RawECCs& map() const { return map_; }

  void add(std::size_t classes) {
    for (std::size_t k = 0; k < classes; ++k) {
      CircuitECC c;
      if (!made_.empty() && below(4) == 0) {
        c = made_[below(made_.size())];
      } else {
        const std::size_t members = below(10) == 0 ? 1 + below(40) : 1 + below(3);
        for (std::size_t m = 0; m < members; ++m) c.circuits.push_back(member());
        made_.push_back(c);
      }
      ASSERT_TRUE(map_.try_emplace(rng_.next_u64(), std::move(c)).second);
    }
  }

  // A class under a key of shard `shard`, its position there after those
  // already filed.
  void add_to_shard(std::size_t shard, CircuitECC c) {
    const std::uint64_t key =
        (std::uint64_t{shard} << (64 - RawECCs::kShardBits)) | (rng_.next_u64() >> RawECCs::kShardBits);
    ASSERT_TRUE(map_.try_emplace(key, std::move(c)).second);
  }

  CircTriple member() {
    std::vector<Instr32> program(below(7));
    for (Instr32& i : program) {
      const auto a = static_cast<std::uint8_t>(below(n_));
      const auto b = static_cast<std::uint8_t>((a + 1 + below(n_ - 1)) % n_);
      const std::size_t g = below(n_ > 1 ? 4 : 3);
      i = g == 0 ? h(a) : g == 1 ? x(a) : g == 2 ? t(a) : cx(a, b);
    }
    return CircTriple{any_perm(), any_perm(), lists_.make(program)};
  }

 private:
  std::size_t below(std::size_t bound) { return bound <= 1 ? 0 : rng_.next_u64() % bound; }
  Permut32 any_perm() { return Permut32::all(n_)[below(Permut32::all(n_).size())]; }

  Lists lists_;
  Evaluator evaluator_;
  RawECCs map_;
  ChaCha12Rng rng_;
  std::size_t n_;
  std::vector<CircuitECC> made_;
};

TEST(Simplify, MatchesTheSequentialReferenceOnHandMadeMaps) {
  for (std::size_t n : {1, 2, 3, 4}) {
    SCOPED_TRACE(n);
    RandomMap random(n, static_cast<std::uint8_t>(n));
    for (std::size_t classes : {0, 1, 500, 5000}) {
      random.add(classes);
      SCOPED_TRACE(random.map().size());
      const ECCs fast = random.map().simplify();
      EXPECT_EQ(fast, simplify_sequentially(random.map()));
      expect_same_layout(fast, simplify_on_one_thread(random.map()));
    }
  }
}

TEST(Simplify, ReportsTheFirstClassThatCannotBeSimplified) {
  const std::string no_members = "index out of bounds: the len is 0 but the index is 0";
  const std::string lengths = "assertion failed: self.len() == other.len()";
  CircuitECC mixed;
  mixed.circuits.push_back(CircTriple{id(3), id(2), AliasList<Instr32>()});
  expect_panic([&] { (void)mixed.simplify(); }, lengths);
  for (bool empty_first : {true, false}) {
    SCOPED_TRACE(empty_first);
    RandomMap map(3, 7);
    map.add(3000);
    // Shard order comes first in `classes()`; the classes of the shards
    // between the two are simplified at the same time, on other workers.
    map.add_to_shard(empty_first ? 2 : 25, CircuitECC{});
    map.add_to_shard(empty_first ? 25 : 2, mixed);
    map.add(3000);
    for (int run = 0; run < 5; ++run) {
      expect_panic([&] { (void)map.map().simplify(); }, empty_first ? no_members : lengths);
    }
  }
}

TEST(Simplify, InterruptsEndTheCallWithNothingMade) {
  RandomMap random(3, 11);
  random.add(20000);
  const ECCs expected = simplify_sequentially(random.map());
  std::size_t checks = 0;
  {
    InterruptAfter counting(0);
    EXPECT_EQ(random.map().simplify(), expected);
    checks = counting.checks();
  }
  // The sample, both passes and the sorting of the buckets.
  ASSERT_GE(checks, 4u);
  for (std::size_t k = 1; k <= checks; ++k) {
    SCOPED_TRACE(k);
    InterruptAfter interrupt(k);
    expect_interrupted([&] { (void)random.map().simplify(); });
  }
  EXPECT_EQ(random.map().simplify(), expected);
}

}  // namespace
}  // namespace morvane

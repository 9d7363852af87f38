/*
 * Checks that PreparedKeying gives the evaluator's key and tied pairs for random three-qubit
 * circuits in three ways: with every gate prepared, with only some prepared so the evaluator keys
 * the rest, and on the pool's worker threads at once.
 */
#include "search/prepared_keying.h"

#include <gtest/gtest.h>

#include <vector>

#include "circ/gates.h"
#include "utils/pool.h"
#include "utils/testing.h"
#include "circ/testing.h"

namespace morvane {
namespace {

using namespace testing;

// Circuits over h, t, cx and t1/2 (a gate without a kernel) on 3 qubits,
// drawn from a seeded generator.
std::vector<Circuit> random_circuits(std::size_t count) {
  const Gate16 root_t = *Gate16::from_name("t1/2");
  ChaCha12Rng rng = testing::seeded(50);
  std::vector<Circuit> out;
  for (std::size_t k = 0; k < count; ++k) {
    Circuit c;
    // Lengths run from 0 to 6, so empty circuits are keyed too.
    const std::size_t len = rng.next_u32() % 7;
    for (std::size_t i = 0; i < len; ++i) {
      const auto a = static_cast<std::uint8_t>(rng.next_u32() % 3);
      // b is a+1 or a+2 modulo 3, so it never equals a; for example, a=2 gives b=0 or b=1.
      const auto b = static_cast<std::uint8_t>((a + 1 + rng.next_u32() % 2) % 3);
      switch (rng.next_u32() % 4) {
        case 0: c.push_back(one(gates::H(), a)); break;
        case 1: c.push_back(one(gates::T(), a)); break;
        case 2: c.push_back(one(root_t, a)); break;
        default: c.push_back(two(gates::CX(), a, b)); break;
      }
    }
    out.push_back(c);
  }
  return out;
}

TEST(PreparedKeying, KeysAsTheEvaluatorDoes) {
  ChaCha12Rng rng = testing::seeded(51);
  const Evaluator e = Evaluator::from_random(3, rng);
  const std::vector<Circuit> circuits = random_circuits(300);
  const Circuit samples = {one(gates::H(), 0), one(gates::T(), 0), two(gates::CX(), 0, 1),
                           one(*Gate16::from_name("t1/2"), 2)};
  const PreparedKeying prepared(e, samples);
  // Without t: circuits with a t fall back on the evaluator.
  const PreparedKeying partial(e, Circuit{one(gates::H(), 0), two(gates::CX(), 0, 1)});
  // Keying every circuit in parallel makes several workers use their own scratch states at the
  // same time.
  const std::vector<Keyed> on_pool = par_map(circuits, [&](const Circuit& c) { return prepared.key(c); });
  for (std::size_t i = 0; i < circuits.size(); ++i) {
    const Evaluation want = e.evaluate_multiple(circuits[i]);
    // The pairs are compared as vectors, element by element, so their order must match as well as
    // their contents.
    const std::vector<PermPair> pairs(want.perms.begin(), want.perms.end());
    for (const Keyed& got : {prepared.key(circuits[i]), partial.key(circuits[i]), on_pool[i]}) {
      EXPECT_EQ(got.key, want.true_back_state.hash_value());
      EXPECT_EQ(std::vector<PermPair>(got.perms.begin(), got.perms.end()), pairs);
    }
  }
}

}  // namespace
}  // namespace morvane

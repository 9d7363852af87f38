/*
 * Tests qubit ordering and relabelling. OrderInfo is built directly or taken from states through
 * get_orderinfo, then refined with sort_eqclass_by_key and read back as spans, packed bits or
 * candidate permutations. StateVec is checked for the per-qubit keys behind its canonical order
 * and for apply_permutation, including its fatal refusals and the per-thread scratch pool it
 * fills. Random states come from fixed seeds, so every expected order is reproducible.
 */
#include "state/order_info.h"

#include <gtest/gtest.h>

#include <complex>
#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "state/state_vec.h"
#include "utils/testing.h"

namespace morvane {
namespace {

using testing::expect_panic;
using testing::seeded;

// Widens the uint8 entries to size_t so they compare against brace lists and print as numbers, not
// characters.
std::vector<std::size_t> vec(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// Keeps the range's own order, so callers can check that the unchanged order comes first.
std::vector<Permut32> candidates(const OrderInfo& oi) {
  std::vector<Permut32> out;
  for (Permut32 p : oi.as_perms()) out.push_back(p);
  return out;
}

TEST(OrderInfo, FreshOrderingIsOneClass) {
  const OrderInfo empty(0);
  EXPECT_TRUE(empty.permut().empty());
  EXPECT_EQ(vec(empty.eq_classes()), (std::vector<std::size_t>{0}));
  EXPECT_EQ(empty.as_bits(), std::make_pair(Permut32::identity(0), std::uint8_t{0}));
  const OrderInfo three(3);
  EXPECT_EQ(vec(three.permut()), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(vec(three.eq_classes()), (std::vector<std::size_t>{3}));
  EXPECT_EQ(three.get_eqclass_range(0), std::make_pair(std::size_t{0}, std::size_t{3}));
  // Positions 0-1 and 1-2 share the single class, so bits 0 and 1 are set.
  EXPECT_EQ(three.as_bits(), std::make_pair(Permut32::identity(3), std::uint8_t{0b11}));
  // A fresh order has exactly one class, so index 1 is already past the end.
  expect_panic([&] { (void)three.get_eqclass(1); },
               "index out of bounds: the len is 1 but the index is 1");
  expect_panic([] { OrderInfo(33); }, "An ordering covers at most 32 positions, not 33");
}

TEST(OrderInfo, RefiningSortsStablyAndSplitsRuns) {
  OrderInfo oi(5);
  const int first[] = {2, 1, 2, 0, 1};  // key of each qubit
  oi.sort_eqclass_by_key(0, [&](std::uint8_t q) { return first[q]; });
  // Stable sort by key: qubit 3 (key 0), then qubits 1 and 4 (key 1), then qubits 0 and 2 (key 2),
  // keeping the old relative order within each key.
  EXPECT_EQ(vec(oi.permut()), (std::vector<std::size_t>{3, 1, 4, 0, 2}));
  EXPECT_EQ(vec(oi.eq_classes()), (std::vector<std::size_t>{1, 3, 5}));
  EXPECT_EQ(vec(oi.get_eqclass(2)), (std::vector<std::size_t>{0, 2}));
  // Positions 1-2 and 3-4 are tied, giving bits 1 and 3.
  EXPECT_EQ(oi.as_bits().second, 0b1010);
  EXPECT_EQ(oi.as_bits().first, Permut32::from_iter({3, 1, 4, 0, 2}));

  // Refining the last class inserts its new end before the old one; a
  // class of one position stays as it is.
  oi.sort_eqclass_by_key(2, [](std::uint8_t q) { return q == 0 ? 1 : 0; });
  // Class 2 holds qubits 0 and 2 at positions 3 and 4; qubit 2 keys 0 and moves first, splitting
  // at 4.
  EXPECT_EQ(vec(oi.permut()), (std::vector<std::size_t>{3, 1, 4, 2, 0}));
  EXPECT_EQ(vec(oi.eq_classes()), (std::vector<std::size_t>{1, 3, 4, 5}));
  oi.sort_eqclass_by_key(0, [](std::uint8_t q) { return -q; });
  EXPECT_EQ(vec(oi.permut()), (std::vector<std::size_t>{3, 1, 4, 2, 0}));
  EXPECT_EQ(vec(oi.eq_classes()), (std::vector<std::size_t>{1, 3, 4, 5}));
  EXPECT_EQ(oi.as_bits().second, 0b0010);
}

TEST(OrderInfo, TieTableRows) {
  // Each count is the product of the factorials of the group sizes, e.g. mask 11 gives groups
  // {0,1,2} {3,4}: 3! * 2! = 12.
  const std::size_t counts[16] = {1, 2, 2, 6, 2, 4, 6, 24, 2, 4, 4, 12, 6, 12, 24, 120};
  const auto& table = EQMASK_TO_PERMS();
  for (unsigned m = 0; m < 16; ++m) {
    ASSERT_EQ(table[m].size(), counts[m]) << m;
    EXPECT_EQ(table[m][0], Permut32::identity(5));
    // The rows keep the order of the table of all permutations.
    const auto& all = Permut32::all(5);
    auto at = all.begin();
    for (Permut32 p : table[m]) {
      // Searching on from the previous match checks that each row is an in-order subsequence of
      // all(5).
      at = std::find(at, all.end(), p);
      ASSERT_NE(at, all.end()) << m << " " << p;
    }
  }
  // {0,1} {2,3} {4}: each permutation maps each group into itself.
  for (Permut32 p : table[0b0101]) {
    EXPECT_LT(p.at(0), 2);
    EXPECT_LT(p.at(1), 2);
    EXPECT_GE(p.at(2), 2);
    EXPECT_LT(p.at(2), 4);
    EXPECT_EQ(p.at(4), 4);
  }
}

TEST(OrderInfo, RandomStateHasNoTies) {
  auto rng = seeded(1);
  const StateVec s = StateVec::from_random(rng, 3);
  const OrderInfo oi = s.get_orderinfo();
  // Three classes for three qubits: every qubit is told apart from the others.
  EXPECT_EQ(oi.eq_classes().size(), 3u);
  const auto [perm, mask] = oi.as_bits();
  EXPECT_EQ(mask, 0);
  // With no ties the only candidate is the base order itself.
  EXPECT_EQ(candidates(oi), std::vector<Permut32>{perm});
  EXPECT_EQ(s.get_permutation(), perm);
}

TEST(OrderInfo, SymmetricStateTiesEveryQubit) {
  auto rng = seeded(2);
  const StateVec s3 = StateVec::from_random_symmetric(rng, 3);
  const OrderInfo oi = s3.get_orderinfo();
  // Amplitudes depend only on the number of set bits, so no key separates the qubits and the fresh
  // order survives.
  EXPECT_EQ(vec(oi.permut()), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(vec(oi.eq_classes()), (std::vector<std::size_t>{3}));
  EXPECT_EQ(oi.as_bits().second, 0b11);
  // Row 0b0011 permutes positions 0 to 2 among themselves, and cut to three positions that is
  // every permutation of three.
  EXPECT_EQ(candidates(oi), Permut32::all(3));  // identity first

  const OrderInfo five = StateVec::from_random_symmetric(rng, 5).get_orderinfo();
  EXPECT_EQ(five.as_bits().second, 15);
  EXPECT_EQ(five.as_perms().size(), 120u);
  EXPECT_EQ(candidates(five), Permut32::all(5));

  // The table covers five positions: six tied qubits (mask 31) have no row.
  const OrderInfo six = StateVec::from_random_symmetric(rng, 6).get_orderinfo();
  // Six tied positions set bits 0 to 4, one bit past the table's four-bit rows.
  EXPECT_EQ(six.as_bits().second, 31);
  const std::string refused =
      "At most 5 qubits can be ordered for evaluation, but this ordering has 6 positions";
  expect_panic([&] { (void)six.as_perms(); }, refused);
  // Without ties too: the candidates would not be permutations of six.
  OrderInfo untied(6);
  // Distinct keys give six classes of one qubit each, yet the position limit still applies.
  untied.sort_eqclass_by_key(0, [](std::uint8_t q) { return q; });
  expect_panic([&] { (void)untied.as_perms(); }, refused);
}

TEST(OrderInfo, CandidatesReorderWithinClasses) {
  // Positions (2 0 | 1 3): candidates permute within {2, 0} and {1, 3}.
  OrderInfo oi(4);
  const int key[] = {0, 1, 0, 1};
  oi.sort_eqclass_by_key(0, [&](std::uint8_t q) { return key[q]; });
  EXPECT_EQ(vec(oi.permut()), (std::vector<std::size_t>{0, 2, 1, 3}));
  const std::vector<Permut32> got = candidates(oi);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], Permut32::from_iter({0, 2, 1, 3}));
  for (Permut32 p : got) {
    EXPECT_EQ(p.len(), 4u);
    // Candidates cut to four positions leave nothing in the top bits.
    EXPECT_EQ(p.raw >> 28, 0u);
    EXPECT_EQ(key[p.at(0)], 0);
    EXPECT_EQ(key[p.at(1)], 0);
    EXPECT_EQ(key[p.at(2)], 1);
    EXPECT_EQ(key[p.at(3)], 1);
  }
  // No two candidates coincide.
  EXPECT_EQ(std::set<Permut32>(got.begin(), got.end()).size(), 4u);
}

TEST(OrderInfo, PerQubitKeyUsesTheUnsignedGridOrder) {
  // Qubit q's key: amplitude 2^q, then amplitude (2^n - 1) - 2^q.
  StateVec s = StateVec::zeros(2);
  s.set(1, Complex{0.5, 0.0});
  s.set(2, Complex{0.3, 0.0});
  EXPECT_EQ(s.get_permutation(), Permut32::from_iter({1, 0}));  // (0.3, 0.5) < (0.5, 0.3)
  s.set(2, Complex{-0.3, 0.0});
  // A negative part sorts after every non-negative one on the unsigned grid, so qubit 1 now comes
  // last.
  EXPECT_EQ(s.get_permutation(), Permut32::from_iter({0, 1}));  // negative sorts last
  // Equal on the grid: tied, in their old order.
  s.set(2, Complex{0.5 + 1e-9, 0.0});
  s.set(1, Complex{0.5, 0.0});
  // The 1e-9 difference is far below the 2^-24 grid step, so both qubits get equal keys and stay
  // tied in their old order.
  EXPECT_EQ(s.get_orderinfo().as_bits(), std::make_pair(Permut32::identity(2), std::uint8_t{1}));
  // Ties on the single-qubit amplitudes are broken by the all-but-one ones:
  // qubit 0 looks at amplitudes 1 and 6, qubit 1 at 2 and 5, qubit 2 at 4 and 3.
  StateVec t = StateVec::zeros(3);
  for (std::size_t i : {1, 2, 4}) t.set(i, Complex{0.5, 0.0});
  t.set(6, Complex{0.2, 0.0});
  t.set(5, Complex{0.1, 0.0});
  t.set(3, Complex{0.3, 0.0});
  // All first keys are 0.5; the second keys 0.2 (qubit 0), 0.1 (qubit 1) and 0.3 (qubit 2) put
  // qubit 1 first.
  EXPECT_EQ(t.get_orderinfo().as_bits(),
            std::make_pair(Permut32::from_iter({1, 0, 2}), std::uint8_t{0}));
  // No qubits at all.
  EXPECT_EQ(StateVec::zeros(0).get_orderinfo().as_bits().first, Permut32::identity(0));
}

TEST(ApplyPermutation, MovesEachQubitToItsLabel) {
  // (1 0) on two qubits: amplitudes 1 and 2 trade places.
  StateVec s = StateVec::zeros(2);
  // Each amplitude encodes its own index, so its destination shows where it came from.
  for (std::size_t i = 0; i < 4; ++i) s.set(i, Complex{static_cast<double>(i), -1.0 * i});
  s.apply_permutation(Permut32::from_iter({1, 0}));
  for (std::size_t i = 0; i < 4; ++i) {
    // Swapping the qubits exchanges index 1 (only qubit 0 set) with index 2 (only qubit 1 set); 0
    // and 3 stay.
    const std::size_t from = i == 1 ? 2 : i == 2 ? 1 : i;
    EXPECT_EQ(s.at(i), (Complex{static_cast<double>(from), -1.0 * from})) << i;
  }

  // In general the amplitude at i moves to permut_bv(i).
  auto rng = seeded(3);
  for (std::uint32_t n = 0; n <= 8; ++n) {
    const StateVec start = StateVec::from_random(rng, n);
    for (Permut32 p : {Permut32::identity(n), Permut32::all(n).back()}) {
      StateVec t = start.clone();
      t.apply_permutation(p);
      for (std::size_t i = 0; i < start.len(); ++i) {
        // With at most 8 qubits every index is below 256, so the uint8 cast loses nothing.
        const std::size_t j = p.permut_bv(static_cast<std::uint8_t>(i));
        ASSERT_EQ(t.re()[j].v, start.re()[i].v) << n << " " << p << " " << i;
        ASSERT_EQ(t.im()[j].v, start.im()[i].v) << n << " " << p << " " << i;
      }
    }
  }
}

TEST(ApplyPermutation, CanonicalOrderBecomesTheIdentity) {
  auto rng = seeded(4);
  for (std::uint32_t n = 1; n <= 5; ++n) {
    StateVec s = StateVec::from_random(rng, n);
    const Permut32 p = s.get_permutation();
    // Relabelling by the inverse of the canonical order moves the qubits into it, so the new
    // canonical order is the identity.
    s.apply_permutation(p.inv());
    EXPECT_EQ(s.get_permutation(), Permut32::identity(n)) << n;
  }
}

TEST(ApplyPermutation, RefusesAnythingButAPermutationOfAllQubits) {
  auto rng = seeded(5);
  const StateVec start = StateVec::from_random(rng, 3);
  struct Case {
    Permut32 perm;
    const char* message;
  };
  // Three kinds of refusal: too few positions, labels beyond the qubit count, and a repeated label
  // that only from_iter_unchecked can build.
  const Case cases[] = {
      {Permut32::from_iter({1, 0}),
       "Relabelling a state of 3 qubits needs a permutation of 3 positions, not (1 0)"},
      {Permut32::from_iter({3, 5, 0}),
       "Relabelling a state of 3 qubits needs a permutation of 3 positions, not (3 5 0)"},
      {Permut32::from_iter_unchecked({1, 1, 0}),
       "Relabelling a state of 3 qubits needs a permutation of 3 positions, not (1 1 0)"},
  };
  for (const Case& c : cases) {
    StateVec s = start.clone();
    expect_panic([&] { s.apply_permutation(c.perm); }, c.message);
    // Checks that validation runs before any amplitude moves.
    EXPECT_EQ(s, start);
  }
}

TEST(ApplyPermutation, ScratchPoolGrowsPerThread) {
  // A new thread starts with an empty scratch pool, unaffected by other tests.
  std::thread([] {
    EXPECT_EQ(state_vec_cache_size(), 0u);
    StateVec s = StateVec::zeros(3);
    s.apply_permutation(Permut32::identity(3));
    // One scratch state per qubit count from 0 to 3.
    EXPECT_EQ(state_vec_cache_size(), 4u);  // 0, 1, 2 and 3 qubits
    reserve_state_vec_cache(5);
    EXPECT_EQ(state_vec_cache_size(), 6u);
    reserve_state_vec_cache(2);
    // Reserving fewer than are held never shrinks the pool.
    EXPECT_EQ(state_vec_cache_size(), 6u);
    // The identity leaves the amplitudes but exchanges the arrays.
    s.set(5, Complex{1.0, 2.0});
    const Qreal* before = s.re().data();
    s.apply_permutation(Permut32::identity(3));
    // Even the identity goes through a scratch state, so the arrays are exchanged while the values
    // stay.
    EXPECT_NE(s.re().data(), before);
    EXPECT_EQ(s.at(5), (Complex{1.0, 2.0}));
  }).join();
}

}  // namespace
}  // namespace morvane

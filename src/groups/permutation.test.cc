/*
 * Exercises the packed permutation word: construction and its fatal checks, raw slot access and
 * the leftovers shrinking leaves, composition, inversion, masks, order and hash of the whole word,
 * the sorting networks and their swap lists, the cached permutation rows, and the postcard round
 * trip through a temporary file. Fatal paths are checked with their exact messages through
 * expect_panic, so any change to a message text must be mirrored here. Exhaustive tests draw their
 * inputs from Permut32::all, so they rely on those rows being complete.
 */
#include "groups/permutation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "utils/postcard.h"
#include "utils/testing.h"

namespace morvane {
namespace {

using testing::expect_panic;

// Walks iter() up to its sentinel, so every use also tests Permut32Iter.
std::vector<std::uint8_t> entries(Permut32 p) {
  std::vector<std::uint8_t> out;
  for (auto v : p.iter()) out.push_back(v);
  return out;
}

// Goes through the checked from_iter, so a bad literal here is fatal.
Permut32 P(std::initializer_list<std::uint8_t> v) { return Permut32::from_iter(v); }

TEST(Permut32, Identity) {
  EXPECT_EQ(Permut32::identity(0).raw, 0u);
  EXPECT_EQ(Permut32::identity(1).raw, 0x01000000u);
  // Entries 0, 1, 2 in 3-bit slots: 1<<3 | 2<<6 = 0x88, plus length 3 in bits 24..27.
  EXPECT_EQ(Permut32::identity(3).raw, 0x03000088u);
  EXPECT_EQ(Permut32::identity(8).raw, 0x08FAC688u);
  EXPECT_EQ(Permut32::identity(8).len(), 8u);
  EXPECT_EQ(Permut32::identity(8).to_string(), "(0 1 2 3 4 5 6 7)");
  EXPECT_EQ(Permut32::identity(0).to_string(), "()");
  for (std::size_t n = 0; n <= 8; ++n) {
    const Permut32 id = Permut32::identity(n);
    EXPECT_TRUE(id.is_identity());
    EXPECT_EQ(id * id, id);
    EXPECT_EQ(id.inv(), id);
    EXPECT_TRUE(id.generate_swaps().empty());
  }
  expect_panic([] { Permut32::identity(9); }, "Permutation length must be less than or equal to 8");
}

TEST(Permut32, FromIterChecksEachValueInOrder) {
  EXPECT_EQ(entries(P({3, 5})), (std::vector<std::uint8_t>{3, 5}));  // need not be 0..n-1
  EXPECT_EQ(P({7, 6, 5, 4, 3, 2, 1, 0}).len(), 8u);
  // No values gives raw 0, the same word as identity(0).
  EXPECT_EQ(Permut32::from_iter(std::vector<int>{}), Permut32::identity(0));
  expect_panic([] { P({0, 0}); }, "Permutation values must be unique");
  expect_panic([] { P({8}); }, "Permutation values must be less than 8");
  expect_panic([] { Permut32::from_iter(std::vector<int>{-1}); },
               "Permutation values must be less than 8");
  // The first offending value decides.
  expect_panic([] { P({8, 0, 0}); }, "Permutation values must be less than 8");
  // Values are checked one by one, so the repeated 0 stops the walk before 8 is reached.
  expect_panic([] { P({0, 0, 8}); }, "Permutation values must be unique");
  // Among eight distinct values below 8, a ninth must repeat one of them, so uniqueness fails
  // before any length limit is reached.
  expect_panic([] { P({0, 1, 2, 3, 4, 5, 6, 7, 0}); }, "Permutation values must be unique");
}

TEST(Permut32, FromIterUnchecked) {
  // Repeats pass unchecked; only the count of values is limited.
  EXPECT_EQ(Permut32::from_iter_unchecked({1, 1, 0}).to_string(), "(1 1 0)");
  expect_panic([] { Permut32::from_iter_unchecked(std::vector<int>(9, 0)); },
               "Permutation length must be less than or equal to 8");
}

TEST(Permut32, FromIterWithExt) {
  struct Case {
    std::size_t n;
    std::vector<std::uint8_t> set;
    const char* text;
  };
  // (3, {2}): position 0 takes 2, position 1 keeps 1, and position 2's own index is taken, so it
  // takes the smallest free value 0. (8, {6, 7}) likewise sends positions 6 and 7 to 0 and 1.
  const Case cases[] = {
      {4, {1, 3}, "(1 3 2 0)"},
      {3, {}, "(0 1 2)"},
      {3, {2}, "(2 1 0)"},
      {2, {5, 6, 7}, "(5 6)"},  // values past n positions are dropped
      {0, {1}, "()"},
      {8, {6, 7}, "(6 7 2 3 4 5 0 1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Permut32::from_iter_with_ext(c.n, c.set).to_string(), c.text) << c.text;
  }
  expect_panic([] { Permut32::from_iter_with_ext(3, {1, 1}); }, "Permutation values must be unique");
  expect_panic([] { Permut32::from_iter_with_ext(9, {}); },
               "Permutation length must be less than or equal to 8");
}

TEST(Permut32, SlotsAndLength) {
  Permut32 p = P({2, 0, 1});
  // Slot 7 of a three-entry word was never written, so it reads 0.
  EXPECT_EQ(p.at(7), 0);  // any slot, whatever the length
  expect_panic([&] { p.at(8); }, "assertion failed: idx < 8");
  p.set(1, 5);
  EXPECT_EQ(p.to_string(), "(2 5 1)");
  // Writing past the length changes the slot but not len().
  p.set(5, 7);
  EXPECT_EQ(p.len(), 3u);
  EXPECT_EQ(p.at(5), 7);

  // Shrinking keeps the slots, so growing again exposes them.
  const Permut32 q = P({0, 2, 1}).shrink(1);
  EXPECT_EQ(q.to_string(), "(0)");
  // The words differ in leftover slots 1 and 2, yet is_identity looks only at slot 0.
  EXPECT_NE(q, Permut32::identity(1));
  EXPECT_TRUE(q.is_identity());
  EXPECT_EQ(q.shrink(3).to_string(), "(0 2 1)");
  Permut32 r = q;
  r.set_len(2);
  EXPECT_EQ(r.to_string(), "(0 2)");
  expect_panic([&] { r.set_len(9); }, "Permutation length must be less than or equal to 8");
}

TEST(Permut32, IterIsARange) {
  const Permut32 p = P({4, 0, 3});
  EXPECT_EQ(entries(p), (std::vector<std::uint8_t>{4, 0, 3}));
  EXPECT_TRUE(entries(Permut32::identity(0)).empty());
  // The subrange with a default sentinel satisfies the ranges concepts, so algorithms and next
  // work on it.
  EXPECT_EQ(std::ranges::max(p.iter()), 4);
  const auto it = p.iter().begin();
  EXPECT_EQ(*std::ranges::next(it, 2), 3);
}

TEST(Permut32, CompositionAndInverse) {
  // For i = 0, 1, 2: q gives 2, 0, 1 and p at those slots gives 0, 1, 2, which is the identity.
  EXPECT_EQ(P({1, 2, 0}) * P({2, 0, 1}), Permut32::identity(3));
  EXPECT_EQ(P({1, 2, 0}).inv(), P({2, 0, 1}));
  EXPECT_EQ(P({1, 2, 0}).inverse(), P({2, 0, 1}));
  EXPECT_EQ(Permut32::identity(0) * Permut32::identity(0), Permut32::identity(0));
  expect_panic([] { (void)(Permut32::identity(2) * Permut32::identity(3)); },
               "assertion failed: self.len() == other.len()");
  // q acts first; entries of q may point past the length.
  EXPECT_EQ(P({5, 6}) * P({1, 0}), P({6, 5}));
  // q's entry 5 reads p's leftover slot 5, which holds 7.
  EXPECT_EQ(P({0, 1, 2, 3, 4, 7}).shrink(1) * P({5}), P({7}));

  const auto& row = Permut32::all(4);
  for (Permut32 p : row) {
    EXPECT_EQ(p * p.inv(), Permut32::identity(4));
    EXPECT_EQ(p.inv() * p, Permut32::identity(4));
    for (Permut32 q : row) {
      const Permut32 pq = p * q;
      // Checks (p*q)[i] = p[q[i]] for all 24 × 24 pairs.
      for (std::size_t i = 0; i < 4; ++i) ASSERT_EQ(pq.at(i), p.at(q.at(i)));
    }
  }
  // All 40320 permutations of length 8.
  for (Permut32 p : Permut32::all(8)) ASSERT_EQ(p * p.inv(), Permut32::identity(8));
}

TEST(Permut32, CoordinatePermute) {
  EXPECT_EQ(P({1, 0}).coordinate_permute(P({0, 2, 1})), std::make_pair(P({1, 0, 2}), P({0, 2, 1})));
  EXPECT_EQ(P({0, 2, 1}).coordinate_permute(P({1, 0})), std::make_pair(P({0, 2, 1}), P({1, 0, 2})));
  EXPECT_EQ(P({1, 0}).coordinate_permute(P({0, 1})), std::make_pair(P({1, 0}), P({0, 1})));
  const Permut32 id8 = Permut32::identity(8);
  EXPECT_EQ(Permut32::identity(0).coordinate_permute(id8), std::make_pair(id8, id8));
  // Leftover slots of a shrunk value are replaced by the fixed points.
  const Permut32 shrunk = P({1, 0, 2}).shrink(1);
  // Slot 0 keeps 1, and slots 1..7 become fixed points, so the leftover 0 in slot 1 is replaced
  // and the result repeats 1.
  EXPECT_EQ(shrunk.coordinate_permute(id8).first.to_string(), "(1 1 2 3 4 5 6 7)");
}

TEST(Permut32, SwapInputsAndMasks) {
  EXPECT_EQ(P({0, 1, 2}).swap_inputs(0, 2), P({2, 1, 0}));
  // Swapping a slot with itself XORs in a zero difference.
  EXPECT_EQ(P({3, 1}).swap_inputs(1, 1), P({3, 1}));
  EXPECT_EQ(Permut32::identity(8).swap_inputs(0, 7).to_string(), "(7 1 2 3 4 5 6 0)");
  expect_panic([] { Permut32::identity(2).swap_inputs(0, 8); }, "assertion failed: idx < 8");

  const Permut32 p = P({1, 2, 0});
  // Bit 0 goes to p[0] = 1.
  EXPECT_EQ(p.permut_bv(0b001), 0b010);
  EXPECT_EQ(p.permut_bv(0b111), 0b111);
  // Bit 3 lies at the length of three, so it is dropped.
  EXPECT_EQ(p.permut_bv(0b1000), 0);  // bits at or above the length are dropped
  EXPECT_EQ(P({7, 0}).permut_bv(0b11), 0b10000001);
  EXPECT_EQ(Permut32::identity(8).permut_bv(0xA5), 0xA5);
}

TEST(Permut32, IsIdentity) {
  EXPECT_TRUE(Permut32::identity(0).is_identity());
  EXPECT_FALSE(P({1, 0}).is_identity());
  EXPECT_FALSE(P({0, 1, 2, 3, 4, 5, 7, 6}).is_identity());
  EXPECT_FALSE(P({3}).is_identity());
}

TEST(Permut32, OrderAndHash) {
  // Shorter first, then the entry of the highest position decides.
  EXPECT_LT(P({7}), P({0, 1}));
  EXPECT_LT(P({7, 6, 5, 4, 3, 2, 1}), Permut32::identity(8));
  // Same length, so slot 2 decides: 1 against 2.
  EXPECT_LT(P({0, 2, 1}), P({1, 0, 2}));
  // Slot 2 ties at 0, so slot 1 decides: 1 against 2.
  EXPECT_LT(P({2, 1, 0}), P({1, 2, 0}));

  ValueHasher h;
  Permut32::identity(8).hash(h);
  // The raw word of identity(8), 0x08FAC688, fed low byte first.
  const unsigned char bytes[] = {0x88, 0xC6, 0xFA, 0x08};
  EXPECT_EQ(h.finish(), siphash13(bytes, sizeof bytes));
}

TEST(Permut32, Text) {
  EXPECT_EQ(P({0, 2, 1}).to_string(), "(0 2 1)");
  EXPECT_EQ(fmt::format("{}", P({3, 5})), "(3 5)");
  // The formatter inherits the string_view format spec, so width and alignment apply to the text.
  EXPECT_EQ(fmt::format("[{:>9}]", P({1, 0})), "[    (1 0)]");
  EXPECT_EQ(fmt::format("{}", Permut32::identity(0)), "()");
}

// A word read unchecked may claim more than eight positions: walking it must
// stop with a fatal assertion, never read a ninth slot.
TEST(Permut32, LengthAboveEightIsRefused) {
  // Length 15 with all entries zero, the kind of word read_postcard_permut32 can return.
  const Permut32 bad{0x0F000000};
  EXPECT_EQ(bad.len(), 15u);
  expect_panic([&] { (void)bad.to_string(); }, "assertion failed: idx < 8");
  expect_panic([&] { (void)bad.inv(); }, "assertion failed: idx < 8");
  expect_panic([&] { (void)(bad * bad); }, "assertion failed: idx < 8");
  expect_panic([&] { (void)bad.is_identity(); }, "assertion failed: idx < 8");
  expect_panic([&] { (void)bad.permut_bv(0xFF); }, "assertion failed: idx < 8");
  expect_panic([&] { (void)entries(bad); }, "assertion failed: idx < 8");
  // generate_swaps fails in the table lookup, not in checked_len, so its message differs from the
  // others.
  expect_panic([&] { (void)bad.generate_swaps(); },
               "index out of bounds: the len is 9 but the index is 15");
}

TEST(SortingNetworks, Sizes) {
  const std::size_t sizes[] = {0, 0, 1, 3, 5, 9, 12, 16, 19};
  for (std::size_t n = 0; n <= 8; ++n) {
    EXPECT_EQ(sorting_network(n).size(), sizes[n]) << n;
    // Every comparator is ordered and lies inside the length.
    for (const auto& [i, j] : sorting_network(n)) EXPECT_TRUE(i < j && j < n);
  }
  expect_panic([] { sorting_network(9); }, "index out of bounds: the len is 9 but the index is 9");
}

// Every permutation of every length, and every 0-1 sequence (which covers
// arrangements with repeated values), comes out sorted.
TEST(SortingNetworks, SortEveryArrangement) {
  for (std::size_t n = 0; n <= 8; ++n) {
    const auto net = sorting_network(n);
    const auto sort = [&](std::vector<int> a) {
      for (const auto& [i, j] : net) {
        if (a[j] < a[i]) std::swap(a[i], a[j]);
      }
      return a;
    };
    std::vector<int> a(n);
    std::iota(a.begin(), a.end(), 0);
    do {
      // Starting sorted, next_permutation visits all n! orders before returning false, and visits
      // the empty one once for n = 0.
      ASSERT_TRUE(std::ranges::is_sorted(sort(a))) << n;
    } while (std::next_permutation(a.begin(), a.end()));
    // All 2^n sequences of zeros and ones, written into the same vector a.
    for (unsigned bits = 0; bits < (1u << n); ++bits) {
      for (std::size_t i = 0; i < n; ++i) a[i] = (bits >> i) & 1;
      ASSERT_TRUE(std::ranges::is_sorted(sort(a))) << n << " " << bits;
    }
  }
}

std::vector<Swap> swaps(Permut32 p) {
  // Copies the inline SwapList into a vector so EXPECT_EQ can compare and print it.
  const SwapList kept = p.generate_swaps();
  return {kept.begin(), kept.end()};
}

TEST(GenerateSwaps, Examples) {
  EXPECT_EQ(swaps(P({1, 0})), (std::vector<Swap>{{0, 1}}));
  EXPECT_EQ(swaps(P({2, 0, 1})), (std::vector<Swap>{{0, 2}, {0, 1}}));
  EXPECT_TRUE(swaps(P({0})).empty());
  EXPECT_TRUE(swaps(Permut32::identity(0)).empty());
  // The first comparator sorts (2 1 0) in one step, and the rest find nothing to exchange.
  EXPECT_EQ(swaps(P({2, 1, 0})), (std::vector<Swap>{{0, 2}}));
}

// The kept comparators, applied as exchanges of positions, sort every
// permutation into the identity; they come in network order.
TEST(GenerateSwaps, SortEveryPermutation) {
  for (std::size_t n = 0; n <= 8; ++n) {
    const auto net = sorting_network(n);
    for (Permut32 p : Permut32::all(n)) {
      const SwapList kept = p.generate_swaps();
      Permut32 step = p;
      auto pos = net.begin();
      for (const auto& [i, j] : kept) {
        // Searching only after the previous match proves that the kept comparators come from the
        // network in its order.
        pos = std::find(pos, net.end(), Swap{i, j});
        ASSERT_NE(pos, net.end()) << p;
        ++pos;
        step = step.swap_inputs(i, j);
      }
      ASSERT_EQ(step, Permut32::identity(n)) << p;
    }
  }
}

TEST(AllPermutations, HeapOrder) {
  std::vector<std::string> row3;
  for (Permut32 p : Permut32::all(3)) row3.push_back(p.to_string());
  // Matches the Heap's rule trace: swap positions 0 and 1, then 0 and 2 at the odd level, and so
  // on.
  EXPECT_EQ(row3, (std::vector<std::string>{"(0 1 2)", "(1 0 2)", "(2 0 1)", "(0 2 1)", "(1 2 0)",
                                            "(2 1 0)"}));
  // The single permutation of no positions is raw 0.
  EXPECT_EQ(Permut32::all(0), std::vector<Permut32>{Permut32{0}});
  // Heap's algorithm changes one pair per step.
  const auto& row5 = Permut32::all(5);
  for (std::size_t k = 1; k < row5.size(); ++k) {
    int differing = 0;
    // Counts positions that differ from the previous row entry: exactly two means one exchange.
    for (std::size_t i = 0; i < 5; ++i) differing += row5[k].at(i) != row5[k - 1].at(i);
    ASSERT_EQ(differing, 2) << k;
  }
  // A freshly built row equals the cached one, so the table adds no reordering.
  EXPECT_EQ(Permut32::all_permutation(5), row5);
}

TEST(AllPermutations, RowsHoldEveryPermutationOnce) {
  const std::size_t sizes[] = {1, 1, 2, 6, 24, 120, 720, 5040, 40320};
  for (std::size_t n = 0; n <= 8; ++n) {
    const auto& row = Permut32::all(n);
    ASSERT_EQ(row.size(), sizes[n]) << n;
    EXPECT_EQ(row.front(), Permut32::identity(n));
    const std::set<Permut32> distinct(row.begin(), row.end());
    EXPECT_EQ(distinct.size(), row.size()) << n;
    for (Permut32 p : row) {
      ASSERT_EQ(p.len(), n);
      // A full mask maps to a full mask only if the n entries are distinct and below n, i.e. a
      // permutation of 0..n-1.
      ASSERT_EQ(p.permut_bv(static_cast<std::uint8_t>((1u << n) - 1)), (1u << n) - 1) << p;
    }
  }
  // The same address on both calls shows that the table is built once and then returned by
  // reference.
  EXPECT_EQ(&Permut32::all(8), &Permut32::all(8));
  expect_panic([] { Permut32::all(9); }, "index out of bounds: the len is 9 but the index is 9");
}

class PermutPostcard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and tests from sharing a file.
    dir_ = std::filesystem::temp_directory_path() /
           ("morvane-perm-" + std::to_string(::getpid()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "p.bin").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<std::uint8_t> file_bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write_file(const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(PermutPostcard, IdentityWords) {
  struct Case {
    std::size_t n;
    std::vector<std::uint8_t> bytes;
  };
  // identity(3) has raw 0x03000088. Split into 7-bit groups, low group first, with the high bit
  // set on all but the last byte: 0x88, 0x81, 0x80, 0x18.
  const Case cases[] = {
      {0, {0x00}},
      {1, {0x80, 0x80, 0x80, 0x08}},
      {2, {0x88, 0x80, 0x80, 0x10}},
      {3, {0x88, 0x81, 0x80, 0x18}},
      {8, {0x88, 0x8D, 0xEB, 0x47}},
  };
  for (const auto& c : cases) {
    {
      PostcardWriter w(path_);
      write_postcard(w, Permut32::identity(c.n));
      w.finish();
    }
    EXPECT_EQ(file_bytes(), c.bytes) << c.n;
    PostcardReader r(path_);
    EXPECT_EQ(read_postcard_permut32(r), Permut32::identity(c.n));
  }
}

// Words are taken as stored: any 32-bit value, checked by nobody.
TEST_F(PermutPostcard, ReadsAnyWordUnchecked) {
  // Five bytes carry 0xFFFFFFFF, with the last byte holding the top four bits. The final 0x00 is a
  // second word, 0.
  write_file({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00});
  PostcardReader r(path_);
  EXPECT_EQ(read_postcard_permut32(r).raw, 0xFFFFFFFFu);
  EXPECT_EQ(read_postcard_permut32(r).raw, 0u);
}

TEST_F(PermutPostcard, BadWords) {
  // The first case sets a bit past 32 in its fifth byte; the second does not terminate within five
  // bytes. Both give the same error text.
  const std::vector<std::vector<std::uint8_t>> bad_varints = {
      {0xFF, 0xFF, 0xFF, 0xFF, 0x10},
      {0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
  };
  for (const auto& bytes : bad_varints) {
    write_file(bytes);
    PostcardReader r(path_);
    try {
      read_postcard_permut32(r);
      ADD_FAILURE() << "a bad varint was accepted";
    } catch (const PostcardError& e) {
      EXPECT_STREQ(e.what(),
                   "Found a varint that didn't terminate. Is the usize too big for this platform?");
    }
  }
  // Both bytes have the high bit set, so the file ends in the middle of a varint.
  write_file({0x88, 0x8D});
  PostcardReader r(path_);
  EXPECT_THROW(read_postcard_permut32(r), PostcardError);
}

}  // namespace
}  // namespace morvane

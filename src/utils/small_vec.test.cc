/*
 * Exercises SmallVec with two inline words: growth past the inline room, copies, moves, clearing,
 * positional edits and the panics on bad indices. Each test checks element order through a plain
 * vector built from the iterators.
 */
#include "utils/small_vec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace morvane {
namespace {

using Vec = SmallVec<std::uint32_t, 2>;

std::vector<std::uint32_t> items(const Vec& v) { return {v.begin(), v.end()}; }

TEST(SmallVec, StaysInlineUpToItsCapacity) {
  Vec v;
  EXPECT_TRUE(v.empty());
  v.push_back(1);
  v.push_back(2);
  EXPECT_TRUE(v.is_inline());
  // The third element doubles the capacity from 2 to 4 on the heap.
  v.push_back(3);
  EXPECT_FALSE(v.is_inline());
  // Doubling goes on through 8, 16, 32, 64 and 128 while keeping every earlier element.
  for (std::uint32_t i = 4; i <= 100; ++i) v.push_back(i);
  ASSERT_EQ(v.size(), 100u);
  for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(v[i], i + 1);
  EXPECT_EQ(v.front(), 1u);
  EXPECT_EQ(v.back(), 100u);
  EXPECT_TRUE(v.contains(57));
  EXPECT_FALSE(v.contains(0));
}

TEST(SmallVec, CopiesAreIndependentInlineOrNot) {
  for (std::uint32_t n : {1u, 2u, 3u, 9u}) {
    Vec a;
    for (std::uint32_t i = 0; i < n; ++i) a.push_back(i);
    // A copy reserves exactly the source's size, so pushing onto it may grow the copy's own block
    // alone.
    Vec b = a;
    b.push_back(99);
    EXPECT_EQ(a.size(), n);
    EXPECT_EQ(b.size(), n + 1);
    EXPECT_EQ(items(b).back(), 99u);
    Vec c;
    c.push_back(7);
    c = b;
    EXPECT_EQ(c, b);
    // Without the self check, size would be set to zero before the copy and the vector would end
    // up empty.
    c = c;  // self-assignment keeps the elements
    EXPECT_EQ(c, b);
  }
}

TEST(SmallVec, MovesHandOverAndLeaveEmpty) {
  for (std::uint32_t n : {1u, 5u}) {
    Vec a;
    for (std::uint32_t i = 0; i < n; ++i) a.push_back(i);
    const std::vector<std::uint32_t> before = items(a);
    // An inline source is copied byte for byte; a heap source hands over its pointer.
    Vec b = std::move(a);
    EXPECT_EQ(items(b), before);
    EXPECT_TRUE(a.empty());  // NOLINT: a moved-from vector is empty and usable
    EXPECT_TRUE(a.is_inline());
    a.push_back(4);
    EXPECT_EQ(items(a), std::vector<std::uint32_t>{4});
    Vec c{8, 9, 10};
    // c holds three elements on the heap, and that block is freed before b's elements are taken
    // over.
    c = std::move(b);
    EXPECT_EQ(items(c), before);
  }
}

TEST(SmallVec, ClearKeepsTheBlockAndEqualityComparesElements) {
  Vec a{1, 2, 3};
  a.clear();
  EXPECT_TRUE(a.empty());
  // Clearing keeps the capacity of 4, so the vector stays on the heap.
  EXPECT_FALSE(a.is_inline());
  a.push_back(5);
  EXPECT_EQ(a, (Vec{5}));
  EXPECT_NE(a, (Vec{5, 6}));
  EXPECT_NE(a, (Vec{6}));
}

TEST(SmallVec, InsertAndEraseKeepTheOtherElementsInOrder) {
  // Across the inline capacity and back: the heap block is kept.
  Vec v{1, 3};
  v.insert(1, 2);
  v.insert(0, 0);
  // An index equal to the size appends; this fifth element grows the capacity from 4 to 8.
  v.insert(4, 4);
  EXPECT_EQ(items(v), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  v.erase(0);
  // After the first erase the vector is 1, 2, 3, 4, so index 3 removes 4.
  v.erase(3);
  v.erase(1);
  EXPECT_EQ(items(v), (std::vector<std::uint32_t>{1, 3}));
  v.pop_back();
  v.pop_back();
  EXPECT_TRUE(v.empty());
  const std::vector<std::uint32_t> from{5, 6, 7};
  EXPECT_EQ(items(Vec(std::span<const std::uint32_t>(from))), from);
}

TEST(SmallVec, OutOfRangeEditsAreFatal) {
  Vec v{1};
  EXPECT_THROW(v.erase(1), Panic);
  // An index up to the size is allowed, so 2 is one past the end.
  EXPECT_THROW(v.insert(2, 0), Panic);
  v.pop_back();
  EXPECT_THROW(v.pop_back(), Panic);
  EXPECT_TRUE(v.empty());
}

}  // namespace
}  // namespace morvane

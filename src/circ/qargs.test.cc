/*
 * Tests QArgs16, a pair of qubit slots in which 255 marks an empty slot. A value's used slots run
 * from slot 0 up to the first empty one, and length, membership, slicing and iteration all stop
 * there. Indexing past that length is fatal. Order and hash are taken over both raw slots.
 */
#include "circ/qargs.h"
#include "utils/testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

using testing::expect_panic;

// Builds from both raw slots unchecked, so a test can place 255 in either slot.
QArgs16 pair(std::uint8_t a, std::uint8_t b) { return QArgs16{{a, b}}; }

TEST(QArgs16, LengthAndUsedSlots) {
  EXPECT_EQ(QArgs16{}.len(), 0u);
  EXPECT_EQ(pair(3, 255).len(), 1u);
  EXPECT_EQ(pair(3, 1).len(), 2u);
  // Slot 1 holds 4, but the first empty slot ends the used part, so contains(4) is false as well.
  EXPECT_EQ(pair(255, 4).len(), 0u);  // slot 1 is ignored once slot 0 is empty
  EXPECT_FALSE(pair(255, 4).contains(4));
  EXPECT_FALSE(pair(3, 255).contains(255));
  EXPECT_TRUE(pair(3, 1).contains(1));
  const QArgs16 two = pair(3, 1);
  const auto used = two.as_slice();
  EXPECT_EQ(std::vector<std::uint8_t>(used.begin(), used.end()), (std::vector<std::uint8_t>{3, 1}));
  std::vector<std::uint8_t> iterated;
  for (std::uint8_t q : pair(7, 255)) iterated.push_back(q);
  EXPECT_EQ(iterated, std::vector<std::uint8_t>{7});
}

TEST(QArgs16, IndexAndFromIter) {
  EXPECT_EQ(pair(3, 1)[1], 1);
  expect_panic([] { (void)pair(3, 255)[1]; }, "Index out of bounds");
  // The two out-of-range cases stop with different messages: index 1 on a length-1 value, and
  // index 2, which is past both slots.
  expect_panic([] { (void)pair(3, 1)[2]; }, "index out of bounds: the len is 2 but the index is 2");
  EXPECT_EQ(QArgs16::from_iter(std::vector<int>{}), QArgs16{});
  // A single value leaves slot 1 empty (255), while 0 is a real qubit and counts.
  EXPECT_EQ(QArgs16::from_iter(std::vector<int>{5}), pair(5, 255));
  EXPECT_EQ(QArgs16::from_iter(std::vector<int>{5, 0}), pair(5, 0));
  expect_panic([] { QArgs16::from_iter(std::vector<int>{1, 2, 3}); },
               "index out of bounds: the len is 2 but the index is 2");
}

TEST(QArgs16, OrderPutsEmptySlotsLast) {
  EXPECT_LT(pair(0, 1), pair(0, 2));
  // Slots compare as plain numbers, so an empty 255 sorts after every qubit, and the empty default
  // sorts after any one-qubit value.
  EXPECT_LT(pair(0, 7), pair(0, 255));
  EXPECT_LT(pair(0, 255), pair(1, 0));
  EXPECT_LT(pair(7, 255), QArgs16{});
}

TEST(QArgs16, HashIsAFixedArray) {
  ValueHasher a, b;
  pair(3, 255).hash(a);
  // A count of 2 comes before both slots, and the empty 255 is included, so the hash does not
  // depend on len().
  const unsigned char bytes[] = {2, 0, 0, 0, 3, 255};
  b.write_bytes(bytes, sizeof bytes);
  EXPECT_EQ(a.finish(), b.finish());
}

}  // namespace
}  // namespace morvane

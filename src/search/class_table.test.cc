#include "search/class_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace morvane {
namespace {

// A class told apart by the word of its one member's front permutation.
CircuitECC tagged(std::uint32_t tag) {
  CircuitECC c;
  c.circuits.push_back(CircTriple{Permut32{tag}, Permut32{}, AliasList<Instr32>()});
  return c;
}

std::uint32_t tag_of(const CircuitECC& c) { return c.circuits[0].front_perm.raw; }

TEST(ClassTable, FindsWhatItHoldsThroughGrowthAndCollisions) {
  ClassTable t;
  EXPECT_EQ(t.find(0), nullptr);
  const std::uint64_t none[] = {1, 2};
  t.warm(none);
  // Keys sharing their low bits (one probe run), keys sharing their high
  // half (equal tags), key 0 and keys in no pattern.
  std::vector<std::uint64_t> keys;
  for (std::uint64_t i = 0; i < 300; ++i) keys.push_back(i << 40 | 5);
  for (std::uint64_t i = 0; i < 300; ++i) keys.push_back(0xABCDEF0100000000ULL | i * 7919);
  keys.push_back(0);
  // Keys that differ only in the top bits, which slots do not keep.
  for (std::uint64_t i = 1; i < 64; ++i) keys.push_back(i << 58 | 0x1234);
  std::uint64_t x = 88172645463325252ULL;
  for (int i = 0; i < 3000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    keys.push_back(x);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto [c, added] = t.try_emplace(keys[i], tagged(static_cast<std::uint32_t>(i)));
    ASSERT_TRUE(added) << i;
    EXPECT_EQ(tag_of(*c), i);
  }
  ASSERT_EQ(t.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const CircuitECC* c = t.find(keys[i]);
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(tag_of(*c), i);
  }
  // Warming reads only: nothing changes, whatever the keys.
  t.warm(std::span<const std::uint64_t>(keys).subspan(0, 32));
  t.warm(std::span<const std::uint64_t>(keys));
  EXPECT_EQ(t.size(), keys.size());
  EXPECT_EQ(t.find(3ULL << 40 | 6), nullptr);
  EXPECT_EQ(t.find(0xABCDEF0100000001ULL), nullptr);
  // An existing key keeps its class.
  const auto [kept, added] = t.try_emplace(keys[7], tagged(99999));
  EXPECT_FALSE(added);
  EXPECT_EQ(tag_of(*kept), 7u);
  EXPECT_EQ(t.size(), keys.size());
  // Iteration: every class once, in the order added.
  std::size_t i = 0;
  for (const auto& [key, c] : t) {
    EXPECT_EQ(key, keys[i]);
    EXPECT_EQ(tag_of(c), i);
    ++i;
  }
  EXPECT_EQ(i, keys.size());
}

TEST(ClassTable, ShrinkingTheIndexKeepsPositionsAndLookups) {
  ClassTable t;
  t.shrink_index();
  EXPECT_EQ(t.position(7), ClassTable::npos);
  std::vector<std::uint64_t> keys;
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  const auto next = [&] {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return x;
  };
  const auto expect_all = [&] {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(t.position(keys[i]), i);
      EXPECT_EQ(t.at(i).key, keys[i]);
      EXPECT_EQ(tag_of(*t.find(keys[i])), i);
    }
  };
  // Sizes just past a growth (the index about three eighths full) and just
  // before one; the table keeps taking classes after each shrink.
  for (std::size_t target : {49u, 100u, 3073u, 6143u}) {
    while (keys.size() < target) {
      keys.push_back(next());
      ASSERT_TRUE(t.try_emplace(keys.back(), tagged(static_cast<std::uint32_t>(keys.size() - 1))).second);
    }
    t.shrink_index();
    expect_all();
    for (int k = 0; k < 100; ++k) EXPECT_EQ(t.position(next()), ClassTable::npos);
    t.warm(std::span<const std::uint64_t>(keys).last(16));
    EXPECT_FALSE(t.try_emplace(keys.front(), tagged(0)).second);
  }
  expect_all();
}

TEST(ClassTable, MovesAndClears) {
  ClassTable a;
  a.try_emplace(1, tagged(1)).first->circuits.push_back(CircTriple{});
  for (std::uint32_t k = 2; k < 200; ++k) a.try_emplace(k, tagged(k));
  ClassTable b = std::move(a);
  EXPECT_EQ(a.size(), 0u);  // NOLINT: a moved-from table is empty
  EXPECT_EQ(a.find(1), nullptr);
  ASSERT_EQ(b.size(), 199u);
  EXPECT_EQ(b.find(1)->circuits.size(), 2u);
  ClassTable c;
  c.try_emplace(5, tagged(5));
  c = std::move(b);
  EXPECT_EQ(tag_of(*c.find(5)), 5u);
  EXPECT_EQ(c.size(), 199u);
  c.clear();
  EXPECT_EQ(c.size(), 0u);
  EXPECT_EQ(c.find(5), nullptr);
  c.try_emplace(5, tagged(6));
  EXPECT_EQ(tag_of(*c.find(5)), 6u);
}

}  // namespace
}  // namespace morvane

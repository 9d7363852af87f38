#include "search/class_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace morvane {
namespace {

CircuitECC sized(std::uint32_t size) {
  CircuitECC c;
  c.size = size;
  return c;
}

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
  std::uint64_t x = 88172645463325252ULL;
  for (int i = 0; i < 3000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    keys.push_back(x);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto [c, added] = t.try_emplace(keys[i], sized(static_cast<std::uint32_t>(i)));
    ASSERT_TRUE(added) << i;
    EXPECT_EQ(c->size, i);
  }
  ASSERT_EQ(t.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const CircuitECC* c = t.find(keys[i]);
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(c->size, i);
  }
  // Warming reads only: nothing changes, whatever the keys.
  t.warm(std::span<const std::uint64_t>(keys).subspan(0, 32));
  t.warm(std::span<const std::uint64_t>(keys));
  EXPECT_EQ(t.size(), keys.size());
  EXPECT_EQ(t.find(3ULL << 40 | 6), nullptr);
  EXPECT_EQ(t.find(0xABCDEF0100000001ULL), nullptr);
  // An existing key keeps its class.
  const auto [kept, added] = t.try_emplace(keys[7], sized(99999));
  EXPECT_FALSE(added);
  EXPECT_EQ(kept->size, 7u);
  EXPECT_EQ(t.size(), keys.size());
  // Iteration: every class once, in the order added.
  std::size_t i = 0;
  for (const auto& [key, c] : t) {
    EXPECT_EQ(key, keys[i]);
    EXPECT_EQ(c.size, i);
    ++i;
  }
  EXPECT_EQ(i, keys.size());
}

TEST(ClassTable, MovesAndClears) {
  ClassTable a;
  a.try_emplace(1, sized(1)).first->front_gates.push_back(Instr32{});
  for (std::uint32_t k = 2; k < 200; ++k) a.try_emplace(k, sized(k));
  ClassTable b = std::move(a);
  EXPECT_EQ(a.size(), 0u);  // NOLINT: a moved-from table is empty
  EXPECT_EQ(a.find(1), nullptr);
  ASSERT_EQ(b.size(), 199u);
  EXPECT_EQ(b.find(1)->front_gates.size(), 1u);
  ClassTable c;
  c.try_emplace(5, sized(5));
  c = std::move(b);
  EXPECT_EQ(c.find(5)->size, 5u);
  EXPECT_EQ(c.size(), 199u);
  c.clear();
  EXPECT_EQ(c.size(), 0u);
  EXPECT_EQ(c.find(5), nullptr);
  c.try_emplace(5, sized(6));
  EXPECT_EQ(c.find(5)->size, 6u);
}

}  // namespace
}  // namespace morvane

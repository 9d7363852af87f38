/*
 * Tests HashTable64 with keys whose hash the test chooses. It covers replacing an entry under an
 * equal key, a collision that panics and leaves the table unchanged, address_or storing its
 * defaults only once, both lookups, and a key hashed through the bytes it writes.
 */
#include "utils/hash_table64.h"

#include <gtest/gtest.h>

#include <string>

#include "groups/permutation.h"

namespace morvane {
namespace {

// A key whose value hash the test chooses, so that collisions can be forced.
struct Key {
  std::string name;
  std::uint64_t forced_hash;
  std::uint64_t hash_value() const { return forced_hash; }
  friend bool operator==(const Key&, const Key&) = default;
};

using Table = HashTable64<Key, std::string>;

TEST(HashTable64, InsertReplacesTheSameKey) {
  Table t;
  // The returned hash is the key's own hash_value, 7.
  auto [h1, old1] = t.insert(Key{"a", 7}, "first");
  EXPECT_EQ(h1, 7u);
  EXPECT_FALSE(old1.has_value());

  // An equal key under the same hash replaces the value and returns the old one, and the table
  // still holds one entry.
  auto [h2, old2] = t.insert(Key{"a", 7}, "second");
  EXPECT_EQ(h2, 7u);
  ASSERT_TRUE(old2.has_value());
  EXPECT_EQ(*old2, "first");
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.address(7)->second, "second");
}

TEST(HashTable64, DifferentKeyUnderOneHashIsFatal) {
  Table t;
  t.insert(Key{"a", 7}, "kept");
  try {
    // The hash 7 is the same but the name differs, so insert finds the slot taken, its equality
    // check fails, and it panics before touching the stored entry.
    t.insert(Key{"b", 7}, "lost");
    FAIL() << "collision accepted";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "Hash collision detected in HashTable64");
  }
  // The table is unchanged.
  EXPECT_EQ(t.size(), 1u);
  const auto entry = t.address(7);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->first.name, "a");
  EXPECT_EQ(entry->second, "kept");
}

TEST(HashTable64, AddressOrStoresDefaultsOnlyWhenAbsent) {
  Table t;
  {
    auto [key, value] = t.address_or(42, Key{"d", 1}, "default");
    // The given hash is trusted, even though it is not the key's own.
    EXPECT_EQ(key.name, "d");
    EXPECT_EQ(value, "default");
    value = "changed";
  }
  {
    // Hash 42 is now present, so these defaults are dropped. The stored entry comes back, with the
    // value changed through the earlier reference.
    auto [key, value] = t.address_or(42, Key{"other", 42}, "ignored");
    EXPECT_EQ(key.name, "d");
    EXPECT_EQ(value, "changed");
  }
  EXPECT_EQ(t.size(), 1u);
}

TEST(HashTable64, AddressAndAddressMut) {
  Table t;
  EXPECT_FALSE(t.address(3).has_value());
  EXPECT_FALSE(t.address_mut(3).has_value());
  t.insert(Key{"k", 3}, "v");
  // address_mut gives a mutable reference to the stored value, so the append changes it in place.
  t.address_mut(3)->second += "w";
  const Table& ct = t;
  EXPECT_EQ(ct.address(3)->first, (Key{"k", 3}));
  EXPECT_EQ(ct.address(3)->second, "vw");
}

TEST(HashTable64, KeysWithoutOwnHashUseTheValueHash) {
  HashTable64<Permut32, int> t;
  const Permut32 p{0x02000001u};  // (1 0)
  auto [h, old] = t.insert(p, 1);
  const unsigned char le[] = {0x01, 0x00, 0x00, 0x02};
  // The hash is SipHash-1-3 of the value's four little-endian bytes, so it comes from the bytes
  // the key writes.
  EXPECT_EQ(h, siphash13(le, sizeof le));
  EXPECT_EQ(h, value_hash(p));
  EXPECT_FALSE(old.has_value());
  EXPECT_EQ(t.address(h)->second, 1);
}

}  // namespace
}  // namespace morvane

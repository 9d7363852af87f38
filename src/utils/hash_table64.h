#pragma once
// A map keyed by a value's precomputed 64-bit value hash that keeps the key
// beside its value. Lookups by hash (the proof tracker's dependency links)
// need no rehashing of the key; two different keys under one hash are a
// fatal error rather than a silent merge.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "utils/hash.h"
#include "utils/panic.h"

namespace morvane {

// The 64-bit hashes are already uniformly distributed: use them as they are.
struct IdentityHash {
  std::size_t operator()(std::uint64_t h) const noexcept { return static_cast<std::size_t>(h); }
};

template <class K, class V>
class HashTable64 {
 public:
  // Stores (key, value) under the key's value hash and returns that hash.
  // When the same key is already stored, the pair is replaced and the old
  // value returned; a different key under the same hash is fatal and leaves
  // the table unchanged.
  std::pair<std::uint64_t, std::optional<V>> insert(K key, V value) {
    const std::uint64_t h = value_hash(key);
    // try_emplace leaves key and value untouched when h is already present.
    auto [it, inserted] = map_.try_emplace(h, std::move(key), std::move(value));
    if (inserted) return {h, std::nullopt};
    Entry& e = it->second;
    if (!(e.key == key)) panic("Hash collision detected in HashTable64");
    std::optional<V> old(std::move(e.value));
    e.key = std::move(key);
    e.value = std::move(value);
    return {h, std::move(old)};
  }

  // The entry under `h`, storing the defaults there first when it is absent.
  // The hash is trusted: the default key is neither hashed nor compared.
  std::pair<const K&, V&> address_or(std::uint64_t h, K default_key, V default_value) {
    auto it = map_.try_emplace(h, std::move(default_key), std::move(default_value)).first;
    return {it->second.key, it->second.value};
  }

  std::optional<std::pair<const K&, const V&>> address(std::uint64_t h) const {
    auto it = map_.find(h);
    if (it == map_.end()) return std::nullopt;
    return std::pair<const K&, const V&>(it->second.key, it->second.value);
  }

  std::optional<std::pair<const K&, V&>> address_mut(std::uint64_t h) {
    auto it = map_.find(h);
    if (it == map_.end()) return std::nullopt;
    return std::pair<const K&, V&>(it->second.key, it->second.value);
  }

  std::size_t size() const { return map_.size(); }

 private:
  struct Entry {
    Entry(K k, V v) : key(std::move(k)), value(std::move(v)) {}
    K key;
    V value;
  };
  std::unordered_map<std::uint64_t, Entry, IdentityHash> map_;
};

}  // namespace morvane

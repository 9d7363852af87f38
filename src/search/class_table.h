#pragma once
// The table behind one shard of the raw class map: circuit key to raw class.
//
// A search files millions of circuits into millions of classes, nearly all
// lookups missing the caches, so the table is built for that: the classes
// sit in chunks in the order they were added (never moved, so growth costs
// no copy of them and no doubling of their memory), and a small
// open-addressing index of 8-byte slots leads to them. A slot holds the
// class's position and the high half of its key, so a probe seldom reads a
// class that is not the one sought. The key itself is the hash: circuit keys
// are uniformly distributed already.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <iterator>
#include <utility>
#include <vector>

#include "search/circuit_ecc.h"

namespace morvane {

class ClassTable {
 public:
  struct Entry {
    std::uint64_t key;
    CircuitECC value;
  };

  template <bool Const>
  class Iterator {
   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const Entry&, Entry&>;

    Iterator() = default;
    reference operator*() const { return table_->at(pos_); }
    Iterator& operator++() {
      ++pos_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++pos_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.pos_ == b.pos_; }

   private:
    friend class ClassTable;
    using Table = std::conditional_t<Const, const ClassTable, ClassTable>;
    Iterator(Table* table, std::size_t pos) : table_(table), pos_(pos) {}
    Table* table_ = nullptr;
    std::size_t pos_ = 0;
  };

  ClassTable() = default;
  ClassTable(ClassTable&& other) noexcept;
  ClassTable& operator=(ClassTable&& other) noexcept;
  ClassTable(const ClassTable&) = delete;
  ClassTable& operator=(const ClassTable&) = delete;
  ~ClassTable() { clear(); }

  std::size_t size() const { return size_; }

  CircuitECC* find(std::uint64_t key);
  const CircuitECC* find(std::uint64_t key) const { return const_cast<ClassTable*>(this)->find(key); }
  // Adds `c` under `key` unless a class is there; the class under the key
  // and whether it was added.
  std::pair<CircuitECC*, bool> try_emplace(std::uint64_t key, CircuitECC c);

  // Brings the index slots and the classes of keys about to be looked up
  // into the caches, all at once: loads that do not wait for one another
  // overlap their misses, where looking them up one by one would pay each
  // miss in turn. Reads only; the lookups themselves come after.
  void warm(std::span<const std::uint64_t> keys) const;

  // Classes in the order they were added.
  Iterator<true> begin() const { return {this, 0}; }
  Iterator<true> end() const { return {this, size()}; }
  Iterator<false> begin() { return {this, 0}; }
  Iterator<false> end() { return {this, size()}; }

  // Drops every class (their nodes are not freed: the map decides).
  void clear();

 private:
  // Chunks small enough for a map of few classes, large enough that the
  // chunk list of a big one stays in the caches.
  static constexpr std::size_t kChunkBits = 7;
  static constexpr std::size_t kChunk = std::size_t{1} << kChunkBits;

  Entry& at(std::size_t pos) { return chunks_[pos >> kChunkBits][pos & (kChunk - 1)]; }
  const Entry& at(std::size_t pos) const { return chunks_[pos >> kChunkBits][pos & (kChunk - 1)]; }

  // The slot of `key`, or the empty slot where it would go.
  std::size_t probe(std::uint64_t key) const;
  void grow();

  static std::uint64_t slot_for(std::uint64_t key, std::size_t pos) {
    return (key & 0xFFFFFFFF00000000ULL) | static_cast<std::uint64_t>(pos + 1);
  }

  // Raw storage for kChunk entries each, the first `size_` of them made.
  struct FreeChunk {
    void operator()(Entry* p) const noexcept;
  };
  std::vector<std::unique_ptr<Entry[], FreeChunk>> chunks_;
  // 0: empty; else the high half of the key and the entry position + 1.
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

static_assert(std::forward_iterator<ClassTable::Iterator<true>>);

}  // namespace morvane

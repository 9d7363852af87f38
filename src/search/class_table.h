#pragma once
// The table behind one shard of the raw class map: circuit key to raw class.
//
// A search files millions of circuits into millions of classes, nearly all
// lookups missing the caches, so the table is built for that: the classes
// sit in chunks in the order they were added (never moved, so growth costs
// no copy of them and no doubling of their memory), and a small
// open-addressing index of 4-byte slots leads to them. A slot holds the
// class's position and, in the bits the position leaves free, some bits of
// its key, so a probe seldom reads a class that is not the one sought. The
// key itself is the hash: circuit keys are uniformly distributed already.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "search/circuit_ecc.h"
#include "utils/pages.h"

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

  // No position.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  ClassTable() = default;
  ClassTable(ClassTable&& other) noexcept;
  ClassTable& operator=(ClassTable&& other) noexcept;
  ClassTable(const ClassTable&) = delete;
  ClassTable& operator=(const ClassTable&) = delete;
  ~ClassTable() { clear(); }

  std::size_t size() const { return size_; }

  // The position of the class under `key` (classes are numbered in the
  // order they were added), or npos.
  std::size_t position(std::uint64_t key) const;
  Entry& at(std::size_t pos) { return chunks_[pos >> kChunkBits][pos & (kChunk - 1)]; }
  const Entry& at(std::size_t pos) const { return chunks_[pos >> kChunkBits][pos & (kChunk - 1)]; }

  CircuitECC* find(std::uint64_t key);
  const CircuitECC* find(std::uint64_t key) const { return const_cast<ClassTable*>(this)->find(key); }
  // Adds `c` under `key` unless a class is there; the class under the key
  // and whether it was added. A new class takes the next position.
  std::pair<CircuitECC*, bool> try_emplace(std::uint64_t key, CircuitECC c);

  // Brings the index slots and the classes of keys about to be looked up
  // into the caches, all at once: loads that do not wait for one another
  // overlap their misses, where looking them up one by one would pay each
  // miss in turn. Reads only; the lookups themselves come after. `also` is
  // called with the position of the class each key's first slot leads to,
  // so that a caller can fetch what it keeps beside the class.
  template <class Also>
  void warm(std::span<const std::uint64_t> keys, const Also& also) const;
  void warm(std::span<const std::uint64_t> keys) const {
    warm(keys, [](std::size_t) {});
  }

  // Rebuilds the index as small as the load it allows during growth, for a
  // table that takes no more classes or few. Lookups stay as fast as in the
  // fullest table a growing one has.
  void shrink_index();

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
  // The fewest slots; their positions leave some key bits in each slot.
  static constexpr std::size_t kMinSlots = 64;

  // Where the probe for `key` starts: the low half of the key scaled onto
  // the slots, so that any number of slots works.
  std::size_t home(std::uint64_t key) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)) * slots_.size()) >> 32);
  }
  // The key bits a slot keeps: those above the low half, but below the top
  // bits, which pick the shard and so are alike for every class of a table.
  std::uint32_t tag(std::uint64_t key) const { return static_cast<std::uint32_t>(key >> 26) & ~pos_mask_; }
  std::size_t pos_of(std::uint32_t slot) const { return (slot & pos_mask_) - 1; }

  // The slot of `key`, or the empty slot where it would go.
  std::size_t probe(std::uint64_t key) const;
  // Makes the index `slots` long and fills it again.
  void rebuild(std::size_t slots);

  // Raw storage for kChunk entries each, the first `size_` of them made.
  struct FreeChunk {
    void operator()(Entry* p) const noexcept;
  };
  std::vector<std::unique_ptr<Entry[], FreeChunk>> chunks_;
  // 0: empty; else the class's position + 1 in the bits of `pos_mask_` and
  // its key's tag in the others.
  ZeroedArray<std::uint32_t> slots_;
  std::uint32_t pos_mask_ = 0;
  std::size_t size_ = 0;
};

// A key and one member inline: the size of nearly every class.
static_assert(sizeof(ClassTable::Entry) == 32);
static_assert(std::forward_iterator<ClassTable::Iterator<true>>);

template <class Also>
void ClassTable::warm(std::span<const std::uint64_t> keys, const Also& also) const {
  if (slots_.empty()) return;
  constexpr std::size_t kMax = 32;
  std::uint32_t found[kMax];
  const std::size_t n = std::min(keys.size(), kMax);
  for (std::size_t k = 0; k < n; ++k) found[k] = slots_[home(keys[k])];
  std::uint64_t sink = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (found[k] != 0) {
      sink += at(pos_of(found[k])).key;
      also(pos_of(found[k]));
    }
  }
  // The loads must happen although their values are not used.
  asm volatile("" : : "r"(sink));
}

}  // namespace morvane

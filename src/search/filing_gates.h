#pragma once
// The surface gates of the classes of one shard of the raw class map, kept
// while a search files into it.
//
// Filing compares a circuit's relabelled surface gates with those of the
// members its class holds, and nothing else reads them: once the search has
// ended, the members alone still tell them. So they live beside the map
// rather than in its classes, and are released with the search. A class is
// found by its position in the shard; a class that was never given gates
// has none. Nearly every class holds a handful of gates, which sit in its
// own small record; the few that outgrow it keep theirs in a list apart.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "circ/instr.h"
#include "search/surface_gates.h"
#include "utils/pages.h"
#include "utils/small_vec.h"

namespace morvane {

class FilingGates {
 public:
  FilingGates() = default;
  // Kept in place beside its shard.
  FilingGates(const FilingGates&) = delete;
  FilingGates& operator=(const FilingGates&) = delete;
  ~FilingGates();

  // The front gates of the class at `pos`, in the order they were added;
  // the same for its back gates.
  std::span<const Instr32> front(std::size_t pos) const { return sets(pos).first; }
  std::span<const Instr32> back(std::size_t pos) const { return sets(pos).second; }

  // Whether one of `front` is among the class's front gates or one of
  // `back` among its back gates.
  bool meets(std::size_t pos, const SurfaceGates& front, const SurfaceGates& back) const;
  // Adds to the class the gates it does not hold yet, in order.
  void add(std::size_t pos, const SurfaceGates& front, const SurfaceGates& back);
  // The same for a class that has none yet: it writes the record without
  // reading it first (see `map_pages` on pages read before they are
  // written).
  void open(std::size_t pos, const SurfaceGates& front, const SurfaceGates& back);

  // Starts bringing the record of the class at `pos` into the caches.
  void prefetch(std::size_t pos) const {
    if (has(pos)) __builtin_prefetch(&record(pos));
  }

 private:
  static constexpr std::size_t kInline = 5;
  static constexpr std::uint16_t kSpilled = 0xFFFF;
  // Records are mapped in chunks of this many; untouched pages of a chunk
  // cost nothing.
  static constexpr std::size_t kChunkBits = 16;

  // Front gates, then back gates, while both fit; else `front` is kSpilled
  // and the first gate's bytes hold the index of the class's list apart.
  struct Record {
    std::array<Instr32, kInline> gates;
    std::uint16_t front;
    std::uint16_t back;
  };
  // One per class while the search runs.
  static_assert(sizeof(Record) == 24);
  struct Spilled {
    // Front gates, then back gates.
    SmallVec<Instr32, 8> gates;
    std::uint32_t front;
  };
  // Lists apart are mapped in chunks of this many too: a vector of them
  // would leave each buffer it outgrew behind as a hole in the heap.
  static constexpr std::size_t kSpillChunkBits = 12;

  bool has(std::size_t pos) const { return (pos >> kChunkBits) < chunks_.size(); }
  const Record& record(std::size_t pos) const {
    return static_cast<const Record*>(chunks_[pos >> kChunkBits].data())[pos & ((std::size_t{1} << kChunkBits) - 1)];
  }
  std::pair<std::span<const Instr32>, std::span<const Instr32>> sets(std::size_t pos) const;
  static std::uint32_t spill_index(const Record& r);
  Spilled& spilled(std::uint32_t i) const {
    return static_cast<Spilled*>(spill_chunks_[i >> kSpillChunkBits].data())[i & ((1u << kSpillChunkBits) - 1)];
  }
  // The record of the class at `pos`, mapping chunks up to it.
  Record& record_for_update(std::size_t pos);
  using Set = SmallVec<Instr32, 8>;
  // Writes the sets into the record, or into a list apart when they do not
  // fit; the record holds no list yet.
  void store(Record& r, Set front, const Set& back);

  std::vector<PageBlock> chunks_;
  std::vector<PageBlock> spill_chunks_;
  std::uint32_t spills_ = 0;
};

}  // namespace morvane

/*
 * Runs the class table: classes are built in place at consecutive positions inside raw chunks, and
 * a linearly probed slot index leads from keys to them. Insertion grows the index before it passes
 * three-quarters load, rebuilding re-files every position, and clearing destroys the built classes
 * before the chunks go.
 */
#include "search/class_table.h"

#include <algorithm>
#include <bit>
#include <new>

#include "utils/panic.h"

namespace morvane {

void ClassTable::FreeChunk::operator()(Entry* p) const noexcept {
  ::operator delete(p, std::align_val_t{alignof(Entry)});
}

ClassTable::ClassTable(ClassTable&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      slots_(std::move(other.slots_)),
      pos_mask_(std::exchange(other.pos_mask_, 0)),
      size_(std::exchange(other.size_, 0)) {
  // The moves leave other with no chunks and a zero size, so this clear destroys nothing and only
  // resets its index and mask.
  other.clear();
}

ClassTable& ClassTable::operator=(ClassTable&& other) noexcept {
  if (this != &other) {
    clear();
    chunks_ = std::move(other.chunks_);
    slots_ = std::move(other.slots_);
    pos_mask_ = std::exchange(other.pos_mask_, 0);
    size_ = std::exchange(other.size_, 0);
    other.clear();
  }
  return *this;
}

void ClassTable::clear() {
  for (std::size_t pos = 0; pos < size_; ++pos) std::destroy_at(&at(pos));
  size_ = 0;
  chunks_.clear();
  slots_ = {};
  pos_mask_ = 0;
}

std::size_t ClassTable::probe(std::uint64_t key) const {
  const std::uint32_t t = tag(key);
  std::size_t i = home(key);
  while (true) {
    const std::uint32_t s = slots_[i];
    if (s == 0) return i;
    if ((s & ~pos_mask_) == t && at(pos_of(s)).key == key) return i;
    // The probe wraps around; it ends because the load stays at most three quarters, which leaves
    // an empty slot.
    if (++i == slots_.size()) i = 0;
  }
}

std::size_t ClassTable::position(std::uint64_t key) const {
  if (slots_.empty()) return npos;
  const std::uint32_t s = slots_[probe(key)];
  return s == 0 ? npos : pos_of(s);
}

CircuitECC* ClassTable::find(std::uint64_t key) {
  const std::size_t pos = position(key);
  return pos == npos ? nullptr : &at(pos).value;
}

// With 64 slots, adding a 48th class gives 4 * 48 = 192, not above 192, so it fits; a 49th gives
// 196 and first doubles the index to 128.
std::pair<CircuitECC*, bool> ClassTable::try_emplace(std::uint64_t key, CircuitECC c) {
  // At most three quarters full, so that probes stay short.
  if (4 * (size() + 1) > 3 * slots_.size()) rebuild(slots_.empty() ? kMinSlots : 2 * slots_.size());
  const std::size_t i = probe(key);
  if (slots_[i] != 0) return {&at(pos_of(slots_[i])).value, false};
  const std::size_t pos = size_;
  // A new chunk is needed only at a chunk boundary: position 128 with one chunk gives 128 >> 7 =
  // 1.
  if ((pos >> kChunkBits) == chunks_.size()) {
    std::unique_ptr<Entry[], FreeChunk> chunk(
        static_cast<Entry*>(::operator new(kChunk * sizeof(Entry), std::align_val_t{alignof(Entry)})));
    chunks_.push_back(std::move(chunk));
  }
  Entry* e = std::construct_at(&at(pos), Entry{key, std::move(c)});
  // Storing the position plus one keeps 0 free to mean an empty slot.
  slots_[i] = tag(key) | static_cast<std::uint32_t>(pos + 1);
  ++size_;
  return {&e->value, true};
}

void ClassTable::shrink_index() {
  // The fewest slots that hold size() at three-quarters load: 96 classes give (384 + 2) / 3 = 128.
  const std::size_t slots = std::max(kMinSlots, (4 * size() + 2) / 3);
  if (slots < slots_.size()) rebuild(slots);
}

void ClassTable::rebuild(std::size_t slots) {
  // Positions + 1 (below the slot count) take the low bits of a slot, so
  // the slot count must fit in 32 bits.
  check(slots <= std::size_t{1} << 31, "Too many classes in one shard of the class map");
  slots_ = ZeroedArray<std::uint32_t>(slots);
  // With 64 slots, bit_width gives 7 and the mask 127, enough for every position plus one; tags
  // keep the bits above.
  pos_mask_ = static_cast<std::uint32_t>((std::uint64_t{1} << std::bit_width(slots)) - 1);
  for (std::size_t pos = 0; pos < size(); ++pos) {
    const std::uint64_t key = at(pos).key;
    std::size_t i = home(key);
    // Keys in the table are distinct, so rebuilding compares no keys and just takes the first
    // empty slot.
    while (slots_[i] != 0) {
      if (++i == slots_.size()) i = 0;
    }
    slots_[i] = tag(key) | static_cast<std::uint32_t>(pos + 1);
  }
}

}  // namespace morvane

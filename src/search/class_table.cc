#include "search/class_table.h"

#include <algorithm>
#include <new>

#include "utils/panic.h"

namespace morvane {

void ClassTable::FreeChunk::operator()(Entry* p) const noexcept {
  ::operator delete(p, std::align_val_t{alignof(Entry)});
}

ClassTable::ClassTable(ClassTable&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      slots_(std::move(other.slots_)),
      mask_(std::exchange(other.mask_, 0)),
      size_(std::exchange(other.size_, 0)) {
  other.clear();
}

ClassTable& ClassTable::operator=(ClassTable&& other) noexcept {
  if (this != &other) {
    clear();
    chunks_ = std::move(other.chunks_);
    slots_ = std::move(other.slots_);
    mask_ = std::exchange(other.mask_, 0);
    size_ = std::exchange(other.size_, 0);
    other.clear();
  }
  return *this;
}

void ClassTable::clear() {
  for (std::size_t pos = 0; pos < size_; ++pos) std::destroy_at(&at(pos));
  size_ = 0;
  chunks_.clear();
  slots_.clear();
  mask_ = 0;
}

std::size_t ClassTable::probe(std::uint64_t key) const {
  const std::uint64_t tag = key & 0xFFFFFFFF00000000ULL;
  std::size_t i = static_cast<std::size_t>(key) & mask_;
  while (true) {
    const std::uint64_t s = slots_[i];
    if (s == 0) return i;
    if ((s & 0xFFFFFFFF00000000ULL) == tag && at(static_cast<std::size_t>(s & 0xFFFFFFFFU) - 1).key == key) {
      return i;
    }
    i = (i + 1) & mask_;
  }
}

CircuitECC* ClassTable::find(std::uint64_t key) {
  if (slots_.empty()) return nullptr;
  const std::uint64_t s = slots_[probe(key)];
  return s == 0 ? nullptr : &at(static_cast<std::size_t>(s & 0xFFFFFFFFU) - 1).value;
}

void ClassTable::warm(std::span<const std::uint64_t> keys) const {
  if (slots_.empty()) return;
  constexpr std::size_t kMax = 32;
  std::uint64_t found[kMax];
  const std::size_t n = std::min(keys.size(), kMax);
  for (std::size_t k = 0; k < n; ++k) found[k] = slots_[static_cast<std::size_t>(keys[k]) & mask_];
  std::uint64_t sink = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (found[k] != 0) sink += at(static_cast<std::size_t>(found[k] & 0xFFFFFFFFU) - 1).key;
  }
  // The loads must happen although their values are not used.
  asm volatile("" : : "r"(sink));
}

std::pair<CircuitECC*, bool> ClassTable::try_emplace(std::uint64_t key, CircuitECC c) {
  // At most three quarters full, so that probes stay short.
  if (4 * (size() + 1) > 3 * slots_.size()) grow();
  const std::size_t i = probe(key);
  if (slots_[i] != 0) return {&at(static_cast<std::size_t>(slots_[i] & 0xFFFFFFFFU) - 1).value, false};
  // Positions are stored in 32 bits beside the key's high half.
  check(size() < 0xFFFFFFFFU, "Too many classes in one shard of the class map");
  const std::size_t pos = size_;
  if ((pos >> kChunkBits) == chunks_.size()) {
    std::unique_ptr<Entry[], FreeChunk> chunk(
        static_cast<Entry*>(::operator new(kChunk * sizeof(Entry), std::align_val_t{alignof(Entry)})));
    chunks_.push_back(std::move(chunk));
  }
  Entry* e = std::construct_at(&at(pos), Entry{key, std::move(c)});
  slots_[i] = slot_for(key, pos);
  ++size_;
  return {&e->value, true};
}

void ClassTable::grow() {
  const std::size_t capacity = slots_.empty() ? 16 : 2 * slots_.size();
  slots_.assign(capacity, 0);
  mask_ = capacity - 1;
  for (std::size_t pos = 0; pos < size(); ++pos) {
    const std::uint64_t key = at(pos).key;
    std::size_t i = static_cast<std::size_t>(key) & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = slot_for(key, pos);
  }
}

}  // namespace morvane

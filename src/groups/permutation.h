#pragma once
// Packed permutations of at most eight positions.
#include <compare>
#include <cstddef>
#include <cstdint>

#include "utils/hash.h"
#include "utils/panic.h"

namespace morvane {

// The image of position i sits in bits 3i..3i+2, the length in bits 24..27.
struct Permut32 {
  std::uint32_t raw = 0;

  std::size_t len() const { return (raw >> 24) & 0xF; }
  // Reads any of the eight slots; the length is not consulted.
  std::uint8_t at(std::size_t i) const {
    check(i < 8, "assertion failed: idx < 8");
    return static_cast<std::uint8_t>((raw >> (3 * i)) & 7);
  }

  friend bool operator==(Permut32 a, Permut32 b) { return a.raw == b.raw; }
  friend auto operator<=>(Permut32 a, Permut32 b) { return a.raw <=> b.raw; }
  void hash(ValueHasher& h) const { h.write_u32(raw); }
};

}  // namespace morvane

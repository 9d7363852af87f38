#pragma once
// The qubit arguments of a compact instruction: at most two qubit indices in
// two bytes, used slots first, 255 marking an empty slot.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "utils/hash.h"
#include "utils/panic.h"

namespace morvane {

struct QArgs16 {
  static constexpr std::uint8_t kEmpty = 255;

  std::array<std::uint8_t, 2> slots{kEmpty, kEmpty};

  // A pair [255, x] has no qubits whatever x is.
  std::size_t len() const {
    if (slots[0] == kEmpty) return 0;
    return slots[1] == kEmpty ? 1 : 2;
  }
  // The used slots, in slot order.
  std::span<const std::uint8_t> as_slice() const { return {slots.data(), len()}; }
  const std::uint8_t* begin() const { return slots.data(); }
  const std::uint8_t* end() const { return slots.data() + len(); }

  bool contains(std::uint8_t q) const {
    for (std::uint8_t u : as_slice()) {
      if (u == q) return true;
    }
    return false;
  }

  std::uint8_t operator[](std::size_t i) const {
    if (i >= 2) out_of_bounds(i);
    check(slots[i] != kEmpty, "Index out of bounds");
    return slots[i];
  }

  // Fills slot 0, then slot 1; a third value is an index failure.
  template <class Range>
  static QArgs16 from_iter(const Range& values) {
    QArgs16 q;
    std::size_t i = 0;
    for (auto v : values) {
      if (i >= 2) out_of_bounds(i);
      q.slots[i++] = static_cast<std::uint8_t>(v);
    }
    return q;
  }

  // Lexicographic on the bytes: an empty slot sorts after every qubit.
  // Compared as one integer, slot 0 high: orders and canonical forms compare
  // instructions in their innermost loops.
  std::uint16_t order_key() const { return static_cast<std::uint16_t>(slots[0] << 8 | slots[1]); }
  friend bool operator==(const QArgs16& a, const QArgs16& b) { return a.order_key() == b.order_key(); }
  friend std::strong_ordering operator<=>(const QArgs16& a, const QArgs16& b) {
    return a.order_key() <=> b.order_key();
  }

  // A fixed array of two bytes: its length as a word, then the bytes.
  void hash(ValueHasher& h) const {
    h.write_word(2);
    h.write_u8(slots[0]);
    h.write_u8(slots[1]);
  }

 private:
  [[noreturn]] static void out_of_bounds(std::size_t i) {
    panic("index out of bounds: the len is 2 but the index is " + std::to_string(i));
  }
};

}  // namespace morvane

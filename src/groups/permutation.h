#pragma once
// Packed permutations of at most eight positions.
//
// Qubit relabellings travel everywhere (trailing permutations of circuits,
// the front and back permutations found by the evaluator, the candidates of
// canonical forms), so they live in one 32-bit word that is copied, compared
// and hashed as an integer and composed with shifts and masks.
#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <ranges>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "utils/hash.h"
#include "utils/panic.h"

namespace morvane {

class PostcardWriter;
class PostcardReader;
class Permut32Iter;
class SwapList;

// A comparator (i, j) of a sorting network, i < j; also a swap of positions.
using Swap = std::pair<std::uint8_t, std::uint8_t>;

// The image of position i sits in bits 3i..3i+2, the length in bits 24..27,
// bits 28..31 are zero. Operations read only the first `len()` entries
// (except `at`); the slots above may hold leftovers (after `shrink`, or in
// words read unchecked from files). Equality, order and hash are those of
// the whole word `raw`, leftovers included: shorter sorts first, then the
// entry of the highest position decides.
//
// A word read unchecked may claim a length of 9 to 15; operations that walk
// the entries then stop with the fatal "assertion failed: idx < 8" instead of
// reading a ninth slot that does not exist.
struct Permut32 {
  std::uint32_t raw = 0;

  // Entry i = i for i < n. n > 8 is fatal.
  static Permut32 identity(std::size_t n);

  // Entry i = the i-th value. Each value must be below 8 and unseen
  // (fatal otherwise); the values need not be 0..n-1.
  template <std::ranges::input_range R>
    requires std::integral<std::ranges::range_value_t<R>>
  static Permut32 from_iter(R&& values);
  static Permut32 from_iter(std::initializer_list<std::uint8_t> values) {
    return from_iter(std::span<const std::uint8_t>(values.begin(), values.size()));
  }

  // For callers that already know the values are at most 8 distinct values
  // below 8: nothing is checked but the count (a ninth value has no slot),
  // and each value is cut to its three bits so that it cannot spill into a
  // neighbouring slot.
  template <std::ranges::input_range R>
    requires std::integral<std::ranges::range_value_t<R>>
  static Permut32 from_iter_unchecked(R&& values);
  static Permut32 from_iter_unchecked(std::initializer_list<std::uint8_t> values) {
    return from_iter_unchecked(std::span<const std::uint8_t>(values.begin(), values.size()));
  }

  // Length n; the first positions take the ascending values of `set` in
  // order, later ones keep their own index when it is free, else take the
  // smallest free value; values left in the set are dropped. (4, {1, 3})
  // gives (1 3 2 0). A repeated set value is fatal.
  template <std::ranges::input_range R>
    requires std::integral<std::ranges::range_value_t<R>>
  static Permut32 from_iter_with_ext(std::size_t n, R&& set);
  static Permut32 from_iter_with_ext(std::size_t n, std::initializer_list<std::uint8_t> set) {
    return from_iter_with_ext(n, std::span<const std::uint8_t>(set.begin(), set.size()));
  }

  std::size_t len() const { return (raw >> 24) & 0xF; }
  // Reads any of the eight slots; the length is not consulted.
  std::uint8_t at(std::size_t i) const {
    check(i < 8, "assertion failed: idx < 8");
    return static_cast<std::uint8_t>((raw >> (3 * i)) & 7);
  }

  // In place: slot i becomes v (cut to three bits); the length is unchanged.
  void set(std::size_t i, std::uint8_t v) {
    check(i < 8, "assertion failed: idx < 8");
    raw = (raw & ~(7u << (3 * i))) | (static_cast<std::uint32_t>(v & 7) << (3 * i));
  }
  // In place: the length becomes n; no entry changes. n > 8 is fatal.
  void set_len(std::size_t n) {
    check(n <= 8, "Permutation length must be less than or equal to 8");
    raw = (raw & ~(0xFu << 24)) | (static_cast<std::uint32_t>(n) << 24);
  }
  // A copy of length n; no entry is cleared, so growing exposes whatever
  // the slots above the old length hold.
  Permut32 shrink(std::size_t n) const {
    Permut32 p = *this;
    p.set_len(n);
    return p;
  }

  // The entries of positions 0..len()-1 in order: a view of
  // `Permut32Iter` up to `std::default_sentinel`.
  auto iter() const;

  // r[p[i]] = i; the value is assumed to be a permutation of 0..n-1.
  Permut32 inv() const;
  Permut32 inverse() const { return inv(); }

  // (p * q)[i] = p[q[i]]: q acts first. Lengths must be equal (fatal).
  friend Permut32 operator*(Permut32 p, Permut32 q);

  // Both brought to the longer length by extending the shorter one with
  // fixed points.
  std::pair<Permut32, Permut32> coordinate_permute(Permut32 other) const;

  // A copy with the entries of positions i and j exchanged.
  Permut32 swap_inputs(std::size_t i, std::size_t j) const {
    check(i < 8 && j < 8, "assertion failed: idx < 8");
    const std::uint32_t d = ((raw >> (3 * i)) ^ (raw >> (3 * j))) & 7;
    return Permut32{raw ^ (d << (3 * i)) ^ (d << (3 * j))};
  }

  // The image of a set of positions: bit p[i] for every set bit i < len().
  std::uint8_t permut_bv(std::uint8_t mask) const;

  bool is_identity() const;

  // The comparators of the sorting network for this length that actually
  // exchange something, in network order. Applied as exchanges of positions
  // they sort the entries into 0, 1, ..., n-1; for SWAP gates on a circuit.
  SwapList generate_swaps() const;

  // Row n of the table of every permutation of n positions, identity first,
  // in Heap's-algorithm order. Built once, on first use, for all threads.
  static const std::vector<Permut32>& all(std::size_t n);
  // The builder of one row of that table.
  static std::vector<Permut32> all_permutation(std::size_t n);

  // "(0 2 1)", "()" when empty.
  std::string to_string() const;

  friend bool operator==(Permut32 a, Permut32 b) { return a.raw == b.raw; }
  friend auto operator<=>(Permut32 a, Permut32 b) { return a.raw <=> b.raw; }
  void hash(ValueHasher& h) const { h.write_u32(raw); }

  friend std::ostream& operator<<(std::ostream& os, Permut32 p) { return os << p.to_string(); }

 private:
  // Entries of the identity of length 8: i in slot i.
  static constexpr std::uint32_t kIdentityEntries = 0x00FAC688;
  static constexpr std::uint32_t entry_mask(std::size_t n) { return (1u << (3 * n)) - 1; }
  // The length as a walk bound: a length above 8 would name slots that do
  // not exist.
  std::size_t checked_len() const {
    const std::size_t n = len();
    check(n <= 8, "assertion failed: idx < 8");
    return n;
  }
  static Permut32 build(std::size_t n, std::uint32_t entries) {
    return Permut32{entries | (static_cast<std::uint32_t>(n) << 24)};
  }
};

// Yields entry `idx` of `perm` while `idx` is below the length.
class Permut32Iter {
 public:
  using value_type = std::uint8_t;
  using difference_type = std::ptrdiff_t;

  Permut32Iter() = default;
  Permut32Iter(Permut32 perm, std::uint8_t idx) : perm_(perm), idx_(idx) {}

  std::uint8_t operator*() const { return perm_.at(idx_); }
  Permut32Iter& operator++() {
    ++idx_;
    return *this;
  }
  Permut32Iter operator++(int) {
    Permut32Iter old = *this;
    ++idx_;
    return old;
  }
  friend bool operator==(const Permut32Iter& a, const Permut32Iter& b) = default;
  friend bool operator==(const Permut32Iter& it, std::default_sentinel_t) {
    return it.idx_ >= it.perm_.len();
  }

 private:
  Permut32 perm_;
  std::uint8_t idx_ = 0;
};

inline auto Permut32::iter() const {
  return std::ranges::subrange<Permut32Iter, std::default_sentinel_t>(Permut32Iter(*this, 0),
                                                                       std::default_sentinel);
}

// The comparators that `generate_swaps` keeps: at most the 19 of the
// longest network, held inline.
class SwapList {
 public:
  static constexpr std::size_t kCapacity = 19;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Swap operator[](std::size_t i) const { return items_[i]; }
  const Swap* begin() const { return items_.data(); }
  const Swap* end() const { return items_.data() + size_; }

  friend bool operator==(const SwapList& a, const SwapList& b) {
    return std::ranges::equal(a, b);
  }

 private:
  friend struct Permut32;
  void push_back(Swap s) { items_[size_++] = s; }

  std::array<Swap, kCapacity> items_{};
  std::size_t size_ = 0;
};

// The fixed sorting network for n positions (n <= 8): exchanging the
// elements at i and j whenever the one at j is smaller sorts every
// arrangement of length n.
std::span<const Swap> sorting_network(std::size_t n);

template <std::ranges::input_range R>
  requires std::integral<std::ranges::range_value_t<R>>
Permut32 Permut32::from_iter(R&& values) {
  std::uint32_t entries = 0;
  std::uint32_t seen = 0;
  std::size_t n = 0;
  for (auto v : values) {
    // Every value passing both checks is new and below 8, so at most eight
    // get through and `n` never exceeds 8.
    check(std::cmp_greater_equal(v, 0) && std::cmp_less(v, 8), "Permutation values must be less than 8");
    const auto u = static_cast<std::uint32_t>(v);
    check((seen & (1u << u)) == 0, "Permutation values must be unique");
    seen |= 1u << u;
    entries |= u << (3 * n);
    ++n;
  }
  return build(n, entries);
}

template <std::ranges::input_range R>
  requires std::integral<std::ranges::range_value_t<R>>
Permut32 Permut32::from_iter_unchecked(R&& values) {
  std::uint32_t entries = 0;
  std::size_t n = 0;
  for (auto v : values) {
    check(n < 8, "Permutation length must be less than or equal to 8");
    entries |= (static_cast<std::uint32_t>(v) & 7) << (3 * n);
    ++n;
  }
  return build(n, entries);
}

template <std::ranges::input_range R>
  requires std::integral<std::ranges::range_value_t<R>>
Permut32 Permut32::from_iter_with_ext(std::size_t n, R&& set) {
  check(n <= 8, "Permutation length must be less than or equal to 8");
  std::uint32_t entries = 0;
  std::uint32_t used = 0;
  auto it = std::ranges::begin(set);
  const auto last = std::ranges::end(set);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t v;
    if (it != last) {
      const auto s = *it;
      ++it;
      check(std::cmp_greater_equal(s, 0) && std::cmp_less(s, 8), "Permutation values must be less than 8");
      v = static_cast<std::uint32_t>(s);
      check((used & (1u << v)) == 0, "Permutation values must be unique");
    } else if ((used & (1u << i)) == 0) {
      v = static_cast<std::uint32_t>(i);
    } else {
      // At most i < 8 values are taken, so a free one exists.
      v = static_cast<std::uint32_t>(std::countr_one(used));
    }
    used |= 1u << v;
    entries |= v << (3 * i);
  }
  return build(n, entries);
}

// Postcard form: `raw` as a varint; read back as is, without any check.
void write_postcard(PostcardWriter& w, Permut32 p);
Permut32 read_postcard_permut32(PostcardReader& r);

}  // namespace morvane

template <>
struct fmt::formatter<morvane::Permut32> : fmt::formatter<std::string_view> {
  auto format(morvane::Permut32 p, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(p.to_string(), ctx);
  }
};

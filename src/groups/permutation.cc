/*
 * Implements the out-of-line Permut32 operations on the packed word, with 3 bits per entry and the
 * length in bits 24..27. Every walk over entries is bounded by checked_len, so a word claiming
 * more than eight positions stops fatally. Fixed sorting networks for lengths 0..8 feed
 * generate_swaps, which replays them on a working copy and keeps only the comparators that
 * exchange something. All permutations of each length are built once, in Heap's order, into a
 * function-local static table that all() returns by reference. The postcard form writes and reads
 * the raw word without checks.
 */
#include "groups/permutation.h"

#include <array>
#include <numeric>

#include "utils/postcard.h"

namespace morvane {

namespace {

// Comparator lists per length, read only through sorting_network. generate_swaps applies
// comparator (i, j) when the entry at j is smaller.
constexpr Swap kNet2[] = {{0, 1}};
constexpr Swap kNet3[] = {{0, 2}, {0, 1}, {1, 2}};
constexpr Swap kNet4[] = {{0, 2}, {1, 3}, {0, 1}, {2, 3}, {1, 2}};
constexpr Swap kNet5[] = {{0, 3}, {1, 4}, {0, 2}, {1, 3}, {0, 1},
                          {2, 4}, {1, 2}, {3, 4}, {2, 3}};
constexpr Swap kNet6[] = {{0, 5}, {1, 3}, {2, 4}, {1, 2}, {3, 4}, {0, 3},
                          {2, 5}, {0, 1}, {2, 3}, {4, 5}, {1, 2}, {3, 4}};
constexpr Swap kNet7[] = {{0, 6}, {2, 3}, {4, 5}, {0, 2}, {1, 4}, {3, 6}, {0, 1}, {2, 5},
                          {3, 4}, {1, 2}, {4, 6}, {2, 3}, {4, 5}, {1, 2}, {3, 4}, {5, 6}};
constexpr Swap kNet8[] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6},
                          {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}, {2, 4}, {3, 5},
                          {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};

// Indexed by length. Lengths 0 and 1 have nothing to sort, so their rows are empty spans.
constexpr std::array<std::span<const Swap>, 9> kNetworks = {
    std::span<const Swap>(), std::span<const Swap>(), kNet2, kNet3, kNet4,
    kNet5, kNet6, kNet7, kNet8,
};
// The longest network sets the capacity of SwapList, so generate_swaps can never push past its
// inline array.
static_assert(std::size(kNet8) == SwapList::kCapacity);

// Rows of the table are indexed by length; a length past the last row is an
// indexing fault of the caller.
void check_row(std::size_t n) {
  // Reported as an index fault on the nine-row table, giving the same text that all() and
  // sorting_network produce for lengths 9 and above.
  if (n > 8) panic(fmt::format("index out of bounds: the len is 9 but the index is {}", n));
}

}  // namespace

Permut32 Permut32::identity(std::size_t n) {
  check(n <= 8, "Permutation length must be less than or equal to 8");
  // The mask keeps the first 3n bits of the identity entries, e.g. for n = 3, 0xFAC688 & 0x1FF =
  // 0x088, giving raw 0x03000088.
  return build(n, kIdentityEntries & entry_mask(n));
}

Permut32 Permut32::inv() const {
  const std::size_t n = checked_len();
  std::uint32_t entries = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Writes i into slot p[i], e.g. for (1 2 0): slot 1 gets 0, slot 2 gets 1 and slot 0 gets 2,
    // giving (2 0 1).
    entries |= static_cast<std::uint32_t>(i) << (3 * ((raw >> (3 * i)) & 7));
  }
  return build(n, entries);
}

Permut32 operator*(Permut32 p, Permut32 q) {
  // The length comparison comes before checked_len, so a mismatch is reported as such even when
  // one length is above 8.
  check(p.len() == q.len(), "assertion failed: self.len() == other.len()");
  const std::size_t n = p.checked_len();
  std::uint32_t entries = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t qi = (q.raw >> (3 * i)) & 7;
    // Slot q[i] of p is read even when it lies past p's length: (5 6) * (1 0) gives p[1] = 6, then
    // p[0] = 5, so the result is (6 5).
    entries |= ((p.raw >> (3 * qi)) & 7) << (3 * i);
  }
  return Permut32::build(n, entries);
}

std::pair<Permut32, Permut32> Permut32::coordinate_permute(Permut32 other) const {
  const auto extend = [](Permut32 p, std::size_t to) {
    // Overwrites any leftover slots with fixed points before the length grows, so nothing stale is
    // exposed.
    for (std::size_t j = p.len(); j < to; ++j) p.set(j, static_cast<std::uint8_t>(j));
    p.set_len(to);
    return p;
  };
  if (len() < other.len()) return {extend(*this, other.len()), other};
  if (other.len() < len()) return {*this, extend(other, len())};
  // Equal lengths come back unchanged, leftovers included.
  return {*this, other};
}

std::uint8_t Permut32::permut_bv(std::uint8_t mask) const {
  const std::size_t n = checked_len();
  std::uint32_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Bit i moves to bit p[i], and only bits below the length are read: (7 0) with mask 0b11 gives
    // 0b10000001.
    if ((mask >> i) & 1) out |= 1u << ((raw >> (3 * i)) & 7);
  }
  return static_cast<std::uint8_t>(out);
}

bool Permut32::is_identity() const {
  // Only the first len() slots are compared, so a shrunk word with leftovers can be the identity
  // without equalling identity(n).
  return ((raw ^ kIdentityEntries) & entry_mask(checked_len())) == 0;
}

std::span<const Swap> sorting_network(std::size_t n) {
  // std::array indexing is unchecked, so the row is checked first.
  check_row(n);
  return kNetworks[n];
}

SwapList Permut32::generate_swaps() const {
  SwapList kept;
  Permut32 step = *this;
  // Uses len() rather than checked_len, so a length of 9 to 15 fails in check_row with the
  // index-out-of-bounds message.
  for (const auto& [i, j] : sorting_network(len())) {
    // The working copy carries earlier exchanges forward: (2 1 0) keeps only (0,2), after which it
    // is sorted and the later comparators find nothing to do.
    if (step.at(j) < step.at(i)) {
      kept.push_back({i, j});
      step = step.swap_inputs(i, j);
    }
  }
  return kept;
}

std::vector<Permut32> Permut32::all_permutation(std::size_t n) {
  check(n <= 8, "Permutation length must be less than or equal to 8");
  std::size_t count = 1;
  // n! is at most 40320 for n <= 8.
  for (std::size_t k = 2; k <= n; ++k) count *= k;
  std::vector<Permut32> out;
  out.reserve(count);

  // Heap's algorithm, iterative form: the arrangement itself first, then one
  // exchange per further arrangement.
  std::array<std::uint8_t, 8> a{};
  std::iota(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), std::uint8_t{0});
  std::array<std::size_t, 8> c{};
  // The values in a are a permutation of 0..n-1 by construction, so the unchecked builder is
  // enough.
  const auto emit = [&] { out.push_back(from_iter_unchecked(std::span(a.data(), n))); };
  emit();
  std::size_t k = 0;
  // For n of 0 or 1 the loop never runs, and the row holds only the starting arrangement.
  while (k + 1 < n) {
    if (c[k] <= k) {
      // Heap's rule: at even k, position c[k] goes with k+1, and at odd k, position 0 does. For n
      // = 3, (0 1 2) becomes (1 0 2), then (2 0 1).
      const std::size_t j = k % 2 == 0 ? c[k] : 0;
      std::swap(a[j], a[k + 1]);
      ++c[k];
      k = 0;
      emit();
    } else {
      // This level is exhausted, so its counter resets and the next level up takes its turn.
      c[k] = 0;
      ++k;
    }
  }
  return out;
}

const std::vector<Permut32>& Permut32::all(std::size_t n) {
  // One-time, thread-safe initialisation; read without locks afterwards.
  static const std::array<std::vector<Permut32>, 9> ALL_PERMUTATIONS = [] {
    std::array<std::vector<Permut32>, 9> rows;
    for (std::size_t len = 0; len <= 8; ++len) rows[len] = all_permutation(len);
    return rows;
  }();
  // Checked after the table exists, so all(9) still builds it before stopping.
  check_row(n);
  return ALL_PERMUTATIONS[n];
}

std::string Permut32::to_string() const {
  const std::size_t n = checked_len();
  std::string out = "(";
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) out += ' ';
    // Entries are below 8, so one digit each.
    out += static_cast<char>('0' + ((raw >> (3 * i)) & 7));
  }
  out += ')';
  return out;
}

// The whole word goes out, length and leftover slots alike.
void write_postcard(PostcardWriter& w, Permut32 p) { w.varint(p.raw); }

// No check is made here; a stored length of 9 to 15 only surfaces as a fatal error when the value
// is later walked.
Permut32 read_postcard_permut32(PostcardReader& r) { return Permut32{r.varint_u32()}; }

}  // namespace morvane

#pragma once
// Qubit-order information: a canonical order of a state's qubits, with the
// qubits that the state cannot tell apart grouped in equality classes. The
// evaluator keys circuits independently of qubit labels by trying, for a
// state, every reordering of its qubits within their classes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "groups/permutation.h"
#include "utils/panic.h"

namespace morvane {

class PermCandidates;

// Holds its positions inline: it is made for every candidate state of the
// search, so it allocates nothing. A state has at most 31 qubits.
class OrderInfo {
 public:
  static constexpr std::size_t kMaxPositions = 32;

  // Positions 0, 1, ..., n-1 in one class (for n = 0, no positions and the
  // single class end 0). n above kMaxPositions is fatal.
  explicit OrderInfo(std::size_t n);

  // permut()[k] is the qubit placed at position k.
  std::span<const std::uint8_t> permut() const { return {permut_.data(), n_}; }
  // The end (exclusive) of each class, strictly ascending; the last is n.
  std::span<const std::uint8_t> eq_classes() const { return {eq_classes_.data(), nclasses_}; }

  // (start, end) of class i.
  std::pair<std::size_t, std::size_t> get_eqclass_range(std::size_t i) const;
  // The qubits of class i, in their current order.
  std::span<const std::uint8_t> get_eqclass(std::size_t i) const;

  // Refines class i: its qubits are sorted stably by key(qubit), smallest
  // first, and each run of equal keys becomes a class of its own. Keys need
  // only be totally ordered (operator<=> and ==).
  template <class KeyFn>
  void sort_eqclass_by_key(std::size_t i, KeyFn key);

  // The order as a permutation (position k to permut()[k]) and the tie mask
  // whose bit j is set when positions j and j+1 share a class. Orders of
  // more than eight positions have no packed form (fatal).
  std::pair<Permut32, std::uint8_t> as_bits() const;

  // The candidate orders: this order with its qubits reordered within their
  // classes in every way, the unchanged order first. Drawn from a table
  // built once; nothing is allocated per call. The table covers five
  // positions, so at most 5 qubits can be ordered for evaluation (fatal
  // beyond).
  PermCandidates as_perms() const;

 private:
  std::array<std::uint8_t, kMaxPositions> permut_{};
  std::array<std::uint8_t, kMaxPositions + 1> eq_classes_{};
  std::size_t n_ = 0;
  std::size_t nclasses_ = 0;
};

// Row m lists the permutations of five positions, in the order of
// `Permut32::all(5)` (identity first), that map every group of the tie
// pattern m into itself: position k joins the group of position k-1 when
// bit k-1 of m is set.
const std::array<std::vector<Permut32>, 16>& EQMASK_TO_PERMS();

// The candidates of `OrderInfo::as_perms`: base * p cut to the base's length,
// for every p of a row of `EQMASK_TO_PERMS`. An input range of `Permut32`.
class PermCandidates {
 public:
  class iterator {
   public:
    using value_type = Permut32;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    iterator(Permut32 base, const Permut32* at) : base_(base), at_(at) {}

    Permut32 operator*() const;
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    Permut32 base_;
    const Permut32* at_ = nullptr;
  };

  PermCandidates(Permut32 base, std::span<const Permut32> row) : base_(base), row_(row) {}

  iterator begin() const { return {base_, row_.data()}; }
  iterator end() const { return {base_, row_.data() + row_.size()}; }
  std::size_t size() const { return row_.size(); }

 private:
  Permut32 base_;
  std::span<const Permut32> row_;
};

// Makes sure the calling thread's scratch states cover every qubit count
// from 0 to `size`. `StateVec::apply_permutation` calls it itself.
void reserve_state_vec_cache(std::size_t size);

// The number of scratch states the calling thread holds (entry k has k
// qubits).
std::size_t state_vec_cache_size();

template <class KeyFn>
void OrderInfo::sort_eqclass_by_key(std::size_t i, KeyFn key) {
  const auto [start, end] = get_eqclass_range(i);
  // Insertion sort: stable, allocation-free, and the classes hold at most a
  // few qubits.
  for (std::size_t p = start + 1; p < end; ++p) {
    const std::uint8_t q = permut_[p];
    const auto kq = key(q);
    std::size_t r = p;
    while (r > start && kq < key(permut_[r - 1])) {
      permut_[r] = permut_[r - 1];
      --r;
    }
    permut_[r] = q;
  }
  // Each change of key opens a new class, inserted before the end of the
  // class being walked.
  std::size_t at = i;
  for (std::size_t p = start + 1; p < end; ++p) {
    if (key(permut_[p]) == key(permut_[p - 1])) continue;
    for (std::size_t c = nclasses_; c > at; --c) eq_classes_[c] = eq_classes_[c - 1];
    eq_classes_[at] = static_cast<std::uint8_t>(p);
    ++nclasses_;
    ++at;
  }
}

}  // namespace morvane

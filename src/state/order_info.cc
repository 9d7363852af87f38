#include "state/order_info.h"

#include <bit>

#include <fmt/format.h>

#include "state/state_vec.h"
#include "utils/pool_thread_local.h"

namespace morvane {

namespace {

[[noreturn]] void index_out_of_bounds(std::size_t len, std::size_t index) {
  panic(fmt::format("index out of bounds: the len is {} but the index is {}", len, index));
}

// Each thread's scratch states: entry k has k qubits and meaningless
// contents. Relabelling writes into the entry of its qubit count and then
// exchanges arrays with it, so a warm pool makes relabelling allocation-free.
// Entries are only appended; the pool is freed with its thread.
thread_local std::vector<StateVec> STATE_VEC_CACHE;
const PoolThreadLocal kStateVecCacheMade([]() -> const void* { return &STATE_VEC_CACHE; });

// The entries of p at positions n and above dropped, the length set to n.
Permut32 cut(Permut32 p, std::size_t n) {
  const std::uint32_t entries = p.raw & ((std::uint32_t{1} << (3 * n)) - 1);
  return Permut32{entries | static_cast<std::uint32_t>(n) << 24};
}

}  // namespace

OrderInfo::OrderInfo(std::size_t n) : n_(n), nclasses_(1) {
  if (n > kMaxPositions) {
    panic(fmt::format("An ordering covers at most {} positions, not {}", kMaxPositions, n));
  }
  for (std::size_t k = 0; k < n; ++k) permut_[k] = static_cast<std::uint8_t>(k);
  eq_classes_[0] = static_cast<std::uint8_t>(n);
}

std::pair<std::size_t, std::size_t> OrderInfo::get_eqclass_range(std::size_t i) const {
  if (i >= nclasses_) index_out_of_bounds(nclasses_, i);
  return {i == 0 ? 0 : eq_classes_[i - 1], eq_classes_[i]};
}

std::span<const std::uint8_t> OrderInfo::get_eqclass(std::size_t i) const {
  const auto [start, end] = get_eqclass_range(i);
  return permut().subspan(start, end - start);
}

std::pair<Permut32, std::uint8_t> OrderInfo::as_bits() const {
  const Permut32 perm = Permut32::from_iter_unchecked(permut());
  std::uint8_t mask = 0;
  std::size_t start = 0;
  for (std::size_t c = 0; c < nclasses_; ++c) {
    const std::size_t end = eq_classes_[c];
    for (std::size_t j = start; j + 1 < end; ++j) mask |= static_cast<std::uint8_t>(1u << j);
    start = end;
  }
  return {perm, mask};
}

PermCandidates OrderInfo::as_perms() const {
  // The table holds permutations of five positions and tie masks of four
  // bits; a longer order would get candidates that are not permutations of
  // its positions.
  if (n_ > 5) {
    panic(fmt::format(
        "At most 5 qubits can be ordered for evaluation, but this ordering has {} positions", n_));
  }
  const auto [base, mask] = as_bits();
  return PermCandidates(base, EQMASK_TO_PERMS()[mask]);
}

Permut32 PermCandidates::iterator::operator*() const { return base_ * cut(*at_, base_.len()); }

const std::array<std::vector<Permut32>, 16>& EQMASK_TO_PERMS() {
  static const std::array<std::vector<Permut32>, 16> table = [] {
    std::array<std::vector<Permut32>, 16> rows;
    for (unsigned m = 0; m < 16; ++m) {
      // group[k]: the first position of the group of position k.
      std::array<std::uint8_t, 5> group{};
      for (unsigned k = 1; k < 5; ++k) {
        group[k] = ((m >> (k - 1)) & 1) ? group[k - 1] : static_cast<std::uint8_t>(k);
      }
      for (const Permut32 p : Permut32::all(5)) {
        bool keeps = true;
        for (unsigned x = 0; x < 5; ++x) keeps = keeps && group[p.at(x)] == group[x];
        if (keeps) rows[m].push_back(p);
      }
    }
    return rows;
  }();
  return table;
}

void reserve_state_vec_cache(std::size_t size) {
  while (STATE_VEC_CACHE.size() < size + 1) {
    STATE_VEC_CACHE.push_back(StateVec::zeros(static_cast<std::uint32_t>(STATE_VEC_CACHE.size())));
  }
}

std::size_t state_vec_cache_size() { return STATE_VEC_CACHE.size(); }

OrderInfo StateVec::get_orderinfo() const {
  const std::size_t n = nqubits();
  OrderInfo oi(n);
  // What the state does on the two basis states that single qubit q out
  // (only q set, and every qubit but q set), as grid values: compared as
  // unsigned integers they order and tie exactly as the `Qreal` values do.
  // Taken once per qubit rather than once per comparison.
  std::array<std::array<std::uint64_t, 4>, OrderInfo::kMaxPositions> keys;
  const std::size_t all = len_ - 1;
  for (std::size_t q = 0; q < n; ++q) {
    const std::size_t only = std::size_t{1} << q;
    const std::size_t but = all - only;
    keys[q] = {re_[only].percision_repr(), im_[only].percision_repr(), re_[but].percision_repr(),
               im_[but].percision_repr()};
  }
  oi.sort_eqclass_by_key(0, [&](std::uint8_t q) -> const std::array<std::uint64_t, 4>& {
    return keys[q];
  });
  return oi;
}

Permut32 StateVec::get_permutation() const { return get_orderinfo().as_bits().first; }

void StateVec::apply_permutation(Permut32 perm) {
  const std::size_t n = nqubits();
  // Anything but a permutation of all n qubits would send two amplitudes to
  // one index, or one beyond the state.
  std::uint32_t images = 0;
  if (perm.len() == n) {
    for (std::size_t k = 0; k < n; ++k) images |= 1u << perm.at(k);
  }
  if (perm.len() != n || images != (1u << n) - 1) {
    panic(fmt::format("Relabelling a state of {} qubits needs a permutation of {} positions, not {}",
                      n, n, perm));
  }
  reserve_state_vec_cache(n);
  StateVec& scratch = STATE_VEC_CACHE[n];
  // The image of an index is the OR of the images of its bits: of its low
  // four bits from one table, of its high four bits from another.
  std::array<std::uint8_t, 16> low{};
  std::array<std::uint8_t, 16> high{};
  for (unsigned x = 1; x < 16; ++x) {
    const unsigned k = static_cast<unsigned>(std::countr_zero(x));
    low[x] = static_cast<std::uint8_t>(low[x & (x - 1)] | (k < n ? 1u << perm.at(k) : 0u));
    high[x] =
        static_cast<std::uint8_t>(high[x & (x - 1)] | (k + 4 < n ? 1u << perm.at(k + 4) : 0u));
  }
  Qreal* const dre = scratch.re_.get();
  Qreal* const dim = scratch.im_.get();
  for (std::size_t i = 0; i < len_; ++i) {
    const std::size_t j = low[i & 15] | high[i >> 4];
    dre[j] = re_[i];
    dim[j] = im_[i];
  }
  std::swap(re_, scratch.re_);
  std::swap(im_, scratch.im_);
}

}  // namespace morvane

/*
 * Collects circuits into equivalence classes keyed by a 64-bit key, spread across `kShards`
 * shards, with a parallel array of `FilingGates` per shard that decides whether a new member is
 * worth filing. `add_entry` either adds a member to an existing class or opens a new class,
 * returning the new list node only in the second case. Members own list heads made by
 * `AliasList::cons`; `release` frees them only when `drop_` is set, and moves clear the source so
 * no head is freed twice. `end_filing` discards the filing state and shrinks the shard indexes;
 * any later `add_entry` fails its check.
 */
#include "search/raw_eccs.h"

#include <algorithm>
#include <ranges>
#include <utility>

#include "search/surface_gates.h"
#include "utils/panic.h"
#include "utils/pool.h"

namespace morvane {

namespace {

// Appends a member whose node was just made; the node goes with the member,
// or is freed when there is no room for it.
void file_member(CircuitECC& c, CircTriple member) {
  // If the append throws, the freshly consed head is freed so it doesn't leak, and the exception
  // propagates.
  try {
    c.circuits.push_back(member);
  } catch (...) {
    member.circ.free_head();
    throw;
  }
}

}  // namespace

RawECCs::RawECCs(const Evaluator& evaluator)
    : filing_(std::make_unique<std::array<FilingGates, kShards>>()), nqubits_(evaluator.nqubits()) {
  // Keyed first: an evaluator that cannot key the empty circuit fails
  // before any class exists.
  const std::uint64_t key = evaluator.initial_key();
  try_emplace(key, CircuitECC::root(nqubits_));
}

RawECCs::RawECCs(RawECCs&& other) noexcept
    : shards_(std::move(other.shards_)),
      filing_(std::move(other.filing_)),
      nqubits_(other.nqubits_),
      drop_(std::exchange(other.drop_, false)),
      filed_(other.filed_) {
  // The moved-from shards are cleared, and its `drop_` was set false above, so its destructor
  // frees nothing this object now owns.
  for (Shard& shard : other.shards_) shard.clear();
}

RawECCs& RawECCs::operator=(RawECCs&& other) noexcept {
  if (this != &other) {
    // The current classes, and their heads if `drop_` is set, are freed before the other object's
    // are taken over.
    release();
    shards_ = std::move(other.shards_);
    for (Shard& shard : other.shards_) shard.clear();
    filing_ = std::move(other.filing_);
    nqubits_ = other.nqubits_;
    drop_ = std::exchange(other.drop_, false);
    filed_ = other.filed_;
  }
  return *this;
}

RawECCs::~RawECCs() { release(); }

void RawECCs::release() {
  for (Shard& shard : shards_) {
    // Heads are freed only when this map owns them; either way every shard ends up empty.
    if (drop_) {
      for (auto& [key, c] : shard) {
        for (CircTriple& t : c.circuits) t.circ.free_head();
      }
    }
    shard.clear();
  }
}

std::size_t RawECCs::size() const {
  std::size_t n = 0;
  for (const Shard& shard : shards_) n += shard.size();
  return n;
}

const CircuitECC* RawECCs::find(std::uint64_t key) const { return shards_[shard_of(key)].find(key); }

CircuitECC* RawECCs::find(std::uint64_t key) { return shards_[shard_of(key)].find(key); }

std::pair<CircuitECC*, bool> RawECCs::try_emplace(std::uint64_t key, CircuitECC c) {
  return shards_[shard_of(key)].try_emplace(key, std::move(c));
}

std::optional<AliasList<Instr32>> RawECCs::add_entry(std::uint64_t key, Permut32 front_perm, Permut32 back_perm,
                                                     AliasList<Instr32> circ, std::span<const Instr32> instr_vec) {
  // `instr_vec` must be non-empty: its last instruction is consed onto `circ`, and its surface
  // gates are read from both ends.
  return add_entry(key, front_perm, back_perm, circ, instr_vec.back(), circuit_get_surface_gates(instr_vec),
                   circuit_get_surface_gates(instr_vec | std::views::reverse));
}

std::optional<AliasList<Instr32>> RawECCs::add_entry(std::uint64_t key, Permut32 front_perm, Permut32 back_perm,
                                                     AliasList<Instr32> circ, Instr32 instr,
                                                     const SurfaceGates& front, const SurfaceGates& back) {
  check(filing_ != nullptr, "Filing into a class map whose search has ended");
  const auto [f, b] = into_class_frames(front, back, front_perm, back_perm);
  const std::size_t s = shard_of(key);
  Shard& shard = shards_[s];
  FilingGates& gates = (*filing_)[s];
  const std::size_t pos = shard.position(key);
  // An existing class gains a member only when its filing gates don't already meet f and b; either
  // way the caller gets nothing back.
  if (pos != Shard::npos) {
    if (!gates.meets(pos, f, b)) {
      gates.add(pos, f, b);
      file_member(shard.at(pos).value, CircTriple{front_perm, back_perm, AliasList<Instr32>::cons(instr, circ)});
    }
    return std::nullopt;
  }

  CircuitECC c;
  AliasList<Instr32> new_point = AliasList<Instr32>::cons(instr, circ);
  file_member(c, CircTriple{front_perm, back_perm, new_point});
  try {
    // If opening the class throws, the head that `c` held is freed here, because the map never
    // took it.
    shard.try_emplace(key, std::move(c));
  } catch (...) {
    new_point.free_head();
    throw;
  }
  // The class took the next position; from here on the map holds the node.
  gates.open(shard.size() - 1, f, b);
  return new_point;
}

void RawECCs::warm(std::size_t shard, std::span<const std::uint64_t> keys) const {
  // After `end_filing` there are no gates, so only the shard's own entries are prefetched.
  const FilingGates* gates = filing_ != nullptr ? &(*filing_)[shard] : nullptr;
  shards_.at(shard).warm(keys, [&](std::size_t pos) {
    if (gates != nullptr) gates->prefetch(pos);
  });
}

void RawECCs::end_filing() {
  filing_.reset();
  // Each shard's index is shrunk independently, in parallel.
  par_for_ordered(0, kShards, [&](std::size_t k) { shards_[k].shrink_index(); });
}

}  // namespace morvane

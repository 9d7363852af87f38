#include "search/raw_eccs.h"

#include <algorithm>
#include <ranges>
#include <utility>

#include "search/surface_gates.h"

namespace morvane {

namespace {

// Appends a member whose node was just made; the node goes with the member,
// or is freed when there is no room for it.
void file_member(CircuitECC& c, CircTriple member) {
  try {
    c.circuits.push_back(member);
  } catch (...) {
    member.circ.free_head();
    throw;
  }
}

// Adds the gates that the set does not hold yet, in order.
void insert_all(CircuitECC::GateSet& set, const SurfaceGates& gates) {
  for (Instr32 g : gates) {
    if (!set.contains(g)) set.push_back(g);
  }
}

}  // namespace

RawECCs::RawECCs(const Evaluator& evaluator) : nqubits_(evaluator.nqubits()) {
  // Keyed first: an evaluator that cannot key the empty circuit fails
  // before any class exists.
  const std::uint64_t key = evaluator.initial_key();
  try_emplace(key, CircuitECC::root(nqubits_));
}

RawECCs::RawECCs(RawECCs&& other) noexcept
    : shards_(std::move(other.shards_)), nqubits_(other.nqubits_), drop_(std::exchange(other.drop_, false)) {
  for (Shard& shard : other.shards_) shard.clear();
}

RawECCs& RawECCs::operator=(RawECCs&& other) noexcept {
  if (this != &other) {
    release();
    shards_ = std::move(other.shards_);
    for (Shard& shard : other.shards_) shard.clear();
    nqubits_ = other.nqubits_;
    drop_ = std::exchange(other.drop_, false);
  }
  return *this;
}

RawECCs::~RawECCs() { release(); }

void RawECCs::release() {
  for (Shard& shard : shards_) {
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
  return add_entry(key, front_perm, back_perm, circ, instr_vec.back(), instr_vec.size(),
                   circuit_get_surface_gates(instr_vec), circuit_get_surface_gates(instr_vec | std::views::reverse));
}

std::optional<AliasList<Instr32>> RawECCs::add_entry(std::uint64_t key, Permut32 front_perm, Permut32 back_perm,
                                                     AliasList<Instr32> circ, Instr32 instr, std::size_t size,
                                                     const SurfaceGates& front, const SurfaceGates& back) {
  // Front gates read in the canonical input frame, back gates in the
  // canonical output frame.
  const Permut32 front_perm_inv = front_perm.inv();
  SurfaceGates f;
  for (Instr32 g : front) f.push_back(g.apply_permutation(front_perm_inv));
  SurfaceGates b;
  for (Instr32 g : back) b.push_back(g.apply_permutation(back_perm));

  Shard& shard = shards_[shard_of(key)];
  if (CircuitECC* existing = shard.find(key)) {
    CircuitECC& c = *existing;
    const bool front_unique = std::ranges::none_of(f, [&](Instr32 g) { return c.front_gates.contains(g); });
    const bool back_unique = std::ranges::none_of(b, [&](Instr32 g) { return c.back_gates.contains(g); });
    if (front_unique && back_unique) {
      insert_all(c.front_gates, f);
      insert_all(c.back_gates, b);
      file_member(c, CircTriple{front_perm, back_perm, AliasList<Instr32>::cons(instr, circ)});
    }
    return std::nullopt;
  }

  CircuitECC c;
  c.size = static_cast<std::uint32_t>(size);
  insert_all(c.front_gates, f);
  insert_all(c.back_gates, b);
  AliasList<Instr32> new_point = AliasList<Instr32>::cons(instr, circ);
  file_member(c, CircTriple{front_perm, back_perm, new_point});
  try {
    shard.try_emplace(key, std::move(c));
  } catch (...) {
    new_point.free_head();
    throw;
  }
  return new_point;
}

}  // namespace morvane

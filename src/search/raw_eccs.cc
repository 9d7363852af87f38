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

}  // namespace

RawECCs::RawECCs(const Evaluator& evaluator) : nqubits_(evaluator.nqubits()) {
  // Keyed first: an evaluator that cannot key the empty circuit fails
  // before any class exists.
  const std::uint64_t key = evaluator.initial_key();
  inner_.emplace(key, CircuitECC::root(nqubits_));
}

RawECCs::RawECCs(RawECCs&& other) noexcept
    : inner_(std::move(other.inner_)), nqubits_(other.nqubits_), drop_(std::exchange(other.drop_, false)) {
  other.inner_.clear();
}

RawECCs& RawECCs::operator=(RawECCs&& other) noexcept {
  if (this != &other) {
    release();
    inner_ = std::move(other.inner_);
    other.inner_.clear();
    nqubits_ = other.nqubits_;
    drop_ = std::exchange(other.drop_, false);
  }
  return *this;
}

RawECCs::~RawECCs() { release(); }

void RawECCs::release() {
  if (drop_) {
    for (auto& [key, c] : inner_) {
      for (CircTriple& t : c.circuits) t.circ.free_head();
    }
  }
  inner_.clear();
}

std::optional<AliasList<Instr32>> RawECCs::add_entry(std::uint64_t key, Permut32 front_perm,
                                                     Permut32 back_perm, AliasList<Instr32> circ,
                                                     std::span<const Instr32> instr_vec) {
  const Instr32 instr = instr_vec.back();
  const Permut32 front_perm_inv = front_perm.inv();
  SurfaceGates front = circuit_get_surface_gates(instr_vec);
  for (Instr32& g : front) g = g.apply_permutation(front_perm_inv);
  SurfaceGates back = circuit_get_surface_gates(instr_vec | std::views::reverse);
  for (Instr32& g : back) g = g.apply_permutation(back_perm);

  auto it = inner_.find(key);
  if (it != inner_.end()) {
    CircuitECC& c = it->second;
    const bool front_unique = std::ranges::none_of(front, [&](Instr32 g) { return c.front_gates.contains(g); });
    const bool back_unique = std::ranges::none_of(back, [&](Instr32 g) { return c.back_gates.contains(g); });
    if (front_unique && back_unique) {
      for (Instr32 g : front) {
        if (!c.front_gates.contains(g)) c.front_gates.push_back(g);
      }
      for (Instr32 g : back) {
        if (!c.back_gates.contains(g)) c.back_gates.push_back(g);
      }
      file_member(c, CircTriple{front_perm, back_perm, AliasList<Instr32>::cons(instr, circ)});
    }
    return std::nullopt;
  }

  CircuitECC c;
  c.size = static_cast<std::uint32_t>(instr_vec.size());
  for (Instr32 g : front) {
    if (!c.front_gates.contains(g)) c.front_gates.push_back(g);
  }
  for (Instr32 g : back) {
    if (!c.back_gates.contains(g)) c.back_gates.push_back(g);
  }
  AliasList<Instr32> new_point = AliasList<Instr32>::cons(instr, circ);
  file_member(c, CircTriple{front_perm, back_perm, new_point});
  try {
    inner_.emplace(key, std::move(c));
  } catch (...) {
    new_point.free_head();
    throw;
  }
  return new_point;
}

ECCs RawECCs::simplify() const {
  std::vector<ECC> eccs;
  eccs.reserve(inner_.size());
  for (const auto& [key, c] : inner_) eccs.push_back(c.simplify());
  std::stable_sort(eccs.begin(), eccs.end());
  return ECCs{std::move(eccs), nqubits_};
}

}  // namespace morvane

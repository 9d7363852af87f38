#include "search/ecc.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "circ/swaps.h"
#include "state/state_vec.h"
#include "utils/panic.h"
#include "utils/rng.h"

namespace morvane {

namespace {

// Only a hand-made file holds a class without members; it has no
// representative to re-base on.
void check_has_members(const ECC& ecc) { check(!ecc.members.empty(), "ECC has no members"); }

// The member's instructions followed by the swaps of its permutation
// re-based through `unit`.
std::vector<Instr32> materialised(const ECCMember& member, Permut32 unit) {
  std::vector<Instr32> circuit = member.first;
  append_swaps(unit * member.second, circuit);
  return circuit;
}

}  // namespace

std::strong_ordering member_order(const ECCMember& a, const ECCMember& b) {
  if (auto c = a.first.size() <=> b.first.size(); c != 0) return c;
  return a <=> b;
}

const ECCMember& ECC::operator[](std::size_t i) const {
  if (i >= members.size()) {
    panic(fmt::format("index out of bounds: the len is {} but the index is {}", members.size(), i));
  }
  return members[i];
}

Permut32 ECC::unit() const {
  check_has_members(*this);
  return members.front().second.inv();
}

ECC ECC::simplify_permute() && {
  const Permut32 u = unit();
  for (auto& [instrs, perm] : members) perm = u * perm;
  return std::move(*this);
}

std::vector<std::vector<Instr32>> ECC::circuits() const {
  const Permut32 u = unit();
  std::vector<std::vector<Instr32>> out;
  out.reserve(members.size());
  for (const ECCMember& member : members) out.push_back(materialised(member, u));
  return out;
}

std::string ECC::to_string() const {
  std::string out = "ECC {\n";
  for (const auto& circuit : circuits()) {
    out += '\t';
    for (std::size_t k = 0; k < circuit.size(); ++k) {
      if (k != 0) out += ' ';
      out += circuit[k].to_string();
    }
    out += ",\n";
  }
  out += '}';
  return out;
}

std::strong_ordering member_order(MemberView a, MemberView b) {
  if (auto c = a.instrs.size() <=> b.instrs.size(); c != 0) return c;
  if (auto c = std::lexicographical_compare_three_way(a.instrs.begin(), a.instrs.end(), b.instrs.begin(),
                                                        b.instrs.end());
      c != 0) {
    return c;
  }
  return a.perm <=> b.perm;
}

MemberView ClassView::front() const {
  check(nmembers_ != 0, "ECC has no members");
  return *begin();
}

ECC ClassView::to_ecc() const {
  ECC out;
  out.members.reserve(size());
  for (MemberView m : *this) out.members.push_back(m.to_member());
  return out;
}

std::strong_ordering operator<=>(const ClassView& a, const ClassView& b) {
  auto i = a.begin();
  auto j = b.begin();
  for (; i != a.end() && j != b.end(); ++i, ++j) {
    const MemberView x = *i;
    const MemberView y = *j;
    if (auto c = std::lexicographical_compare_three_way(x.instrs.begin(), x.instrs.end(), y.instrs.begin(),
                                                          y.instrs.end());
        c != 0) {
      return c;
    }
    if (auto c = x.perm <=> y.perm; c != 0) return c;
  }
  return a.size() <=> b.size();
}

ECCs::ECCs(const std::vector<ECC>& eccs, std::size_t nqubits) : nqubits_(nqubits) {
  for (const ECC& ecc : eccs) push_back(ecc);
}

ECCs::ECCs(std::size_t nqubits, std::vector<ClassSlot> classes, std::vector<MemberSlot> members,
           std::vector<Instr32> instrs)
    : nqubits_(nqubits), classes_(std::move(classes)), members_(std::move(members)), instrs_(std::move(instrs)) {
  for (const ClassSlot& c : classes_) {
    bool ok = c.member_start <= members_.size() && c.member_count <= members_.size() - c.member_start &&
              c.instr_start <= instrs_.size();
    std::uint64_t len = 0;
    for (std::size_t k = 0; ok && k < c.member_count; ++k) len += members_[c.member_start + k].len;
    ok = ok && len <= instrs_.size() - c.instr_start;
    morvane::check(ok, "Inconsistent ECC store");
  }
}

ECC ECCs::at(std::size_t i) const {
  if (i >= size()) panic(fmt::format("index out of bounds: the len is {} but the index is {}", size(), i));
  return (*this)[i].to_ecc();
}

namespace {

// Positions are kept in 32 bits; no store that fits in memory comes near.
std::uint32_t member_position(std::size_t n) {
  check(n <= 0xFFFFFFFFU, "ECCs hold at most 4294967295 members");
  return static_cast<std::uint32_t>(n);
}

}  // namespace

void ECCs::push_back(ClassView ecc) {
  ClassSlot slot{instrs_.size(), member_position(members_.size()), member_position(ecc.size())};
  for (MemberView m : ecc) {
    members_.push_back(MemberSlot{m.perm, member_position(m.instrs.size())});
    instrs_.insert(instrs_.end(), m.instrs.begin(), m.instrs.end());
  }
  classes_.push_back(slot);
}

void ECCs::push_back(const ECC& ecc) {
  ClassSlot slot{instrs_.size(), member_position(members_.size()), member_position(ecc.size())};
  for (const auto& [instrs, perm] : ecc.members) {
    members_.push_back(MemberSlot{perm, member_position(instrs.size())});
    instrs_.insert(instrs_.end(), instrs.begin(), instrs.end());
  }
  classes_.push_back(slot);
}

std::vector<ECC> ECCs::to_list() const {
  std::vector<ECC> out;
  out.reserve(size());
  for (ClassView c : *this) out.push_back(c.to_ecc());
  return out;
}

bool operator==(const ECCs& a, const ECCs& b) {
  return a.nqubits_ == b.nqubits_ && std::ranges::equal(a, b);
}

std::vector<ECC> ECCs::check() const {
  // No permutation describes more than 8 qubits, so no class does; and a
  // qubit count read from a file must not size a state of 2^n amplitudes.
  if (nqubits_ > 8) {
    panic(fmt::format("Cannot check ECCs of {} qubits: at most 8 qubits are supported", nqubits_));
  }
  ChaCha12Rng rng = ChaCha12Rng::from_os_entropy();
  const StateVec initial = StateVec::from_random(rng, static_cast<std::uint32_t>(nqubits_));
  std::vector<ECC> failing;
  for (ClassView ecc : *this) {
    const Permut32 unit = ecc.front().perm.inv();
    std::optional<std::uint64_t> first_key;
    for (MemberView member : ecc) {
      StateVec state = initial.clone();
      // `apply` refuses qubits that the state does not have, or that do not
      // match the gate, before it touches any amplitude.
      for (const Instr32& instr : materialised(member.to_member(), unit)) state.apply(instr);
      state.normalize_arg();
      const std::uint64_t key = state.hash_value();
      if (!first_key) {
        first_key = key;
      } else if (key != *first_key) {
        failing.push_back(ecc.to_ecc());
        break;
      }
    }
  }
  return failing;
}

ECCs ECCs::filter_single() const {
  ECCs out(nqubits_);
  for (ClassView ecc : *this) {
    if (ecc.size() > 1) out.push_back(ecc);
  }
  return out;
}

std::string ECCs::to_string() const {
  std::string out;
  bool first = true;
  for (ClassView ecc : *this) {
    if (ecc.size() < 2) continue;
    if (!first) out += " & ";
    out += ecc.to_ecc().to_string();
    first = false;
  }
  return out;
}

}  // namespace morvane

#include "search/ecc.h"

#include <fmt/format.h>

#include "circ/swaps.h"
#include "utils/panic.h"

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

ECCs ECCs::filter_single() const {
  ECCs out{{}, nqubits};
  for (const ECC& ecc : eccs) {
    if (ecc.size() > 1) out.eccs.push_back(ecc);
  }
  return out;
}

std::string ECCs::to_string() const {
  std::string out;
  bool first = true;
  for (const ECC& ecc : eccs) {
    if (ecc.size() < 2) continue;
    if (!first) out += " & ";
    out += ecc.to_string();
    first = false;
  }
  return out;
}

}  // namespace morvane

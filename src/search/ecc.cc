#include "search/ecc.h"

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

std::vector<ECC> ECCs::check() const {
  // No permutation describes more than 8 qubits, so no class does; and a
  // qubit count read from a file must not size a state of 2^n amplitudes.
  if (nqubits > 8) {
    panic(fmt::format("Cannot check ECCs of {} qubits: at most 8 qubits are supported", nqubits));
  }
  ChaCha12Rng rng = ChaCha12Rng::from_os_entropy();
  const StateVec initial = StateVec::from_random(rng, static_cast<std::uint32_t>(nqubits));
  std::vector<ECC> failing;
  for (const ECC& ecc : eccs) {
    const Permut32 unit = ecc.unit();
    std::optional<std::uint64_t> first_key;
    for (const ECCMember& member : ecc.members) {
      StateVec state = initial.clone();
      // `apply` refuses qubits that the state does not have, or that do not
      // match the gate, before it touches any amplitude.
      for (const Instr32& instr : materialised(member, unit)) state.apply(instr);
      state.normalize_arg();
      const std::uint64_t key = state.hash_value();
      if (!first_key) {
        first_key = key;
      } else if (key != *first_key) {
        failing.push_back(ecc);
        break;
      }
    }
  }
  return failing;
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

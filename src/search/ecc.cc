#include "search/ecc.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "circ/swaps.h"
#include "search/evaluator.h"
#include "state/state_vec.h"
#include "utils/interrupt.h"
#include "utils/panic.h"
#include "utils/pool.h"
#include "utils/pool_thread_local.h"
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

// Classes copied between two interrupt checks by the sequential copies: a
// few milliseconds.
constexpr std::size_t kListRound = std::size_t{1} << 14;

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

namespace {

// Instruction lists element by element, a proper prefix first. Sorting
// millions of classes compares lists that mostly share a long start, so
// the equal instructions are skipped by their bits before the first
// differing pair is put in order.
std::strong_ordering compare_instrs(std::span<const Instr32> a, std::span<const Instr32> b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t k = 0;
  while (k < n && std::bit_cast<std::uint32_t>(a[k]) == std::bit_cast<std::uint32_t>(b[k])) ++k;
  if (k < n) return a[k] <=> b[k];
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering member_order(MemberView a, MemberView b) {
  if (auto c = a.instrs.size() <=> b.instrs.size(); c != 0) return c;
  if (auto c = compare_instrs(a.instrs, b.instrs); c != 0) return c;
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
    if (auto c = compare_instrs(x.instrs, y.instrs); c != 0) return c;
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
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  par_for_ordered(0, (classes_.size() + kPiece - 1) / kPiece, [&](std::size_t p) {
    for (std::size_t i = p * kPiece; i < std::min(classes_.size(), (p + 1) * kPiece); ++i) {
      const ClassSlot& c = classes_[i];
      bool ok = c.member_start <= members_.size() && c.member_count <= members_.size() - c.member_start &&
                c.instr_start <= instrs_.size();
      std::uint64_t len = 0;
      for (std::size_t k = 0; ok && k < c.member_count; ++k) len += members_[c.member_start + k].len;
      ok = ok && len <= instrs_.size() - c.instr_start;
      morvane::check(ok, "Inconsistent ECC store");
    }
  });
}

ECC ECCs::at(std::size_t i) const {
  if (i >= size()) panic(fmt::format("index out of bounds: the len is {} but the index is {}", size(), i));
  return (*this)[i].to_ecc();
}

std::uint32_t member_position(std::uint64_t n) {
  check(n <= 0xFFFFFFFFU, "ECCs hold at most 4294967295 members");
  return static_cast<std::uint32_t>(n);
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
  for (ClassView c : *this) {
    // Millions of classes take a second or more to copy.
    if (out.size() % kListRound == 0) check_interrupt();
    out.push_back(c.to_ecc());
  }
  return out;
}

bool operator==(const ECCs& a, const ECCs& b) {
  return a.nqubits_ == b.nqubits_ && std::ranges::equal(a, b);
}

namespace {

// Classes checked between two interrupt checks: a few milliseconds.
constexpr std::size_t kCheckRound = std::size_t{1} << 14;
// Classes copied by one task, and tasks between two interrupt checks.
constexpr std::size_t kCopyPiece = 4096;
constexpr std::size_t kCopyRound = 64;

// Millions of classes of one or two short members: the state and the swaps
// of `members_disagree` are kept from class to class on each worker.
thread_local std::optional<StateVec> check_state;
thread_local std::vector<Instr32> check_swaps;
const PoolThreadLocal kCheckStateMade([]() -> const void* { return &check_state; });
const PoolThreadLocal kCheckSwapsMade([]() -> const void* { return &check_swaps; });

// Whether the members of `ecc` give different states from `initial`, up to
// global phase.
bool members_disagree(ClassView ecc, const StateVec& initial) {
  std::optional<StateVec>& state = check_state;
  std::vector<Instr32>& swaps = check_swaps;
  if (!state || state->len() != initial.len()) state = initial.clone();
  const Permut32 unit = ecc.front().perm.inv();
  std::optional<std::uint64_t> first_key;
  for (MemberView member : ecc) {
    // The member's instructions, then the swaps of its permutation re-based
    // on the representative's; a damaged permutation fails before any
    // instruction runs.
    swaps.clear();
    append_swaps(unit * member.perm, swaps);
    copy_amplitudes(initial, *state);
    // `apply` refuses qubits that the state does not have, or that do not
    // match the gate, before it touches any amplitude.
    for (const Instr32& instr : member.instrs) state->apply(instr);
    for (const Instr32& instr : swaps) state->apply(instr);
    state->normalize_arg();
    const std::uint64_t key = state->hash_value();
    if (!first_key) {
      first_key = key;
    } else if (key != *first_key) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<ECC> ECCs::check() const {
  // No permutation describes more than 8 qubits, so no class does; and a
  // qubit count read from a file must not size a state of 2^n amplitudes.
  if (nqubits_ > 8) {
    panic(fmt::format("Cannot check ECCs of {} qubits: at most 8 qubits are supported", nqubits_));
  }
  ChaCha12Rng rng = ChaCha12Rng::from_os_entropy();
  const StateVec initial = StateVec::from_random(rng, static_cast<std::uint32_t>(nqubits_));
  // Classes are checked independently; of several fatal ones, the first in
  // order is reported, as a check in order would.
  std::vector<std::uint8_t> disagree(size());
  par_for_rounds(size(), kCheckRound, [&](std::size_t i) { disagree[i] = members_disagree((*this)[i], initial); });
  std::vector<ECC> failing;
  for (std::size_t i = 0; i < size(); ++i) {
    if (disagree[i] != 0) failing.push_back((*this)[i].to_ecc());
  }
  return failing;
}

ECCs ECCs::filter_single() const {
  // Counted per piece first, then copied in place, piece by piece on the
  // pool: the kept classes end up in order and one after another, as
  // appended one at a time.
  struct Counts {
    std::size_t classes = 0;
    std::size_t members = 0;
    std::uint64_t instrs = 0;
  };
  const auto kept = [](const ClassSlot& c) { return c.member_count > 1; };
  const auto class_len = [&](const ClassSlot& c) {
    std::uint64_t len = 0;
    for (std::size_t k = 0; k < c.member_count; ++k) len += members_[c.member_start + k].len;
    return len;
  };
  const std::size_t npieces = (size() + kCopyPiece - 1) / kCopyPiece;
  const auto piece_end = [&](std::size_t p) { return std::min(size(), (p + 1) * kCopyPiece); };
  std::vector<Counts> starts(npieces);
  par_for_rounds(npieces, kCopyRound, [&](std::size_t p) {
    Counts& n = starts[p];
    for (std::size_t i = p * kCopyPiece; i < piece_end(p); ++i) {
      const ClassSlot& c = classes_[i];
      if (!kept(c)) continue;
      ++n.classes;
      n.members += c.member_count;
      n.instrs += class_len(c);
    }
  });
  Counts total;
  for (Counts& n : starts) {
    const Counts piece = std::exchange(n, total);
    total.classes += piece.classes;
    total.members += piece.members;
    total.instrs += piece.instrs;
  }
  std::vector<ClassSlot> classes(total.classes);
  std::vector<MemberSlot> members(total.members);
  std::vector<Instr32> instrs(total.instrs);
  par_for_rounds(npieces, kCopyRound, [&](std::size_t p) {
    Counts at = starts[p];
    for (std::size_t i = p * kCopyPiece; i < piece_end(p); ++i) {
      const ClassSlot& c = classes_[i];
      if (!kept(c)) continue;
      const std::uint64_t len = class_len(c);
      classes[at.classes++] = ClassSlot{at.instrs, static_cast<std::uint32_t>(at.members), c.member_count};
      std::copy_n(members_.begin() + c.member_start, c.member_count, members.begin() + at.members);
      std::copy_n(instrs_.begin() + c.instr_start, len, instrs.begin() + at.instrs);
      at.members += c.member_count;
      at.instrs += len;
    }
  });
  return ECCs(nqubits_, std::move(classes), std::move(members), std::move(instrs));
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

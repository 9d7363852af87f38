// The identity-subset check: every member of every class of one map must be
// derivable in a second map, one instruction at a time, each replacement of
// a prefix by its class's first circuit certified by reducing both to a
// smaller equivalence that must itself be derivable.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "search/prepared_keying.h"
#include "search/raw_eccs.h"
#include "search/reduce_equivalence.h"
#include "utils/fmt_join.h"
#include "utils/interrupt.h"
#include "utils/panic.h"
#include "utils/pool.h"

namespace morvane {

namespace {

// Classes handed to the pool at once: the list of references of one
// parallel step stays bounded however large the map.
constexpr std::size_t kChunk = 4096;

std::vector<Instr32> relabelled(std::span<const Instr32> circuit, Permut32 p) {
  std::vector<Instr32> out;
  out.reserve(circuit.size());
  for (const Instr32& i : circuit) out.push_back(i.apply_permutation(p));
  return out;
}

// Member t of a class, moved from the class's canonical frame into the
// frames of a circuit whose evaluation gave (f, b), followed by `p`.
ECCMember frame_transfer(const CircTriple& t, Permut32 f, Permut32 b, Permut32 p) {
  const Permut32 f_inv = f.inv();
  const Permut32 fperm = t.front_perm * f_inv;
  return {relabelled(t.stored_circuit(), fperm.inv()), p * b.inv() * t.back_perm * t.front_perm * f_inv};
}

}  // namespace

std::pair<ECCMember, ECCMember> CircuitECC::export_equivalence(Permut32 f, std::span<const Instr32> vec,
                                                               Permut32 b) const {
  const std::vector<Instr32> qc = relabelled(vec, f.inv());
  const Permut32 qp = b * f;
  for (const CircTriple& t : circuits) {
    ECCMember member = t.simplify();
    // Each member is tried against the query as it came.
    ECCMember query{qc, qp};
    if (member == query) return {ECCMember{{}, qp}, ECCMember{{}, qp}};
    if (reduce_equivalence(member, query)) return {std::move(member), std::move(query)};
  }
  std::vector<std::string> texts;
  texts.reserve(circuits.size());
  for (const CircTriple& t : circuits) texts.push_back(t.to_string());
  panic(fmt::format("No equivalence found during export_equivalence: {} = {} {}", fjoin(texts, ", "),
                    fjoin(qc, ", "), qp));
}

namespace {

ECCMember checked_equivalent_in(const RawECCs& map, std::span<const Instr32> circuit, Permut32 perm,
                                const PreparedKeying& keying) {
  // Every recursive call strips at least one instruction from what it is
  // given, and masks bound the lengths that can be stripped.
  full_mask(circuit.size());
  std::vector<Instr32> vec;
  vec.reserve(circuit.size());
  Permut32 running = perm;
  for (const Instr32& g : circuit) {
    vec.push_back(g.apply_permutation(running.inv()));
    const Keyed e = keying.key(vec);
    const CircuitECC* c = map.find(e.key);
    if (c == nullptr) continue;
    const Permut32 front = e.perms[0].front;
    const Permut32 back = e.perms[0].back;
    const auto [m1, m2] = c->export_equivalence(front, vec, back);
    if (!(m1.first.empty() && m2.first.empty())) {
      const ECCMember r1 = checked_equivalent_in(map, m1.first, m1.second, keying);
      const ECCMember r2 = checked_equivalent_in(map, m2.first, m2.second, keying);
      if (r1 != r2) {
        panic(fmt::format(
            "Non-deterministic equivalence detected during checked equivalence: \n {} vs {} \n {} {} vs {} {} \n "
            "{} {} vs {} {}",
            c->to_string(), fjoin(relabelled(vec, front.inv()), " "), fjoin(m1.first, ", "), m1.second,
            fjoin(m2.first, ", "), m2.second, fjoin(r1.first, ", "), r1.second, fjoin(r2.first, ", "),
            r2.second));
      }
    }
    check(!c->circuits.empty(), "index out of bounds: the len is 0 but the index is 0");
    auto [next, next_perm] = frame_transfer(c->circuits[0], front, back, running);
    vec = std::move(next);
    running = next_perm;
  }

  // The walk only certifies: the result is the smallest member of the
  // whole circuit's class, re-framed, over every tied pair.
  const Keyed e = keying.key(circuit);
  const CircuitECC* c = map.find(e.key);
  if (c == nullptr) panic(fmt::format("key not found: {}", e.key));
  std::optional<ECCMember> best;
  for (const PermPair& pair : e.perms) {
    for (const CircTriple& t : c->circuits) {
      ECCMember candidate = frame_transfer(t, pair.front, pair.back, perm);
      // Pair order: instruction lists element by element (a proper prefix
      // first), then the permutation word; the first of equals stays.
      if (!best || candidate < *best) best = std::move(candidate);
    }
  }
  check(best.has_value(), "index out of bounds: the len is 0 but the index is 0");
  return std::move(*best);
}

}  // namespace

ECCMember RawECCs::checked_equivalent(std::span<const Instr32> circuit, Permut32 perm,
                                      const Evaluator& evaluator) const {
  return checked_equivalent_in(*this, circuit, perm, PreparedKeying(evaluator, {}));
}

void RawECCs::check_identity_subset(const RawECCs& ecc1, const Evaluator& evaluator) const {
  const PreparedKeying keying = PreparedKeying::for_maps(evaluator, {this, &ecc1});
  const auto check_class = [&](const CircuitECC* c) {
    const ECC ecc = c->simplify();
    for (const auto& [m, p] : ecc.members) {
      const std::uint64_t key = keying.key(m).key;
      if (ecc1.find(key) == nullptr) {
        panic(fmt::format("Key {} of the member {} {} is absent from ecc1", key, fjoin(m, " "), p));
      }
      checked_equivalent_in(ecc1, m, p, keying);
    }
  };
  std::vector<const CircuitECC*> chunk;
  chunk.reserve(std::min(kChunk, size()));
  const auto check_chunk = [&] {
    // Between chunks no worker runs and both maps are only read: an
    // interrupt ends the check with nothing changed.
    check_interrupt();
    par_for_each(chunk, check_class);
    chunk.clear();
  };
  for (const auto& [key, c] : classes()) {
    chunk.push_back(&c);
    if (chunk.size() == kChunk) check_chunk();
  }
  if (!chunk.empty()) check_chunk();
}

}  // namespace morvane

// Cross-checks of a finished raw class map against evaluators: following one
// edge of the search graph, looking up the class of any circuit, and
// re-keying every class under a second evaluator to show that the classes do
// not depend on the random states of the first.
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "search/prepared_keying.h"
#include "search/raw_eccs.h"
#include "utils/interrupt.h"
#include "utils/panic.h"

namespace morvane {

namespace {

// Circuits re-keyed between two interrupt checks: a few milliseconds.
constexpr std::size_t kKeyingsPerCheck = 1024;

// Every raw class is made with one member; only a hand-built one has none.
const CircTriple& first_member(const CircuitECC& c) {
  check(!c.circuits.empty(), "index out of bounds: the len is 0 but the index is 0");
  return c.circuits[0];
}

}  // namespace

std::optional<std::uint64_t> RawECCs::compute_next_key(const Evaluator& evaluator, std::uint64_t current_key,
                                                        Instr32 instr) const {
  const CircuitECC* c = find(current_key);
  if (c == nullptr) return std::nullopt;
  // The circuit exactly as the search expanded it: its own permutations
  // play no part.
  std::vector<Instr32> circuit = first_member(*c).stored_circuit();
  circuit.push_back(instr);
  const std::uint64_t key = evaluator.evaluate(circuit).true_back_state.hash_value();
  if (find(key) == nullptr) return std::nullopt;
  return key;
}

std::optional<ECC> RawECCs::find_equivalents(const Evaluator& evaluator, std::span<const Instr32> instrs) const {
  const FirstEvaluation e = evaluator.evaluate(instrs);
  const CircuitECC* c = find(e.true_back_state.hash_value());
  if (c == nullptr || c->circuits.empty()) return std::nullopt;
  const Permut32 f_inv = e.front.inv();
  const Permut32 b_inv = e.back.inv();
  std::vector<ECCMember> members;
  members.reserve(c->circuits.size());
  for (const CircTriple& t : c->circuits) {
    members.push_back(CircTriple{t.front_perm * f_inv, b_inv * t.back_perm, t.circ}.simplify());
  }
  return ECC(std::move(members));
}

RawECCs RawECCs::switch_evaluator(const Evaluator& new_evaluator) const {
  RawECCs result(new_evaluator);
  // The result holds every node its members reach, each once (see the
  // destructor); so far it has only the empty circuit's member, which has
  // no node.
  result.set_drop(true);
  // Its classes are placed whole, without surface gates.
  result.filed_ = false;
  // The empty circuit's class that the result starts with stands in until
  // the source's own empty circuit's class is re-keyed onto it. Any other
  // meeting of two classes is a collision, also one with that re-keyed
  // class: dropping it silently would lose a source class.
  const std::uint64_t placeholder_key = new_evaluator.initial_key();
  bool placeholder = true;
  const PreparedKeying keying = PreparedKeying::for_maps(new_evaluator, {this});
  std::size_t unchecked = 0;
  for (const auto& [key, c] : classes()) {
    // Between classes every class placed holds its nodes, so an interrupt
    // leaves the result to give up exactly its own holds; this map is only
    // read.
    if (unchecked >= kKeyingsPerCheck) {
      check_interrupt();
      unchecked = 0;
    }
    unchecked += c.circuits.size();
    CircuitECC rekeyed;
    std::uint64_t h = 0;
    for (const CircTriple& t : c.circuits) {
      const std::vector<Instr32> circuit = t.stored_circuit();
      const Keyed e = keying.key(circuit);
      const std::uint64_t k = e.key;
      // The first member's circuit names the class.
      if (rekeyed.circuits.empty()) h = k;
      check(k == h, "Inconsistent ECC detected during evaluator switch");
      rekeyed.circuits.push_back(CircTriple{e.perms[0].front, e.perms[0].back, t.circ});
    }
    check(!rekeyed.circuits.empty(), "index out of bounds: the len is 0 but the index is 0");

    CircuitECC* placed = nullptr;
    if (CircuitECC* existing = result.find(h)) {
      if (!(placeholder && h == placeholder_key)) {
        panic(fmt::format("Hash collision detected during evaluator switch: {} vs {}",
                          existing->debug_string(result.filed_), c.debug_string(filed_)));
      }
      placeholder = false;
      for (CircTriple& t : existing->circuits) t.circ.free_head();
      *existing = std::move(rekeyed);
      placed = existing;
    } else {
      placed = result.try_emplace(h, std::move(rekeyed)).first;
    }
    // Holds are taken once the class is in place, so that a failure before
    // leaves none behind and the result gives up exactly those it took.
    for (const CircTriple& t : placed->circuits) t.circ.share_head();
  }
  result.end_filing();
  return result;
}

}  // namespace morvane

#pragma once
// The raw class map: what the breadth-first search builds. Every circuit the
// search keeps is filed under its circuit key as a raw member; the first
// circuit to reach a key opens its class and is the only one extended
// further. Simplification turns the map into sorted `ECCs`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "circ/gate.h"
#include "circ/instr.h"
#include "search/circuit_ecc.h"
#include "search/ecc.h"
#include "search/evaluator.h"
#include "utils/alias_list.h"
#include "utils/hash_table64.h"

namespace morvane {

struct SearchResult;

class RawECCs {
 public:
  // Circuit keys are uniformly distributed already: the key is its own hash.
  using Map = std::unordered_map<std::uint64_t, CircuitECC, IdentityHash>;

  // The map holding only the empty circuit's class, under the evaluator's
  // initial key; it owns no nodes. Fatal for evaluators that cannot key the
  // empty circuit.
  explicit RawECCs(const Evaluator& evaluator);

  // The map owns the list nodes of its members: it moves, never copies.
  RawECCs(RawECCs&& other) noexcept;
  RawECCs& operator=(RawECCs&& other) noexcept;
  RawECCs(const RawECCs&) = delete;
  RawECCs& operator=(const RawECCs&) = delete;
  // Frees the head node of every member when `drop()` is set: each node made
  // by `add_entry` heads exactly one member, so each is freed once.
  ~RawECCs();

  std::size_t nqubits() const { return nqubits_; }
  // Whether releasing the map frees its members' nodes.
  bool drop() const { return drop_; }
  void set_drop(bool drop) { drop_ = drop; }
  // The classes by circuit key. Iteration order carries no meaning.
  const Map& inner() const { return inner_; }
  Map& inner() { return inner_; }
  std::size_t size() const { return inner_.size(); }

  // Files the circuit `instr_vec` (program order, not empty) under `key`
  // with the pair of its evaluation; `circ` is the list of all its
  // instructions but the last. A circuit whose relabelled front or back
  // surface gates meet those of the class is dropped. Returns the new node
  // when the circuit opened a class, else nothing.
  std::optional<AliasList<Instr32>> add_entry(std::uint64_t key, Permut32 front_perm, Permut32 back_perm,
                                              AliasList<Instr32> circ, std::span<const Instr32> instr_vec);

  // Every class simplified, sorted by class order.
  ECCs simplify() const;

  // Breadth-first search from the empty circuit, one instruction of
  // `instrs` at a time, extending only class openers shorter than
  // `max_size`. Prints a progress line to file descriptor 1 every 400
  // expansions. Counters: expansions, circuits evaluated, placements filed.
  static SearchResult search(const Evaluator& evaluator, std::vector<Instr32> instrs, std::size_t max_size);
  // The same with the plain key of the backtrack state run forward, which
  // ignores relabelling: one placement per circuit, identity permutations.
  static SearchResult search_naive(const Evaluator& evaluator, std::vector<Instr32> instrs,
                                   std::size_t max_size);
  // The search over every placement of `gates` and their adjoints on the
  // evaluator's qubits. Fatal "Only 1 and 2 qubit instructions are
  // supported" for other gates.
  static SearchResult generate(const Evaluator& evaluator, std::vector<Gate16> gates, std::size_t max_size);
  static SearchResult generate_naive(const Evaluator& evaluator, std::vector<Gate16> gates,
                                     std::size_t max_size);

 private:
  void release();

  Map inner_;
  std::size_t nqubits_ = 0;
  bool drop_ = false;
};

// Counters of a search, in order: expansions done, circuits evaluated,
// placements filed.
using SearchCounters = std::array<std::size_t, 3>;

struct SearchResult {
  RawECCs map;
  SearchCounters counters;
};

// The instructions of `gates` and their adjoints placed on every qubit (one
// qubit) or ordered pair of distinct qubits (two qubits) of n, sorted by
// largest qubit; what `RawECCs::generate` searches over.
std::vector<Instr32> generate_instructions(std::vector<Gate16> gates, std::size_t n);

}  // namespace morvane

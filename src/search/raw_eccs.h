#pragma once
// The raw class map: what the breadth-first search builds. Every circuit the
// search keeps is filed under its circuit key as a raw member; the first
// circuit to reach a key opens its class and is the only one extended
// further. Simplification turns the map into sorted `ECCs`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

#include "circ/gate.h"
#include "circ/instr.h"
#include "search/circuit_ecc.h"
#include "search/class_table.h"
#include "search/ecc.h"
#include "search/evaluator.h"
#include "search/surface_gates.h"
#include "utils/alias_list.h"

namespace morvane {

struct SearchResult;

// How a search runs; what it finds does not depend on these.
struct SearchOptions {
  // Where the progress lines go.
  int progress_fd = 1;
  // Queued circuits expanded per parallel round; 0 picks a size. Rounds of
  // one circuit take the sequential search's steps one expansion at a time.
  std::size_t batch = 0;
};

class RawECCs {
 public:
  // The classes are spread over shards by the top bits of their key, so
  // that a search can file into different shards on different threads.
  // Within a shard the key is its own hash: circuit keys are uniformly
  // distributed already.
  static constexpr std::size_t kShardBits = 6;
  static constexpr std::size_t kShards = std::size_t{1} << kShardBits;
  using Shard = ClassTable;

  static std::size_t shard_of(std::uint64_t key) { return static_cast<std::size_t>(key >> (64 - kShardBits)); }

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

  // Number of classes.
  std::size_t size() const;
  // The class under `key`, or null.
  const CircuitECC* find(std::uint64_t key) const;
  CircuitECC* find(std::uint64_t key);
  // Puts `c` under `key` unless a class is there already; the class under
  // the key, and whether it is the new one.
  std::pair<CircuitECC*, bool> try_emplace(std::uint64_t key, CircuitECC c);
  // Every class (an entry with `key` and `value`, which structured bindings
  // take as [key, class]), shard after shard, each shard in filing order.
  // The order carries no meaning but is the same for maps built alike.
  auto classes() const { return std::views::join(shards_); }
  auto classes() { return std::views::join(shards_); }
  const Shard& shard(std::size_t i) const { return shards_.at(i); }
  // Brings the classes of keys of one shard, about to be filed, into the
  // caches (see `ClassTable::warm`).
  void warm(std::size_t shard, std::span<const std::uint64_t> keys) const { shards_.at(shard).warm(keys); }

  // Files the circuit `instr_vec` (program order, not empty) under `key`
  // with the pair of its evaluation; `circ` is the list of all its
  // instructions but the last. A circuit whose relabelled front or back
  // surface gates meet those of the class is dropped. Returns the new node
  // when the circuit opened a class, else nothing.
  std::optional<AliasList<Instr32>> add_entry(std::uint64_t key, Permut32 front_perm, Permut32 back_perm,
                                              AliasList<Instr32> circ, std::span<const Instr32> instr_vec);
  // The same for a circuit of `size` instructions whose last instruction is
  // `instr` and whose front and back surface gates, as scanned, not yet
  // relabelled, are `front` and `back`. Calls on keys of different shards
  // may run at the same time.
  std::optional<AliasList<Instr32>> add_entry(std::uint64_t key, Permut32 front_perm, Permut32 back_perm,
                                              AliasList<Instr32> circ, Instr32 instr, std::size_t size,
                                              const SurfaceGates& front, const SurfaceGates& back);

  // Every class simplified, sorted by class order.
  ECCs simplify() const;

  // Breadth-first search from the empty circuit, one instruction of
  // `instrs` at a time, extending only class openers shorter than
  // `max_size`. Prints a progress line to file descriptor 1 every 400
  // expansions. Counters: expansions, circuits evaluated, placements filed.
  //
  // The candidate circuits are keyed on the worker pool, a round of queued
  // circuits at a time, and filed on the calling thread in the order of the
  // sequential search: classes, members, counters, progress lines and the
  // gate handles of new adjoints are those of a strictly sequential run.
  static SearchResult search(const Evaluator& evaluator, std::vector<Instr32> instrs, std::size_t max_size,
                             const SearchOptions& options = {});
  // The same with the plain key of the backtrack state run forward, which
  // ignores relabelling: one placement per circuit, identity permutations.
  static SearchResult search_naive(const Evaluator& evaluator, std::vector<Instr32> instrs,
                                   std::size_t max_size, const SearchOptions& options = {});
  // The search over every placement of `gates` and their adjoints on the
  // evaluator's qubits. Fatal "Only 1 and 2 qubit instructions are
  // supported" for other gates.
  static SearchResult generate(const Evaluator& evaluator, std::vector<Gate16> gates, std::size_t max_size,
                               const SearchOptions& options = {});
  static SearchResult generate_naive(const Evaluator& evaluator, std::vector<Gate16> gates,
                                     std::size_t max_size, const SearchOptions& options = {});

 private:
  void release();

  std::array<Shard, kShards> shards_;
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

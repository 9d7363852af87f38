#pragma once
// The raw class map: what the breadth-first search builds. Every circuit the
// search keeps is filed under its circuit key as a raw member; the first
// circuit to reach a key opens its class and is the only one extended
// further. Simplification turns the map into sorted `ECCs`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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
#include "search/filing_gates.h"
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

  // The map holds the list nodes of its members: it moves, never copies.
  RawECCs(RawECCs&& other) noexcept;
  RawECCs& operator=(RawECCs&& other) noexcept;
  RawECCs(const RawECCs&) = delete;
  RawECCs& operator=(const RawECCs&) = delete;
  // Gives up the hold on the head node of every member when `drop()` is
  // set. Each node made by `add_entry` heads exactly one member of the map
  // that made it, and of each map re-keyed from it, and each of these maps
  // holds it once, so the last of them to go frees it, once.
  ~RawECCs();

  std::size_t nqubits() const { return nqubits_; }
  // Whether the map holds its members' nodes, and so gives them up when it
  // is released.
  bool drop() const { return drop_; }
  void set_drop(bool drop) { drop_ = drop; }
  // Whether the classes were filed with their members' surface gates; the
  // classes of a map re-keyed under another evaluator carry none.
  bool filed() const { return filed_; }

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
  void warm(std::size_t shard, std::span<const std::uint64_t> keys) const;

  // Files the circuit `instr_vec` (program order, not empty) under `key`
  // with the pair of its evaluation; `circ` is the list of all its
  // instructions but the last. A circuit whose relabelled front or back
  // surface gates meet those of the class is dropped. Returns the new node
  // when the circuit opened a class, else nothing. Fatal "Filing into a
  // class map whose search has ended" after `end_filing`.
  std::optional<AliasList<Instr32>> add_entry(std::uint64_t key, Permut32 front_perm, Permut32 back_perm,
                                              AliasList<Instr32> circ, std::span<const Instr32> instr_vec);
  // The same for the circuit whose last instruction is `instr` and whose
  // front and back surface gates, as scanned, not yet relabelled, are
  // `front` and `back`. Calls on keys of different shards may run at the
  // same time.
  std::optional<AliasList<Instr32>> add_entry(std::uint64_t key, Permut32 front_perm, Permut32 back_perm,
                                              AliasList<Instr32> circ, Instr32 instr, const SurfaceGates& front,
                                              const SurfaceGates& back);

  // Ends filing: gives up the surface gates kept for it (the members still
  // tell them) and shrinks the index to what lookups alone need. A search
  // ends its map's filing when it returns.
  void end_filing();

  // Every class simplified (see `CircuitECC::simplify`), sorted stably by
  // class order from the order of `classes()`. The classes are simplified
  // and sorted on the worker pool, with an interrupt check
  // (`check_interrupt`) before every round of a few hundred thousand
  // classes; an interrupt ends the call with nothing made. When classes
  // cannot be simplified, the fatal error is that of the first of them.
  ECCs simplify() const;

  // Cross-checks between evaluators (cross_check.cc). They read the map and
  // change nothing in it.
  //
  // The key reached by appending `instr` to the first circuit (as filed) of
  // the class under `current_key`, when the map holds a class under it;
  // nothing when either key is absent.
  std::optional<std::uint64_t> compute_next_key(const Evaluator& evaluator, std::uint64_t current_key,
                                                Instr32 instr) const;
  // The class of `instrs`, every member in stored order re-framed from the
  // class's canonical frame into the qubit frames of `instrs`; nothing when
  // the map has no class under its key.
  std::optional<ECC> find_equivalents(const Evaluator& evaluator, std::span<const Instr32> instrs) const;
  // Every class re-keyed under `new_evaluator`, members in stored order with
  // the first pair of their new evaluation and no surface gates. The new map
  // shares the member lists and holds their nodes itself, so it stays valid
  // after this map is released. Fatal "Inconsistent ECC detected during
  // evaluator switch" when a class splits, "Hash collision detected during
  // evaluator switch: {} vs {}" when two classes meet. Takes interrupts
  // (`check_interrupt`) between classes; like a failure, an interrupt
  // releases the map under construction and leaves this one as it was.
  RawECCs switch_evaluator(const Evaluator& new_evaluator) const;

  // Identity-subset check (identity_subset.cc). Every member of every class,
  // simplified, must have its key in `ecc1` (made with `evaluator`) and be
  // derivable there by `checked_equivalent`; any failure is fatal. The
  // classes are checked on the worker pool, 4,096 at a time, with an
  // interrupt check (`check_interrupt`) before each such chunk. `ecc1` may
  // be this map.
  void check_identity_subset(const RawECCs& ecc1, const Evaluator& evaluator) const;
  // The canonical form of `circuit` followed by `perm` in its class: the
  // smallest of its members re-framed into the circuit's frames. Certifies
  // on the way every prefix that falls into a class by reducing it and the
  // class's first member to circuits that must, recursively, agree. Circuits
  // of more than 63 instructions are refused.
  ECCMember checked_equivalent(std::span<const Instr32> circuit, Permut32 perm, const Evaluator& evaluator) const;

  // Breadth-first search from the empty circuit, one instruction of
  // `instrs` at a time, extending only class openers shorter than
  // `max_size`. Prints a progress line to file descriptor 1 every 400
  // expansions. Counters: expansions, circuits evaluated, placements filed.
  //
  // The candidate circuits are keyed on the worker pool, a round of queued
  // circuits at a time, and filed on the calling thread in the order of the
  // sequential search: classes, members, counters, progress lines and the
  // gate handles of new adjoints are those of a strictly sequential run.
  //
  // An interrupt (`check_interrupt`) is taken before every round after the
  // first expansion; the search then ends with `Interrupted`, releasing all
  // it built, and returns nothing.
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
  // The surface gates of every class, shard by shard, while filing lasts.
  std::unique_ptr<std::array<FilingGates, kShards>> filing_;
  std::size_t nqubits_ = 0;
  bool drop_ = false;
  bool filed_ = true;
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

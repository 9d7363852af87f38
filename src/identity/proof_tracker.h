#pragma once
// The proof tracker: turns "this identity is derivable" into a derivation.
//
// A best-first search over identities, shortest first. Expanding an identity
// h lists the pairs (N, R) of a rewritten identity N and the rule identity R
// that rewrite h into N; h follows from N and R, so h waits until both are
// proved, and each of them records that it has h waiting on it. Axioms are
// proved from the start, and proving an identity wakes those waiting on it,
// down the chains of dependants.
//
// Identities are referred to by their 64-bit value hash throughout; each
// lives once, in the table.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "identity/circ_hash.h"
#include "identity/eccprove.h"
#include "identity/idcircuit.h"
#include "identity/proof.h"
#include "utils/hash_table64.h"

namespace morvane {

using HashPair = std::pair<std::uint64_t, std::uint64_t>;

// The proof state of one identity.
struct ProofFuture {
  // Proved: an axiom (no pair), or from the two identities hashed (a, b),
  // one the rewritten identity and the other the rule identity, the one
  // whose proof completed the pair first.
  struct Result {
    std::optional<HashPair> from;
    friend bool operator==(const Result&, const Result&) = default;
  };
  // Not yet proved.
  struct Waiting {
    // Whether its rule transitions were generated.
    bool expanded = false;
    // Each (o, d): identity d follows from this identity and identity o.
    std::vector<HashPair> notify;
    friend bool operator==(const Waiting&, const Waiting&) = default;
  };

  std::variant<Result, Waiting> state{Waiting{}};

  static ProofFuture axiom() { return {Result{}}; }
  bool is_waiting() const { return std::holds_alternative<Waiting>(state); }

  // "Waiting { expanded: false, notify: [(1, 2)] }", "Result(None)",
  // "Result(Some((1, 2)))".
  std::string debug_string() const;

  friend bool operator==(const ProofFuture&, const ProofFuture&) = default;
};

class ProofTracker {
 public:
  // Which rewrites a search follows.
  enum class Reach {
    // Only those through identities the prover knows (in its `proved` set,
    // or in `visited`, what the read-only search met on its way); only
    // axioms are leaves.
    known,
    // Every rewrite, those through known identities first: the others are
    // expanded only once those run out. The known ones alone can miss
    // derivations that exist: `proved` holds identities that follow from a
    // search's start only by going back through it, over rule identities it
    // need not hold. An identity without gates holds by itself and is a
    // leaf too, as an axiom is.
    every,
  };
  enum class Outcome {
    proved,
    // The tracker grew past `count_limit` entries.
    out_of_room,
    // Nothing was left to expand.
    ran_dry,
  };

  // Derives `target` from the prover's axioms with its rules; rewritten
  // identities stay within len(target) + `additional_size` gates. Writes
  // "Proof search exceeded limit of {} states." on standard output when it
  // runs out of room, and an "Exploring" line at the first expansion and
  // every 50th after it. Answers Ctrl-C between expansions.
  Outcome prove(const IdentityCirc& target, const IdentityProver& prover, std::size_t additional_size,
                std::size_t count_limit, const IdentitySet& visited, Reach reach);

  // Records that `dep.second` follows from `identity` and `dep.first`,
  // creating a waiting entry for the identity when it has none. True when
  // the identity waits and still needs expanding; a proved identity records
  // nothing.
  bool wait(IdentityCirc identity, HashPair dep);
  // Stores a leaf of the derivation, replacing any entry under its hash.
  void insert_axiom(IdentityCirc identity);
  // When id1 and id2 are proved and `target` waits: proves target from
  // them, then notifies its dependants in the order they were recorded,
  // each cascade running to its end before the next dependant. True when
  // target became proved here. Iterative, so that a long chain of
  // dependants cannot exhaust the stack.
  bool notify(std::uint64_t id1, std::uint64_t id2, std::uint64_t target);
  // Whether a chain of dependants leads from `from` to `target` through
  // waiting identities (from == target counts). Each dependant is entered
  // once: `seen` collects them. Depth first, iteratively.
  bool check_reach(std::uint64_t from, std::uint64_t target, std::unordered_set<std::uint64_t>& seen) const;
  // Whether expanding `node` can still help prove `target`.
  bool prune(std::uint64_t node, std::uint64_t target) const;

  // The derivation of `root` as proof entries: entry 0 is root, numbered by
  // `export_inner`. A waiting identity in the derivation is fatal.
  std::vector<ProofEntry> export_entries(std::uint64_t root) const;
  // Numbers h, then (when h is derived from (a, b)) a's derivation, then
  // b's, skipping what is numbered already: depth-first pre-order.
  void export_inner(std::uint64_t h, std::unordered_map<std::uint64_t, std::size_t>& index) const;

  // The entry under a hash, if any.
  const ProofFuture* future(std::uint64_t h) const;
  // The number of identities met.
  std::size_t size() const { return table_.size(); }

 private:
  // An identity waiting to be expanded; the smallest comes first. Where
  // only known identities are followed, that is by length, then by hash.
  struct Queued {
    // Whether it was reached by a rewrite through an identity the prover
    // does not know.
    bool unknown;
    std::size_t len;
    std::uint64_t hash;
    friend auto operator<=>(const Queued&, const Queued&) = default;
  };
  using Heap = std::vector<Queued>;
  struct Search;

  // Generates the transitions of `node` once and records them.
  void expand(std::uint64_t node, const Search& search, Heap& heap);
  bool is_proved(std::uint64_t h) const;

  HashTable64<IdentityCirc, ProofFuture> table_;
};

}  // namespace morvane

#pragma once
// The identity prover: rewriting rules made from equivalence classes, and
// bounded searches that decide whether an identity follows from the
// identities it holds.
//
// Every rule identity and rewritten identity the prover makes is in rotated
// canonical form, so identities that differ by a rotation or a relabelling
// of qubits are one value; identities handed in are taken as they are.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "identity/circ_hash.h"
#include "identity/circuit.h"
#include "identity/idcircuit.h"
#include "identity/proof.h"
#include "search/ecc.h"

namespace morvane {

// Work counters of every rule application in the process, for benchmarks;
// they only grow.
struct ProverStats {
  // Rule applications: one per identity expanded by a search.
  std::atomic<std::uint64_t> expansions = 0;
  // Cuts made: selections that are connected, convex and could be gathered.
  std::atomic<std::uint64_t> splits = 0;
};
ProverStats& prover_stats();

class IdentityProver {
 public:
  // Building proves each witness identity within these limits.
  static constexpr std::size_t kBuildAdditionalSize = 3;
  static constexpr std::size_t kBuildCountLimit = 50'000'000;

  // Identities kept as axioms, in the order they were given up on.
  std::vector<IdentityCirc> assume;
  // Identities known to follow from the axioms.
  IdentitySet proved;
  // The rules: from the canonical form of a circuit to the circuits of its
  // class, relabelled into that form's qubit frame.
  CircMap circ_map;

  // Makes the rules of every class, then proves or assumes every witness
  // identity (the inverse of a class's first member followed by another
  // member), shortest first. Writes two message lines, each followed by a
  // progress bar, on standard error. Answers Ctrl-C between classes and
  // between search steps, returning nothing.
  static IdentityProver build_from_eccs(ECCs eccs);
  static IdentityProver build(std::vector<ECC> eccs);

  // One rewriting step: every way of cutting `identity` into a subcircuit c1
  // and a remainder, of replacing c1 by a circuit of its class at most
  // `additional_size` gates longer than c1's canonical form, whose rule
  // identity is proved. The rewritten identities, in the order of the cuts
  // and of the rules, duplicates included. Runs on the worker pool.
  std::vector<IdentityCirc> par_apply_rules(const IdentityCirc& identity, std::size_t additional_size) const;
  // The same step without the `proved` filter: (rewritten identity, rule
  // identity) pairs.
  std::vector<std::pair<IdentityCirc, IdentityCirc>> par_transition_pairs(const IdentityCirc& identity,
                                                                           std::size_t additional_size) const;
  // The same with a bound that may be negative: a replacement c is admitted
  // when len(c) <= len(form) + size_slack, so where that sum is negative
  // none is. For an identity already longer than a search's size limit.
  std::vector<std::pair<IdentityCirc, IdentityCirc>> par_transition_pairs_signed(const IdentityCirc& identity,
                                                                                  std::ptrdiff_t size_slack) const;

  // Settles an identity: nothing for one without gates or one already
  // proved; otherwise every identity the search reaches becomes proved, and
  // the identity is assumed when the search gives up. True when it was (or,
  // for a shorter identity reached first, that one was) kept as an axiom.
  bool add_identity(IdentityCirc identity, std::size_t additional_size, std::size_t count_limit);
  // The search of `add_identity` alone: the identities it visited, and
  // whether it gave up (then the identity is appended to `assume`). Gives
  // up at the (count_limit + 1)-th identity queued.
  std::pair<IdentitySet, bool> add_identity_search(IdentityCirc identity, std::size_t additional_size,
                                                   std::size_t count_limit);

  // The read-only search: nothing when the identity is derivable within the
  // limits, else the identity on which it gave up (this one, or a shorter
  // one reached from it); and the identities it visited. Gives up once more
  // than `count_limit` identities were visited.
  std::pair<std::optional<IdentityCirc>, IdentitySet> prove_identity_with_visited(
      IdentityCirc identity, std::size_t additional_size, std::size_t count_limit) const;
  std::optional<IdentityCirc> prove_identity(IdentityCirc identity, std::size_t additional_size,
                                             std::size_t count_limit) const;

  // The derivation of an identity that the read-only search finds
  // derivable within the limits, rebuilt by the proof tracker; nothing when
  // the search gives up. Entry 0 is the identity as given. The tracker
  // follows the rewrites through identities the prover knows; only when
  // those run out before the identity is proved does a second tracker
  // follow every rewrite, with identities without gates as leaves. A
  // derivation the tracker cannot rebuild within the same limits (its count
  // includes rule identities and every rewrite it meets, so it needs a
  // larger `count_limit` than the search) is the fatal "Failed to export
  // proof for proved identity".
  std::optional<Proof> export_proof(IdentityCirc identity, std::size_t additional_size, std::size_t count_limit) const;

  // The prover file: the postcard encoding of `assume`, `proved` and
  // `circ_map`, in that order, tables in their iteration order. Failures:
  // IoError "Failed to create file: {}", ValueError "Failed to write
  // postcard data: {}". Answers Ctrl-C before the file is created, leaving
  // it as it was, and every few thousand instructions written, leaving a
  // file cut short that fails to read.
  void dump_postcard(const std::string& path) const;
  // Reads a prover file; identities and circuits are taken as stored,
  // unchecked. Failures: IoError "Failed to open file: {}", ValueError
  // "Failed to read postcard data: {}", and the fatal "Failed to deserialize
  // Gate16 from {}" for a gate name that no registered gate has. Answers
  // Ctrl-C every few thousand instructions read, returning nothing.
  static IdentityProver from_postcard(const std::string& path);

 private:
  // The queued identities of one search.
  class Frontier;

  // The searches' loop (prove_search.cc).
  template <class Visit>
  bool expand_in_order(Frontier& frontier, std::size_t max_size, const Visit& visit) const;
  // Rule application for several identities in one parallel pass, each
  // bounded so that its rewrites stay within `max_size` gates.
  std::vector<std::vector<IdentityCirc>> par_apply_rules_each(std::span<const IdentityCirc> identities,
                                                              std::size_t max_size) const;
};

}  // namespace morvane

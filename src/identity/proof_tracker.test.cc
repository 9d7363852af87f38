#include "identity/proof_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

#include "circ/gates.h"
#include "identity/ecc_identities.h"
#include "identity/testing.h"
#include "search/testing.h"
#include "utils/interrupt.h"
#include "utils/testing.h"

namespace morvane {
namespace {

using testing::circ;
using testing::expect_panic;
using testing::h;
using testing::quietly;
using testing::x;

// Stand-ins for identities: the tracker's bookkeeping never looks inside
// them, only at their hashes. Distinct words give distinct hashes.
IdentityCirc token(std::uint32_t k) { return IdentityCirc::from_stored(Circ{InstrList{}, Permut32{k}}); }
std::uint64_t hash_of(std::uint32_t k) { return token(k).hash_value(); }

// Makes a waiting entry for k whose only dependant is an identity the
// tracker does not know, so notifying it never proves anything.
void waiting(ProofTracker& t, std::uint32_t k) { t.wait(token(k), {0, 0}); }

std::optional<HashPair> result_of(const ProofTracker& t, std::uint32_t k) {
  const ProofFuture* f = t.future(hash_of(k));
  if (f == nullptr || f->is_waiting()) ADD_FAILURE() << k << " is not proved";
  return f && !f->is_waiting() ? std::get<ProofFuture::Result>(f->state).from : std::nullopt;
}

TEST(ProofFuture, DebugText) {
  EXPECT_EQ(ProofFuture{}.debug_string(), "Waiting { expanded: false, notify: [] }");
  EXPECT_EQ((ProofFuture{ProofFuture::Waiting{true, {{1, 2}, {3, 18446744073709551615u}}}}.debug_string()),
            "Waiting { expanded: true, notify: [(1, 2), (3, 18446744073709551615)] }");
  EXPECT_EQ(ProofFuture::axiom().debug_string(), "Result(None)");
  EXPECT_EQ((ProofFuture{ProofFuture::Result{HashPair{5, 7}}}.debug_string()), "Result(Some((5, 7)))");
}

TEST(ProofTracker, WaitRecordsOnWaitingIdentitiesOnly) {
  ProofTracker t;
  EXPECT_TRUE(t.wait(token(1), {10, 11}));
  EXPECT_TRUE(t.wait(token(1), {12, 13}));
  EXPECT_EQ(*t.future(hash_of(1)), (ProofFuture{ProofFuture::Waiting{false, {{10, 11}, {12, 13}}}}));
  t.insert_axiom(token(2));
  EXPECT_FALSE(t.wait(token(2), {10, 11}));
  EXPECT_EQ(*t.future(hash_of(2)), ProofFuture::axiom());
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.future(hash_of(3)), nullptr);
}

TEST(ProofTracker, NotifyNeedsBothDependenciesProvedAndAWaitingTarget) {
  ProofTracker t;
  t.insert_axiom(token(1));
  waiting(t, 2);
  waiting(t, 3);
  EXPECT_FALSE(t.notify(hash_of(1), hash_of(2), hash_of(3)));  // 2 waits
  EXPECT_FALSE(t.notify(hash_of(9), hash_of(1), hash_of(3)));  // 9 unknown
  EXPECT_FALSE(t.notify(hash_of(1), hash_of(1), hash_of(9)));  // target unknown
  EXPECT_TRUE(t.future(hash_of(3))->is_waiting());
  EXPECT_TRUE(t.notify(hash_of(1), hash_of(1), hash_of(3)));
  EXPECT_EQ(result_of(t, 3), (HashPair{hash_of(1), hash_of(1)}));
  // A proved target stays as it is.
  EXPECT_FALSE(t.notify(hash_of(1), hash_of(3), hash_of(3)));
  EXPECT_EQ(result_of(t, 3), (HashPair{hash_of(1), hash_of(1)}));
}

// 3 waits on 1 and 2; its dependants 4 (with 1) and 5 (with 1), and 4's
// dependant 5 (with 2). Proving 3 proves 4, and 4 proves 5 before 3's
// second dependant is looked at: depth first, as nested calls go.
TEST(ProofTracker, NotifyCascadesDepthFirstInRecordedOrder) {
  ProofTracker t;
  t.insert_axiom(token(1));
  t.insert_axiom(token(2));
  t.wait(token(3), {hash_of(1), hash_of(4)});
  t.wait(token(3), {hash_of(1), hash_of(5)});
  t.wait(token(4), {hash_of(2), hash_of(5)});
  waiting(t, 5);
  EXPECT_TRUE(t.notify(hash_of(1), hash_of(2), hash_of(3)));
  EXPECT_EQ(result_of(t, 3), (HashPair{hash_of(1), hash_of(2)}));
  EXPECT_EQ(result_of(t, 4), (HashPair{hash_of(3), hash_of(1)}));
  EXPECT_EQ(result_of(t, 5), (HashPair{hash_of(4), hash_of(2)}));
}

TEST(ProofTracker, CheckReachFollowsWaitingDependants) {
  ProofTracker t;
  // 1 -> 2 -> 4 and 1 -> 3 (proved, a dead end) -> 4.
  t.wait(token(1), {0, hash_of(2)});
  t.wait(token(1), {0, hash_of(3)});
  t.wait(token(2), {0, hash_of(4)});
  t.insert_axiom(token(3));
  waiting(t, 4);
  std::unordered_set<std::uint64_t> seen{hash_of(1)};
  EXPECT_TRUE(t.check_reach(hash_of(1), hash_of(4), seen));
  EXPECT_EQ(seen, (std::unordered_set<std::uint64_t>{hash_of(1), hash_of(2), hash_of(4)}));
  EXPECT_TRUE(t.prune(hash_of(4), hash_of(4)));   // the target itself
  EXPECT_FALSE(t.prune(hash_of(3), hash_of(4)));  // proved
  EXPECT_FALSE(t.prune(hash_of(4), hash_of(1)));  // nothing leads back
  EXPECT_FALSE(t.prune(hash_of(9), hash_of(1)));  // unknown
  // A dependant already seen is not entered again.
  std::unordered_set<std::uint64_t> blocked{hash_of(1), hash_of(2)};
  EXPECT_FALSE(t.check_reach(hash_of(1), hash_of(4), blocked));
  EXPECT_EQ(blocked, (std::unordered_set<std::uint64_t>{hash_of(1), hash_of(2), hash_of(3)}));
}

// r follows from a and b, a from c and d, b from d and e; c, d, e are
// axioms. Pre-order from r: r, a, c, d, b, e, with d numbered once.
TEST(ProofTracker, ExportNumbersDepthFirstPreOrder) {
  enum : std::uint32_t { r = 1, a, b, c, d, e };
  ProofTracker t;
  for (std::uint32_t k : {c, d, e}) t.insert_axiom(token(k));
  for (std::uint32_t k : {r, a, b}) waiting(t, k);
  ASSERT_TRUE(t.notify(hash_of(c), hash_of(d), hash_of(a)));
  ASSERT_TRUE(t.notify(hash_of(d), hash_of(e), hash_of(b)));
  ASSERT_TRUE(t.notify(hash_of(a), hash_of(b), hash_of(r)));
  using From = std::optional<std::pair<std::size_t, std::size_t>>;
  const std::vector<ProofEntry> expected = {
      {token(r), From{{1, 4}}}, {token(a), From{{2, 3}}}, {token(c), {}},
      {token(d), {}},           {token(b), From{{3, 5}}}, {token(e), {}},
  };
  EXPECT_EQ(t.export_entries(hash_of(r)), expected);
  // An axiom alone.
  EXPECT_EQ(t.export_entries(hash_of(c)), (std::vector<ProofEntry>{{token(c), {}}}));
}

TEST(ProofTracker, ExportingAWaitingIdentityIsFatal) {
  ProofTracker t;
  t.wait(token(1), {7, 8});
  expect_panic([&] { t.export_entries(hash_of(1)); },
               "(IdentityCirc(Circ { instrs: [], perm: () }), Waiting { expanded: false, notify: [(7, 8)] })");
}

// Chains far longer than a call stack could follow: each identity k + 1
// follows from k and an axiom.
TEST(ProofTracker, LongChainsNeedNoDeepStack) {
  constexpr std::uint32_t kChain = 200'000;
  constexpr std::uint32_t kAxiom = 0x0F000000;
  ProofTracker t;
  t.insert_axiom(token(kAxiom));
  for (std::uint32_t k = 0; k < kChain; ++k) t.wait(token(k), {hash_of(kAxiom), hash_of(k + 1)});
  waiting(t, kChain);
  EXPECT_TRUE(t.prune(hash_of(0), hash_of(kChain)));
  EXPECT_TRUE(t.notify(hash_of(kAxiom), hash_of(kAxiom), hash_of(0)));
  EXPECT_EQ(result_of(t, kChain), (HashPair{hash_of(kChain - 1), hash_of(kAxiom)}));
  const std::vector<ProofEntry> entries = t.export_entries(hash_of(kChain));
  ASSERT_EQ(entries.size(), kChain + 2u);
  // kChain, kChain - 1, ..., 0, then the axiom, numbered when 0 needs it.
  for (std::uint32_t i = 0; i <= kChain; ++i) {
    ASSERT_EQ(entries[i].identity, token(kChain - i));
    const std::pair<std::size_t, std::size_t> from = i < kChain
                                                         ? std::pair<std::size_t, std::size_t>{i + 1, kChain + 1}
                                                         : std::pair<std::size_t, std::size_t>{kChain + 1, kChain + 1};
    ASSERT_EQ(entries[i].from, from) << i;
  }
  EXPECT_EQ(entries.back(), (ProofEntry{token(kAxiom), std::nullopt}));
}

IdentityCirc identity(Circ c) { return std::move(c).rotate_representative(); }

const ECC kHH{{{{}, testing::id(1)}, {{h(0), h(0)}, testing::id(1)}}};

// x = h z h: in h z h x, the three gates h z h may become x (two fewer), and
// x may become h z h (two more).
TEST(RuleApplication, ASignedBoundAdmitsOnlyWhatFits) {
  const ECC x_hzh{{{{x(0)}, testing::id(1)}, {{h(0), testing::z(0), h(0)}, testing::id(1)}}};
  IdentityProver p = IdentityProver::build({x_hzh});
  const IdentityCirc hzhx = identity(circ({h(0), testing::z(0), h(0), x(0)}, {0}));
  const IdentityCirc xx = identity(circ({x(0), x(0)}, {0}));
  const auto rewrites = [&](std::ptrdiff_t slack) {
    std::vector<IdentityCirc> out;
    for (auto& [n, r] : p.par_transition_pairs_signed(hzhx, slack)) out.push_back(n);
    return out;
  };
  const auto shorter = rewrites(-2);
  ASSERT_FALSE(shorter.empty());
  for (const IdentityCirc& n : shorter) EXPECT_EQ(n, xx);
  EXPECT_TRUE(rewrites(-3).empty());
  EXPECT_TRUE(rewrites(std::numeric_limits<std::ptrdiff_t>::min()).empty());
  // Where the unsigned bound would wrap round, it would admit everything.
  EXPECT_GT(p.par_transition_pairs(hzhx, std::numeric_limits<std::size_t>::max() - 2).size(), shorter.size());
  // Non-negative bounds are the unsigned ones.
  for (std::ptrdiff_t slack :
       {std::ptrdiff_t{0}, std::ptrdiff_t{1}, std::ptrdiff_t{2}, std::numeric_limits<std::ptrdiff_t>::max()}) {
    EXPECT_EQ(p.par_transition_pairs_signed(hzhx, slack), p.par_transition_pairs(hzhx, static_cast<std::size_t>(slack)))
        << slack;
  }
  EXPECT_GT(rewrites(2).size(), rewrites(1).size());
}

TEST(ExportProof, AnAxiomIsAOneEntryProof) {
  const IdentityProver p = IdentityProver::build({kHH});
  const IdentityCirc hh = identity(circ({h(0), h(0)}, {0}));
  ASSERT_EQ(p.assume, std::vector<IdentityCirc>{hh});
  EXPECT_EQ(p.export_proof(hh, 3, 10), (Proof{{{hh, std::nullopt}}}));
}

TEST(ExportProof, NothingForWhatTheSearchCannotDerive) {
  IdentityProver p = IdentityProver::build({kHH});
  p.assume.clear();
  p.proved.clear();
  EXPECT_EQ(p.export_proof(identity(circ({h(0), h(0)}, {0})), 3, 100), std::nullopt);
  EXPECT_EQ(p.export_proof(identity(circ({x(0), x(0)}, {0})), 3, 100), std::nullopt);
}

// A proof is a rooted DAG of rule applications: entry 0 is the target; a
// derived entry names two other entries, a rewrite of it and the rule
// identity rewriting it (in either order); no path from entry 0 returns to
// an entry on it, and every path ends in axioms of the prover. Every
// identity occurs once.
void expect_valid_proof(const IdentityProver& p, const IdentityCirc& target, std::size_t additional_size,
                        const Proof& proof) {
  const std::vector<ProofEntry>& e = proof.entries;
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(e[0].identity, target);
  const std::size_t max_size = target.len() + additional_size;
  for (std::size_t i = 0; i < e.size(); ++i) {
    EXPECT_TRUE(e[i].identity.check()) << e[i].identity;
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(e[i].identity, e[j].identity) << i << " " << j;
    if (!e[i].from) {
      // A leaf: an axiom, or an identity without gates, which holds by itself.
      EXPECT_TRUE(e[i].identity.is_empty() || std::ranges::find(p.assume, e[i].identity) != p.assume.end())
          << e[i].identity;
      continue;
    }
    const auto [l, r] = *e[i].from;
    ASSERT_TRUE(l < e.size() && r < e.size() && l != i && r != i) << proof.to_string();
    const auto slack = static_cast<std::ptrdiff_t>(max_size) - static_cast<std::ptrdiff_t>(e[i].identity.len());
    const auto pairs = p.par_transition_pairs_signed(e[i].identity, slack);
    const auto step = [&](std::size_t n, std::size_t rule) {
      return std::ranges::find(pairs, std::pair{e[n].identity, e[rule].identity}) != pairs.end();
    };
    EXPECT_TRUE(step(l, r) || step(r, l)) << i << "\n" << proof.to_string();
  }
  // Depth first from entry 0, marking the entries on the current path.
  std::vector<int> state(e.size(), 0);  // 0 new, 1 on the path, 2 done
  std::vector<std::pair<std::size_t, int>> stack{{0, 0}};
  state[0] = 1;
  while (!stack.empty()) {
    auto& [at, next] = stack.back();
    if (!e[at].from || next == 2) {
      state[at] = 2;
      stack.pop_back();
      continue;
    }
    const std::size_t dep = next++ == 0 ? e[at].from->first : e[at].from->second;
    ASSERT_NE(state[dep], 1) << "a cycle through " << dep << "\n" << proof.to_string();
    if (state[dep] == 0) {
      state[dep] = 1;
      stack.emplace_back(dep, 0);
    }
  }
}

// "h(1) h(1)" on two qubits is no axiom, but the rule h h = (nothing)
// rewrites it to an identity without gates, which needs no derivation.
TEST(ExportProof, AnIdentityWithoutGatesIsALeaf) {
  const IdentityProver p = IdentityProver::build({kHH});
  const IdentityCirc h1h1 = IdentityCirc::unchecked(circ({h(1), h(1)}, {0, 1}));
  ASSERT_EQ(p.prove_identity(h1h1, 3, 10), std::nullopt);
  // Kept to the identities the prover knows, the tracker runs dry.
  const IdentitySet visited = p.prove_identity_with_visited(h1h1, 3, 10).second;
  ProofTracker known;
  EXPECT_EQ(quietly([&] { return known.prove(h1h1, p, 3, 10, visited, ProofTracker::Reach::known); }),
            ProofTracker::Outcome::ran_dry);
  const std::optional<Proof> proof = quietly([&] { return p.export_proof(h1h1, 3, 10); });
  ASSERT_TRUE(proof);
  expect_valid_proof(p, h1h1, 3, *proof);
  EXPECT_TRUE(std::ranges::any_of(proof->entries, [](const ProofEntry& e) { return e.identity.is_empty(); }));
}

// The prover's `proved` set is no map of derivations: an identity reached
// from a search's start follows from that start only by going back through
// it. Here the prover knows nothing but the target as proved, so the read-
// only search says yes at once, and every derivation runs through
// identities the prover never met.
TEST(ExportProof, DerivationsNeedNotStayAmongProvedIdentities) {
  const ECCs eccs = testing::quiet_classes(2, {gates::H(), gates::T(), gates::CX()}, 4);
  const IdentityProver p = IdentityProver::build_from_eccs(eccs);
  std::size_t derived = 0;
  for (const EccIdentity& w : to_identity_circuits(eccs)) {
    if (std::ranges::find(p.assume, w.identity) != p.assume.end() || w.identity.is_empty()) continue;
    IdentityProver knows_only_w;
    knows_only_w.assume = p.assume;
    knows_only_w.circ_map = p.circ_map;
    knows_only_w.proved.insert(w.identity);
    ASSERT_EQ(knows_only_w.prove_identity(w.identity, 3, 1), std::nullopt);
    ProofTracker known;
    EXPECT_EQ(quietly([&] {
                return known.prove(w.identity, knows_only_w, 3, 1'000'000, {w.identity}, ProofTracker::Reach::known);
              }),
              ProofTracker::Outcome::ran_dry);
    const std::optional<Proof> proof = quietly([&] { return knows_only_w.export_proof(w.identity, 3, 1'000'000); });
    ASSERT_TRUE(proof) << w.identity;
    expect_valid_proof(knows_only_w, w.identity, 3, *proof);
    ++derived;
  }
  EXPECT_GT(derived, 10u);
}

// Runs f and returns what it wrote on standard output, with its result.
template <class F>
auto with_output(F&& f) {
  ::testing::internal::CaptureStdout();
  try {
    auto result = f();
    return std::pair{::testing::internal::GetCapturedStdout(), std::move(result)};
  } catch (...) {
    (void)::testing::internal::GetCapturedStdout();
    throw;
  }
}

// Where the tracker finds a derivation among the identities the prover
// knows, the export is that derivation, with that tracker's lines and within
// its count, even where following every rewrite would find another one or
// need more room.
TEST(ExportProof, TheDerivationAmongKnownIdentitiesStands) {
  const ECCs eccs = testing::quiet_classes(3, {gates::H(), gates::T(), gates::CX()}, 4);
  const IdentityProver p = quietly([&] { return IdentityProver::build_from_eccs(eccs); });
  std::size_t wider_differs = 0;
  std::size_t wider_runs_out = 0;
  std::size_t exported = 0;
  for (const EccIdentity& w : to_identity_circuits(eccs)) {
    if (std::ranges::find(p.assume, w.identity) != p.assume.end() || w.identity.is_empty()) continue;
    ProofTracker known;
    const IdentitySet visited = p.prove_identity_with_visited(w.identity, 3, 1'000'000).second;
    const auto [lines, outcome] = with_output(
        [&] { return known.prove(w.identity, p, 3, 1'000'000, visited, ProofTracker::Reach::known); });
    if (outcome != ProofTracker::Outcome::proved) continue;
    const Proof expected{known.export_entries(w.identity.hash_value())};
    // The room it needed, and ample room.
    for (const std::size_t limit : {known.size(), std::size_t{1'000'000}}) {
      const auto [export_lines, proof] = with_output([&] { return p.export_proof(w.identity, 3, limit); });
      EXPECT_EQ(proof, expected) << w.identity << " " << limit;
      EXPECT_EQ(export_lines, lines) << w.identity << " " << limit;
      ProofTracker every;
      const ProofTracker::Outcome wide = quietly([&] {
        return every.prove(w.identity, p, 3, limit, p.prove_identity_with_visited(w.identity, 3, limit).second,
                           ProofTracker::Reach::every);
      });
      if (wide == ProofTracker::Outcome::out_of_room) {
        ++wider_runs_out;
      } else if (wide == ProofTracker::Outcome::proved &&
                 Proof{every.export_entries(w.identity.hash_value())} != expected) {
        ++wider_differs;
      }
    }
    ++exported;
  }
  EXPECT_GT(exported, 10u);
  EXPECT_GT(wider_differs, 0u) << "of " << exported << " exports";
  EXPECT_GT(wider_runs_out, 0u);
}

// Exports every witness of the prover built from the classes of `gates` on
// `n` qubits up to `size` gates, and checks each proof; returns how many
// needed the rules.
std::size_t export_every_witness(std::size_t n, std::vector<Gate16> gates, std::size_t size) {
  const ECCs eccs = testing::quiet_classes(n, std::move(gates), size);
  const IdentityProver p = quietly([&] { return IdentityProver::build_from_eccs(eccs); });
  std::size_t derived = 0;
  for (const EccIdentity& w : to_identity_circuits(eccs)) {
    std::optional<Proof> proof;
    try {
      proof = quietly([&] { return p.export_proof(w.identity, 3, 1'000'000); });
    } catch (const Panic& e) {
      ADD_FAILURE() << e.what() << ": " << w.identity;
      continue;
    }
    EXPECT_TRUE(proof) << w.identity;
    if (!proof) continue;
    expect_valid_proof(p, w.identity, 3, *proof);
    if (proof->entries[0].from) ++derived;
  }
  return derived;
}

TEST(ExportProof, WitnessesOfRealProversExportValidProofs) {
  EXPECT_GT(export_every_witness(2, {gates::H(), gates::T(), gates::CX()}, 4), 10u);
  EXPECT_GT(export_every_witness(3, {gates::H(), gates::T(), gates::CX()}, 4), 40u);
  EXPECT_GT(export_every_witness(3, {gates::H(), gates::CX(), *Gate16::from_name("cz"), gates::SWAP()}, 3), 30u);
  EXPECT_GT(export_every_witness(1, {gates::H(), gates::T()}, 8), 10u);
}

// The default main job's prover: several minutes, so only where
// MORVANE_SLOW_TESTS is set (scripts/test.sh sets it for the release build).
TEST(ExportProof, WitnessesOfTheDefaultJobsProverExportValidProofs) {
  if (std::getenv("MORVANE_SLOW_TESTS") == nullptr) GTEST_SKIP() << "set MORVANE_SLOW_TESTS=1 to run";
  EXPECT_GT(export_every_witness(3, {gates::H(), gates::T(), gates::CX()}, 7), 8000u);
}

// The tracker counts every identity it meets, rule identities included, so
// it can need more room than the read-only search that said yes.
TEST(ExportProof, TheTrackerCanRunOutOfRoomWhereTheSearchDidNot) {
  const ECCs eccs = testing::quiet_classes(2, {gates::H(), gates::T(), gates::CX()}, 4);
  const IdentityProver p = IdentityProver::build_from_eccs(eccs);
  bool seen = false;
  for (const EccIdentity& w : to_identity_circuits(eccs)) {
    if (quietly([&] { return p.export_proof(w.identity, 3, 1'000'000); })->entries.size() < 4) continue;
    // The smallest limit under which the search derives it.
    std::size_t limit = 0;
    while (p.prove_identity(w.identity, 3, limit)) ++limit;
    try {
      const std::optional<Proof> proof = quietly([&] { return p.export_proof(w.identity, 3, limit); });
      ASSERT_TRUE(proof);
      expect_valid_proof(p, w.identity, 3, *proof);
    } catch (const Panic& e) {
      EXPECT_STREQ(e.what(), "Failed to export proof for proved identity");
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

TEST(ExportProof, AnswersInterrupts) {
  const ECCs eccs = testing::quiet_classes(2, {gates::H(), gates::T(), gates::CX()}, 4);
  const IdentityProver p = IdentityProver::build_from_eccs(eccs);
  const auto witnesses = to_identity_circuits(eccs);
  const auto it = std::ranges::find_if(witnesses, [&](const EccIdentity& w) {
    return quietly([&] { return p.export_proof(w.identity, 3, 1'000'000); })->entries.size() > 3;
  });
  ASSERT_NE(it, witnesses.end());
  // Every check on the way, in the search and in the tracker, ends the call.
  std::size_t k = 1;
  for (;; ++k) {
    testing::InterruptAfter interrupt(k);
    try {
      (void)quietly([&] { return p.export_proof(it->identity, 3, 1'000'000); });
    } catch (const Interrupted&) {
      continue;
    }
    break;
  }
  EXPECT_GT(k, 2u);
}

}  // namespace
}  // namespace morvane

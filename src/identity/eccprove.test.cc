#include "identity/eccprove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "circ/gates.h"
#include "identity/ecc_identities.h"
#include "identity/subcircuit.h"
#include "identity/testing.h"
#include "search/raw_eccs.h"
#include "search/testing.h"
#include "utils/interrupt.h"
#include "utils/testing.h"

namespace morvane {
namespace {

using testing::circ;
using testing::cx;
using testing::expect_panic;
using testing::h;
using testing::x;

ECCMember member(std::vector<Instr32> instrs, std::initializer_list<std::uint8_t> p) {
  return {std::move(instrs), Permut32::from_iter(p)};
}

IdentityCirc identity(Circ c) { return std::move(c).rotate_representative(); }


// A prover holding only rules: no identity proved yet.
IdentityProver rules_only(std::vector<ECC> eccs) {
  IdentityProver p = IdentityProver::build(std::move(eccs));
  p.proved.clear();
  p.assume.clear();
  return p;
}

// x(0) x(0) = id and h x h = z-like rewrites need a few classes on one qubit.
const ECC kHH{{member({}, {0}), member({h(0), h(0)}, {0})}};
const ECC kXX{{member({}, {0}), member({x(0), x(0)}, {0})}};

TEST(ProverBuild, RuleEntriesMapEachMemberToTheOthersInItsFrame) {
  const IdentityProver p = rules_only({kHH});
  ASSERT_EQ(p.circ_map.size(), 2u);
  EXPECT_EQ(p.circ_map.at(circ({}, {})), std::vector<Circ>{circ({h(0), h(0)}, {0})});
  EXPECT_EQ(p.circ_map.at(circ({h(0), h(0)}, {0})), std::vector<Circ>{circ({}, {0})});
  // Members are keyed by their gates alone, in the canonical frame: cx(1, 0)
  // is keyed as cx(0, 1), and its class mate comes relabelled the same way.
  const ECC swapped{{member({cx(1, 0), cx(1, 0)}, {0, 1}), member({}, {0, 1})}};
  const IdentityProver q = rules_only({swapped});
  EXPECT_EQ(q.circ_map.at(circ({cx(0, 1), cx(0, 1)}, {0, 1})), std::vector<Circ>{circ({}, {0, 1})});
}

TEST(ProverBuild, SpecialClasses) {
  // One member: an entry without rules and no witness.
  const IdentityProver one = IdentityProver::build({ECC{{member({h(0)}, {0})}}});
  EXPECT_EQ(one.circ_map.at(circ({h(0)}, {0})), std::vector<Circ>{});
  EXPECT_TRUE(one.proved.empty());
  EXPECT_TRUE(one.assume.empty());
  // No classes: empty tables.
  const IdentityProver none = IdentityProver::build({});
  EXPECT_TRUE(none.circ_map.empty() && none.proved.empty() && none.assume.empty());
}

TEST(ProverBuild, TheLaterMemberDecidesAKeyTwoMembersShare) {
  // h(0) x(0) h(0) keys both classes; the second class's list wins.
  const ECC first{{member({h(0), x(0), h(0)}, {0}), member({x(0), h(0), x(0), h(0), x(0), h(0), h(0)}, {0})}};
  const ECC second{{member({h(0), x(0), h(0)}, {0}), member({h(0), h(0), h(0), x(0), h(0)}, {0})}};
  const IdentityProver p = rules_only({first, second});
  EXPECT_EQ(p.circ_map.at(circ({h(0), x(0), h(0)}, {0})), std::vector<Circ>{circ({h(0), h(0), h(0), x(0), h(0)}, {0})});
}

TEST(ProverBuild, WitnessesThatCoincideAreProvedOnce) {
  // Both classes witness h h = id; it is assumed once, as nothing proves it.
  const IdentityProver p = IdentityProver::build({kHH, kHH});
  ASSERT_EQ(p.assume.size(), 1u);
  EXPECT_EQ(p.assume[0], identity(circ({h(0), h(0)}, {0})));
  EXPECT_TRUE(p.proved.contains(p.assume[0]));
}

TEST(RuleApplication, NeedsProvedRuleIdentities) {
  IdentityProver p = rules_only({kHH, kXX});
  const IdentityCirc hhxx = identity(circ({h(0), h(0), x(0), x(0)}, {0}));
  EXPECT_TRUE(p.par_apply_rules(hhxx, 3).empty());
  // Without the filter every admissible replacement comes out, the rule
  // identity beside the rewritten one.
  const auto pairs = p.par_transition_pairs(hhxx, 3);
  ASSERT_FALSE(pairs.empty());
  for (const auto& [rewritten, rule] : pairs) {
    EXPECT_TRUE(rewritten.check()) << rewritten;
    EXPECT_TRUE(rule == identity(circ({h(0), h(0)}, {0})) || rule == identity(circ({x(0), x(0)}, {0}))) << rule;
  }
  p.proved.insert(identity(circ({h(0), h(0)}, {0})));
  const std::vector<IdentityCirc> out = p.par_apply_rules(hhxx, 3);
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(std::ranges::find(out, identity(circ({x(0), x(0)}, {0}))) != out.end());
  for (const auto& r : out) EXPECT_TRUE(r.check()) << r;
}

TEST(RuleApplication, AdditionalSizeBoundsTheReplacements) {
  // x = h z h: in x x, one x may become h z h, two gates longer than x.
  const ECC x_hzh{{member({x(0)}, {0}), member({h(0), testing::z(0), h(0)}, {0})}};
  IdentityProver p = rules_only({x_hzh});
  p.proved.insert(identity(circ({h(0), testing::z(0), h(0), x(0)}, {0})));
  const IdentityCirc xx = identity(circ({x(0), x(0)}, {0}));
  EXPECT_TRUE(p.par_apply_rules(xx, 1).empty());
  const std::vector<IdentityCirc> longer = p.par_apply_rules(xx, 2);
  ASSERT_FALSE(longer.empty());
  for (const IdentityCirc& r : longer) EXPECT_EQ(r, identity(circ({h(0), testing::z(0), h(0), x(0)}, {0})));
}

TEST(RuleApplication, KeepsTheOrderOfTheCuts) {
  const ECCs eccs = testing::quiet_classes(2, {gates::H(), gates::CX()}, 3);
  const IdentityProver p = IdentityProver::build_from_eccs(eccs);
  for (const EccIdentity& w : to_identity_circuits(eccs)) {
    const IdentityCirc& id = w.identity;
    // The same step cut by cut on this thread alone.
    std::vector<IdentityCirc> expected;
    for (auto [c1, c2] : IdentitySubcircuit::par_subcircuit_splits(id)) {
      auto [rep, relabelling] = std::move(c1).representative_with_perm();
      const auto it = p.circ_map.find(rep);
      if (it == p.circ_map.end()) continue;
      for (const Circ& c : it->second) {
        if (c.len() > rep.len() + 1) continue;
        if (!p.proved.contains((c + rep.inverse()).rotate_representative())) continue;
        expected.push_back((c + c2.permut(relabelling)).rotate_representative());
      }
    }
    EXPECT_EQ(p.par_apply_rules(id, 1), expected) << id;
  }
}

TEST(ProverSearch, EmptyAndProvedIdentitiesChangeNothing) {
  IdentityProver p = rules_only({kHH});
  EXPECT_FALSE(p.add_identity(IdentityCirc::unchecked(circ({}, {0})), 3, 10));
  const IdentityCirc hh = identity(circ({h(0), h(0)}, {0}));
  p.proved.insert(hh);
  EXPECT_FALSE(p.add_identity(hh, 3, 10));
  EXPECT_EQ(p.proved.size(), 1u);
  EXPECT_TRUE(p.assume.empty());
  // The read-only search answers both at once.
  EXPECT_EQ(p.prove_identity(hh, 3, 0), std::nullopt);
  EXPECT_EQ(p.prove_identity(IdentityCirc::unchecked(circ({}, {})), 3, 0), std::nullopt);
}

TEST(ProverSearch, WithoutProvedIdentitiesEverythingIsAssumed) {
  IdentityProver p = rules_only({kHH});
  const IdentityCirc hh = identity(circ({h(0), h(0)}, {0}));
  EXPECT_EQ(p.prove_identity(hh, 3, 100), hh);
  EXPECT_TRUE(p.add_identity(hh, 3, 100));
  EXPECT_EQ(p.assume, std::vector<IdentityCirc>{hh});
  EXPECT_TRUE(p.proved.contains(hh));
}

TEST(ProverSearch, ARewriteThatIsProvedProvesTheStart) {
  IdentityProver p = rules_only({kHH, kXX});
  const IdentityCirc hh = identity(circ({h(0), h(0)}, {0}));
  const IdentityCirc xx = identity(circ({x(0), x(0)}, {0}));
  const IdentityCirc hhxx = identity(circ({h(0), h(0), x(0), x(0)}, {0}));
  p.add_identity(hh, 3, 100);
  p.add_identity(xx, 3, 100);
  ASSERT_EQ(p.assume.size(), 2u);
  EXPECT_EQ(p.prove_identity(hhxx, 3, 100), std::nullopt);
  EXPECT_FALSE(p.add_identity(hhxx, 3, 100));
  EXPECT_TRUE(p.proved.contains(hhxx));
  EXPECT_EQ(p.assume.size(), 2u);
}

TEST(ProverSearch, AShorterRewriteIsSettledFirst) {
  // h h x x loses h h (a proved rule) and becomes x x, which is settled
  // first: nothing proves it, so x x is assumed and h h x x is not.
  IdentityProver p = rules_only({kHH, kXX});
  const IdentityCirc hh = identity(circ({h(0), h(0)}, {0}));
  const IdentityCirc xx = identity(circ({x(0), x(0)}, {0}));
  const IdentityCirc hhxx = identity(circ({h(0), h(0), x(0), x(0)}, {0}));
  p.proved.insert(hh);
  EXPECT_EQ(p.prove_identity(hhxx, 3, 100), xx);
  EXPECT_TRUE(p.add_identity(hhxx, 3, 100));
  EXPECT_EQ(p.assume, std::vector<IdentityCirc>{xx});
  EXPECT_TRUE(p.proved.contains(hhxx));
  EXPECT_TRUE(p.proved.contains(xx));
  // Called directly, the search appends to `assume` and proves nothing.
  IdentityProver q = rules_only({kHH});
  const auto [visited, assumed] = q.add_identity_search(hh, 3, 100);
  EXPECT_TRUE(assumed);
  EXPECT_TRUE(visited.contains(hh));
  EXPECT_EQ(q.assume, std::vector<IdentityCirc>{hh});
  EXPECT_TRUE(q.proved.empty());
}

TEST(ProverSearch, CountLimits) {
  const ECCs eccs = testing::quiet_classes(2, {gates::H(), gates::CX()}, 3);
  const IdentityProver p = IdentityProver::build_from_eccs(eccs);
  // A start whose first rewrites are new, no shorter and not proved: two
  // witnesses side by side, neither search can stop early.
  const auto witnesses = to_identity_circuits(eccs);
  std::optional<IdentityCirc> start;
  for (std::size_t i = 0; i < witnesses.size() && !start; ++i) {
    for (std::size_t j = 0; j < witnesses.size() && !start; ++j) {
      const IdentityCirc s =
          identity(witnesses[i].identity.inner() + witnesses[j].identity.inner().permut(testing::perm({1, 0})));
      if (s.len() > 8 || p.proved.contains(s)) continue;
      std::vector<IdentityCirc> fresh;
      for (const IdentityCirc& r : p.par_apply_rules(s, 3)) {
        if (r == s || std::ranges::find(fresh, r) != fresh.end()) continue;
        if (r.len() < s.len() || p.proved.contains(r)) break;
        fresh.push_back(r);
      }
      if (fresh.size() >= 2) start = s;
    }
  }
  ASSERT_TRUE(start);
  // Limit 0: the extending search gives up at the first identity it queues,
  // the read-only one too.
  IdentityProver q = p;
  auto [visited, assumed] = q.add_identity_search(*start, 3, 0);
  EXPECT_TRUE(assumed);
  EXPECT_EQ(visited.size(), 2u);
  EXPECT_EQ(q.assume.back(), *start);
  EXPECT_EQ(q.proved.size(), p.proved.size());
  auto [answer, seen] = p.prove_identity_with_visited(*start, 3, 0);
  EXPECT_EQ(answer, start);
  EXPECT_EQ(seen.size(), 2u);
  // Limit 1: the extending search at the second queued identity, the
  // read-only one still at the first.
  EXPECT_EQ(q.add_identity_search(*start, 3, 1).first.size(), 3u);
  EXPECT_EQ(p.prove_identity_with_visited(*start, 3, 1).second.size(), 2u);
}

TEST(ProverSearch, AnInterruptedSearchLeavesTheProverAsItWas) {
  // h h x x settles x x first (a search of its own, assumed at its end);
  // every interrupt check on the way ends the call with nothing changed.
  IdentityProver p = rules_only({kHH, kXX});
  p.proved.insert(identity(circ({h(0), h(0)}, {0})));
  const IdentityCirc hhxx = identity(circ({h(0), h(0), x(0), x(0)}, {0}));
  std::size_t k = 1;
  for (;; ++k) {
    IdentityProver q = p;
    testing::InterruptAfter interrupt(k);
    try {
      q.add_identity(hhxx, 3, 100);
    } catch (const Interrupted&) {
      EXPECT_TRUE(q.assume.empty()) << k;
      EXPECT_EQ(q.proved, p.proved) << k;
      continue;
    }
    EXPECT_EQ(q.assume.size(), 1u);
    break;
  }
  EXPECT_EQ(k, 4u);  // the outer search's first step, then two of the inner one
  testing::InterruptAfter interrupt(2);
  testing::expect_interrupted([&] { IdentityProver::build({kHH, kXX}); });
}

TEST(ProverSearch, HugeAdditionalSizesAreRefused) {
  IdentityProver p = rules_only({kHH});
  const IdentityCirc hh = identity(circ({h(0), h(0)}, {0}));
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  expect_panic([&] { p.add_identity(hh, huge, 10); },
               "additional_size 18446744073709551615 is too large for an identity of 2 gates");
  expect_panic([&] { (void)p.prove_identity(hh, huge - 1, 10); },
               "additional_size 18446744073709551614 is too large for an identity of 2 gates");
  // Large but representable bounds allocate nothing up front.
  EXPECT_EQ(p.prove_identity(hh, huge - 2, 10), hh);
}

TEST(ProverEndToEnd, EveryWitnessOfTwoQubitClassesIsDerivable) {
  const ECCs eccs = testing::quiet_classes(2, {gates::H(), gates::CX()}, 3);
  const IdentityProver p = IdentityProver::build_from_eccs(eccs);
  const auto witnesses = to_identity_circuits(eccs);
  ASSERT_FALSE(witnesses.empty());
  for (const EccIdentity& w : witnesses) {
    const IdentityCirc& id = w.identity;
    EXPECT_EQ(p.prove_identity(id, 3, 1'000'000), std::nullopt) << id;
    for (const IdentityCirc& r : p.par_apply_rules(id, 3)) EXPECT_TRUE(r.check()) << r;
  }
  for (const IdentityCirc& a : p.assume) EXPECT_TRUE(p.proved.contains(a));
}

}  // namespace
}  // namespace morvane

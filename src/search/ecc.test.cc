#include "search/ecc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "circ/gates.h"
#include "utils/testing.h"
#include "circ/testing.h"
#include "search/testing.h"

namespace morvane {
namespace {

using namespace testing;

TEST(ECC, MemberOrderPutsFewerInstructionsFirst) {
  const ECCMember shorter{{h(1)}, id(2)};
  const ECCMember longer{{cx(0, 1), h(0)}, id(2)};
  EXPECT_TRUE(member_less(shorter, longer));
  EXPECT_FALSE(member_less(longer, shorter));
  // Equally long: the first differing instruction, qubit bytes before gate.
  EXPECT_TRUE(member_less({{cx(0, 1)}, id(2)}, {{h(0)}, id(2)}));
  EXPECT_TRUE(member_less({{h(0), cx(1, 0)}, id(2)}, {{h(0), h(1)}, id(2)}));
  EXPECT_TRUE(member_less({{h(0)}, id(2)}, {{x(0)}, id(2)}));
  // Equal instructions: the permutation word, (1 0) being 0x02000001 and
  // the identity 0x02000008.
  EXPECT_TRUE(member_less({{h(0)}, perm({1, 0})}, {{h(0)}, id(2)}));
  EXPECT_EQ(member_order({{h(0)}, id(2)}, {{h(0)}, id(2)}), std::strong_ordering::equal);

  std::vector<ECCMember> members{{{cx(3, 1), h(3)}, id(4)}, {{h(1)}, id(4)}, {{}, id(4)}};
  std::ranges::stable_sort(members, member_less);
  EXPECT_EQ(members[0].first, Circuit{});
  EXPECT_EQ(members[1].first, Circuit{h(1)});
}

TEST(ECC, ClassOrderIsLexicographicWithoutLengthFirst) {
  const ECC c_h1{{{{h(1)}, id(2)}}};
  const ECC c_hh{{{{h(0), h(0)}, id(2)}}};
  const ECC c_cx{{{{cx(0, 1)}, id(2)}}};
  std::vector<ECC> classes{c_h1, c_hh, c_cx};
  std::ranges::stable_sort(classes);
  EXPECT_EQ(classes, (std::vector{c_cx, c_hh, c_h1}));

  // A proper prefix of members comes first; so does a proper prefix of
  // instructions.
  const ECC prefix{{{{h(0)}, id(1)}}};
  const ECC extended{{{{h(0)}, id(1)}, {{x(0), x(0)}, id(1)}}};
  EXPECT_LT(prefix, extended);
  EXPECT_LT((ECC{{{{h(0)}, id(1)}}}), (ECC{{{{h(0), x(0)}, id(1)}}}));
  // Equal instructions: the permutation word.
  EXPECT_LT((ECC{{{{h(0)}, perm({1, 0})}}}), (ECC{{{{h(0)}, id(2)}}}));
}

TEST(ECC, EqualityIsExact) {
  const ECC a{{{{h(0)}, id(2)}, {{x(0)}, id(2)}}};
  EXPECT_EQ(a, a);
  EXPECT_NE(a, (ECC{{{{h(0)}, id(2)}, {{x(0)}, perm({1, 0})}}}));
  EXPECT_NE(a, (ECC{{{{h(0)}, id(2)}}}));
  EXPECT_NE((ECCs{{a}, 2}), (ECCs{{a}, 3}));
  EXPECT_EQ((ECCs{{a}, 2}), (ECCs{{a}, 2}));
  EXPECT_NE((ECCs{{a}, 2}), (ECCs{{}, 2}));
}

TEST(ECC, CircuitsMaterialiseThePermutationRebasedOnTheRepresentative) {
  const ECC ecc{{{{h(0)}, id(3)}, {{h(1)}, perm({1, 0, 2})}, {{}, id(3)}}};
  EXPECT_EQ(ecc.circuits(), (std::vector<Circuit>{{h(0)}, {h(1), swap(0, 1)}, {}}));

  // Re-based: a member that shares the representative's permutation gets no
  // swaps, whatever that permutation is.
  const ECC rebased{{{{x(0)}, perm({1, 0})}, {{x(1)}, perm({1, 0})}, {{z(0)}, id(2)}}};
  EXPECT_EQ(rebased.unit(), perm({1, 0}));
  EXPECT_EQ(rebased.circuits(), (std::vector<Circuit>{{x(0)}, {x(1)}, {z(0), swap(0, 1)}}));
}

TEST(ECC, SimplifyPermuteRebasesEveryMember) {
  ECC ecc{{{{x(0)}, perm({1, 2, 0})}, {{x(1)}, perm({1, 2, 0})}, {{z(0)}, id(3)}}};
  const Permut32 unit = ecc.unit();
  EXPECT_EQ(unit, perm({2, 0, 1}));
  const ECC simplified = std::move(ecc).simplify_permute();
  EXPECT_EQ(simplified, (ECC{{{{x(0)}, id(3)}, {{x(1)}, id(3)}, {{z(0)}, unit}}}));
}

TEST(ECC, IndexGivesTheMember) {
  const ECC ecc{{{{h(0)}, id(1)}, {{x(0)}, id(1)}}};
  EXPECT_EQ(ecc[0].first, Circuit{h(0)});
  EXPECT_EQ(ecc[1].first, Circuit{x(0)});
  expect_panic([&] { (void)ecc[2]; }, "index out of bounds: the len is 2 but the index is 2");
}

TEST(ECC, TextForms) {
  const ECC ecc{{{{}, id(2)}, {{h(0), h(0)}, id(2)}, {{cx(0, 1)}, perm({1, 0})}}};
  EXPECT_EQ(ecc.to_string(), "ECC {\n\t,\n\th(0) h(0),\n\tcx(0, 1) swap(0, 1),\n}");
  const ECC single{{{{x(1)}, id(2)}}};
  EXPECT_EQ(single.to_string(), "ECC {\n\tx(1),\n}");

  const ECC other{{{{x(0), x(0)}, id(2)}, {{}, id(2)}}};
  EXPECT_EQ((ECCs{{single, ecc, single, other, ECC{}}, 2}).to_string(),
            ecc.to_string() + " & " + other.to_string());
  EXPECT_EQ((ECCs{{single, ECC{}}, 2}).to_string(), "");
  EXPECT_EQ((ECCs{{}, 0}).to_string(), "");
}

TEST(ECCs, FilterSingleAndToListCopyInOrder) {
  const ECC a{{{{h(0)}, id(1)}, {{x(0)}, id(1)}}};
  const ECC b{{{{z(0)}, id(1)}}};
  const ECC c{{{{x(0), x(0)}, id(1)}, {{}, id(1)}}};
  const ECCs all{{a, b, ECC{}, c}, 5};
  const ECCs kept = all.filter_single();
  EXPECT_EQ(kept, (ECCs{{a, c}, 5}));
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(all.to_list(), (std::vector{a, b, ECC{}, c}));
}

TEST(ECCs, CheckReturnsTheClassesWhoseMembersDisagree) {
  const ECC wrong{{{{h(0)}, id(1)}, {{x(0)}, id(1)}}};
  const ECC right{{{{x(0), x(0)}, id(1)}, {{}, id(1)}}};
  // Equal up to global phase: z x z x is -1.
  const ECC phase{{{{z(0), x(0), z(0), x(0)}, id(1)}, {{}, id(1)}}};
  const ECC single{{{{h(0)}, id(1)}}};
  EXPECT_EQ((ECCs{{right, wrong, phase, single, wrong}, 1}).check(), (std::vector{wrong, wrong}));
  EXPECT_TRUE((ECCs{{}, 3}).check().empty());

  // Permutations are materialised on the representative's: ([], (1 0))
  // and ([swap(0, 1)], identity) are the same circuit, and re-based on the
  // first both are the identity.
  const ECC relabelled{{{{}, perm({1, 0})}, {{swap(0, 1)}, id(2)}}};
  const ECC swapped{{{{h(0), swap(0, 1)}, id(2)}, {{h(0)}, perm({1, 0})}}};
  const ECC not_swapped{{{{h(0)}, id(2)}, {{h(1)}, perm({1, 0})}}};
  const ECC cx_flipped{{{{cx(0, 1)}, id(2)}, {{cx(1, 0)}, id(2)}}};
  EXPECT_EQ((ECCs{{relabelled, swapped, not_swapped, cx_flipped}, 2}).check(),
            (std::vector{not_swapped, cx_flipped}));
  // A state of no qubits has one amplitude.
  EXPECT_TRUE((ECCs{{ECC{{{{}, id(0)}, {{}, id(0)}}}}, 0}).check().empty());
}

TEST(ECCs, CheckRefusesWhatTheStateCannotHold) {
  // More qubits than any permutation describes: refused before a state of
  // 2^n amplitudes is made.
  expect_panic([] { (ECCs{{}, 9}).check(); }, "Cannot check ECCs of 9 qubits: at most 8 qubits are supported");
  expect_panic([] { (ECCs{{}, 0xFFFFFFFF}).check(); },
               "Cannot check ECCs of 4294967295 qubits: at most 8 qubits are supported");
  expect_panic([] { (ECCs{{ECC{}}, 1}).check(); }, "ECC has no members");
  // Qubits beyond the state, from a file: refused before any amplitude moves.
  expect_panic([] { (ECCs{{ECC{{{{h(0)}, id(1)}, {{h(3)}, id(1)}}}}, 1}).check(); },
               "Qubit index 3 is out of range for a state of 1 qubits");
  // Swaps of a permutation longer than the state.
  expect_panic([] { (ECCs{{ECC{{{{}, id(3)}, {{}, perm({2, 1, 0})}}}}, 2}).check(); },
               "Qubit index 2 is out of range for a state of 2 qubits");
  // An instruction that does not match its gate's arity.
  expect_panic([] { (ECCs{{ECC{{{{h(0)}, id(2)}, {{one(gates::CX(), 0)}, id(2)}}}}, 2}).check(); },
               "The cx kernel acts on 2 qubit(s) but was given 1 qubit indices");
}

// A store of many classes: every seventh disagrees, each in a form of its
// own (its representative padded with i % 50 pairs z z), so that the order
// of the result shows.
std::vector<ECC> many_classes(std::size_t n) {
  std::vector<ECC> out;
  for (std::size_t i = 0; i < n; ++i) {
    Circuit rep{h(0)};
    for (std::size_t k = 0; k < i % 50; ++k) rep.insert(rep.end(), {z(0), z(0)});
    ECCMember other{{i % 7 == 3 ? x(0) : h(0)}, id(1)};
    out.push_back(i % 11 == 5 ? ECC{{{rep, id(1)}}} : ECC{{{rep, id(1)}, other}});
  }
  return out;
}

TEST(ECCs, CheckOfManyClassesKeepsTheirOrder) {
  const std::vector<ECC> classes = many_classes(40000);
  std::vector<ECC> expected;
  for (std::size_t i = 0; i < classes.size(); ++i) {
    if (i % 7 == 3 && i % 11 != 5) expected.push_back(classes[i]);
  }
  EXPECT_EQ((ECCs{classes, 1}).check(), expected);
}

TEST(ECCs, CheckReportsTheFirstFatalClass) {
  const char* no_members = "ECC has no members";
  const char* out_of_range = "Qubit index 3 is out of range for a state of 1 qubits";
  const ECC beyond{{{{h(0)}, id(1)}, {{h(3)}, id(1)}}};
  for (bool empty_first : {true, false}) {
    // Both in the second round of classes checked at once.
    std::vector<ECC> classes = many_classes(25000);
    classes[empty_first ? 17000 : 19000] = ECC{};
    classes[empty_first ? 19000 : 17000] = beyond;
    const ECCs store{classes, 1};
    for (int run = 0; run < 3; ++run) {
      expect_panic([&] { (void)store.check(); }, empty_first ? no_members : out_of_range);
    }
  }
}

TEST(ECCs, FilterSingleOfManyClassesLaysThemOutInOrder) {
  const ECCs all{many_classes(40000), 1};
  ECCs expected(1);
  for (ClassView c : all) {
    if (c.size() > 1) expected.push_back(c.to_ecc());
  }
  const ECCs kept = all.filter_single();
  EXPECT_EQ(kept.nqubits(), 1u);
  EXPECT_EQ(kept, expected);
  expect_same_layout(kept, expected);
  expect_same_layout(ECCs(5).filter_single(), ECCs(5));
}

TEST(ECCs, InterruptsEndCheckAndFilterWithNothingMade) {
  const ECCs all{many_classes(40000), 1};
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    const auto run = [&] { return call == 0 ? all.check().size() : all.filter_single().size(); };
    std::size_t checks = 0;
    {
      InterruptAfter counting(0);
      run();
      checks = counting.checks();
    }
    ASSERT_GE(checks, 2u);
    for (std::size_t k = 1; k <= checks; ++k) {
      InterruptAfter interrupt(k);
      expect_interrupted(run);
    }
  }
}

// Only a hand-made file holds such classes; each use ends in an orderly
// fatal assertion.
TEST(ECC, DamagedClassesFailInOrder) {
  const ECC empty{};
  const char* no_members = "ECC has no members";
  expect_panic([&] { empty.unit(); }, no_members);
  expect_panic([&] { empty.circuits(); }, no_members);
  expect_panic([&] { empty.to_string(); }, no_members);
  expect_panic([&] { ECC{}.simplify_permute(); }, no_members);

  const ECC mixed{{{{h(0)}, id(2)}, {{h(0)}, id(3)}}};
  const char* lengths = "assertion failed: self.len() == other.len()";
  expect_panic([&] { mixed.circuits(); }, lengths);
  expect_panic([&] { mixed.to_string(); }, lengths);
  expect_panic([&] { ECC(mixed).simplify_permute(); }, lengths);

  // A word claiming 15 positions: no ninth slot is ever read.
  const ECC too_long{{{{h(0)}, Permut32{0x0F000000}}, {{h(0)}, Permut32{0x0F000000}}}};
  expect_panic([&] { too_long.circuits(); }, "assertion failed: idx < 8");
  expect_panic([&] { ECC(too_long).simplify_permute(); }, "assertion failed: idx < 8");

  // Instructions are copied, not relabelled, so a wild qubit only shows in
  // the text.
  const ECC wild{{{{h(200)}, id(1)}, {{x(9)}, id(1)}}};
  EXPECT_EQ(wild.to_string(), "ECC {\n\th(200),\n\tx(9),\n}");
}

}  // namespace
}  // namespace morvane

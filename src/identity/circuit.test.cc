/*
 * Unit tests of `Circ`: the construction checks, the ordering, qubit compaction, instruction
 * reordering, checked and unchecked relabelling, rotation, swap folding, inverse and
 * concatenation, the text forms, the hash and the postcard encoding. Circuits are built with the
 * test helpers from instruction lists and permutation values, and fatal paths are checked through
 * `expect_panic` on their exact messages.
 */
#include "identity/circuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "circ/testing.h"
#include "identity/idcircuit.h"
#include "identity/testing.h"
#include "utils/hash.h"
#include "utils/postcard.h"
#include "utils/testing.h"

namespace morvane {
namespace {

using testing::circ;
using testing::cx;
using testing::expect_panic;
using testing::h;
using testing::id;
using testing::instrs;
using testing::perm;
using testing::swap;
using testing::t;
using testing::tdg;

// `make` with no instructions accepts any permutation. cx(0, 2) needs a length of at least 3, so
// (1 0) is refused. `new_no_perm` gives id(n) with n one past the largest used qubit: id(3) for
// qubit 2, id(0) for no gates. Qubit 8 passes the 8-qubit limit, and index 1 of a one-gate circuit
// is out of bounds.
TEST(Circ, ConstructionChecksThePermutationAgainstTheQubits) {
  EXPECT_EQ(Circ::make({}, perm({1, 0})).perm, perm({1, 0}));
  expect_panic([] { Circ::make(instrs({cx(0, 2)}), perm({1, 0})); },
               "Permutation length must be greater than the max qubit index.");
  EXPECT_EQ(Circ::new_no_perm({}).perm, id(0));
  EXPECT_EQ(Circ::new_no_perm(instrs({cx(0, 2)})).perm, id(3));
  expect_panic([] { Circ::new_no_perm(instrs({h(8)})); }, "Permutation length must be less than or equal to 8");
  expect_panic([] { circ({h(0)}, {0})[1]; }, "index out of bounds: the len is 1 but the index is 1");
}

TEST(Circ, OrderIsLengthThenInstructionsThenPermutation) {
  // Listed in the expected order: length first (the empty circuit), then the instruction (cx(0, 1)
  // before h(0)), then the permutation word, by which (0) sorts before (1 0) and (1 0) before (0
  // 1).
  std::vector<Circ> sorted = {
      circ({}, {0, 1}),
      circ({cx(0, 1)}, {0, 1}),
      circ({h(0)}, {0}),
      circ({h(0)}, {1, 0}),
      circ({h(0)}, {0, 1}),
      circ({h(1)}, {0, 1}),
      circ({cx(1, 0), cx(1, 0)}, {0, 1}),
  };
  // Every pair is compared, so the ordering must agree with the list indices in both directions
  // and equality must hold only on the diagonal.
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    for (std::size_t j = 0; j < sorted.size(); ++j) {
      EXPECT_EQ(sorted[i] <=> sorted[j], i <=> j) << i << " " << j;
      EXPECT_EQ(sorted[i] == sorted[j], i == j);
    }
  }
}

// Worked cases: h(0) with (0 1 2) keeps only (0), since 1 and 2 are unused and fixed. With (0 2 1)
// nothing goes, because 1 and 2 are swapped. With no instructions nothing is dropped at all, even
// a fixed trailing 2. cx(0, 1) with (1 0 2) loses only the 2.
TEST(Circ, CompactDropsOnlyTrailingIdleQubits) {
  struct Case {
    Circ in;
    Permut32 out;
  } cases[] = {
      {circ({h(0)}, {0, 1, 2}), perm({0})},
      {circ({h(0)}, {0, 2, 1}), perm({0, 2, 1})},
      {circ({}, {0, 1, 2}), perm({0, 1, 2})},
      {circ({}, {1, 0}), perm({1, 0})},
      {circ({}, {1, 0, 2}), perm({1, 0, 2})},
      {circ({cx(0, 1)}, {1, 0, 2}), perm({1, 0})},
      {circ({h(2)}, {0, 1, 2, 3}), perm({0, 1, 2})},
  };
  for (auto& c : cases) {
    const Circ compacted = Circ(c.in).compact_qubits();
    EXPECT_EQ(compacted.perm, c.out) << c.in;
    EXPECT_EQ(compacted.instrs, c.in.instrs);
    // A dropped tail leaves no trace in the word: it equals a fresh permutation.
    EXPECT_EQ(compacted.perm.raw, Permut32::from_iter(compacted.perm.iter()).raw);
  }
}

// In {h(2), h(1), cx(0, 2)}, h(1) moves in front of the larger h(2), but cx(0, 2) stops at h(2),
// which shares qubit 2. A shared qubit or a smaller neighbour ends the move.
TEST(Circ, ReorderIsOneInsertionPass) {
  struct Case {
    std::vector<Instr32> in, out;
  } cases[] = {
      {{cx(1, 2), h(0)}, {h(0), cx(1, 2)}},
      {{h(1), h(0)}, {h(0), h(1)}},
      {{cx(0, 1), h(1), h(0)}, {cx(0, 1), h(0), h(1)}},
      {{h(2), h(1), cx(0, 2)}, {h(1), h(2), cx(0, 2)}},
      // h(1) commutes with both but stops behind the smaller cx(0, 2).
      {{h(2), cx(0, 2), h(1)}, {h(2), cx(0, 2), h(1)}},
      {{h(0)}, {h(0)}},
      {{}, {}},
  };
  for (auto& c : cases) {
    // `new_no_perm` gives the identity permutation, so only the instruction order can differ.
    const Circ r = Circ::new_no_perm(InstrList(std::span<const Instr32>(c.in))).reorder_instrs();
    EXPECT_EQ(std::vector<Instr32>(r.instrs.begin(), r.instrs.end()), c.out);
  }
}

TEST(Circ, PermutRelabelsQubitsEverywhere) {
  const Circ c = circ({h(0), cx(0, 1)}, {1, 0, 2});
  // With p = (2 0 1), qubit 0 becomes 2 and qubit 1 becomes 0, so h(0) becomes h(2) and cx(0, 1)
  // becomes cx(2, 0). The new permutation satisfies new[p[k]] = p[perm[k]]: new[2] = p[1] = 0,
  // new[0] = p[0] = 2, new[1] = p[2] = 1, giving (2 1 0).
  const Circ p = c.permut(perm({2, 0, 1}));
  EXPECT_EQ(p, circ({h(2), cx(2, 0)}, {2, 1, 0}));
  // The shorter permutation is extended by fixed points.
  EXPECT_EQ(circ({h(0)}, {0, 1}).permut(perm({1, 0, 2})), circ({h(1)}, {0, 1, 2}));
  // Here p is the shorter one: (1 0) becomes (1 0 2), and h(0) again becomes h(1).
  EXPECT_EQ(circ({h(0)}, {0, 1, 2}).permut(perm({1, 0})), circ({h(1)}, {0, 1, 2}));
}

TEST(Circ, CheckedPermutRefusesValuesBeyondTheLength) {
  const struct {
    Circ c;
    std::vector<std::uint8_t> p;
    const char* expected;  // null: refused
  } cases[] = {
      {circ({cx(2, 1)}, {0, 1, 2}), {1}, nullptr},  // would read (1 1 2)
      {circ({h(0)}, {0, 1, 2}), {1}, nullptr},
      {circ({h(0)}, {0, 1}), {0, 5}, nullptr},  // would read (0 0)
      {circ({h(1)}, {0, 1}), {3, 0}, nullptr},  // would read (0 3)
      {circ({cx(1, 0)}, {0, 1}), {3, 5}, nullptr},
      {circ({}, {1, 0}), {1}, nullptr},
      {circ({cx(2, 1)}, {0, 1, 2}), {1, 2, 0}, "Circuit { cx(0, 2) (0 1 2) }"},
      {circ({cx(0, 1)}, {1, 0}), {1, 0}, "Circuit { cx(1, 0) (1 0) }"},
      {circ({cx(0, 1)}, {1, 0}), {0, 2, 1}, "Circuit { cx(0, 2) (2 1 0) }"},
      {circ({h(0)}, {0, 1, 2}), {1, 0}, "Circuit { h(1) (0 1 2) }"},
      {circ({cx(2, 1)}, {0, 1, 2}), {}, "Circuit { cx(2, 1) (0 1 2) }"},
      {circ({}, {1, 2, 0}), {1, 2, 0}, "Circuit { (1 2 0) }"},
  };
  for (const auto& k : cases) {
    // `from_iter` keeps the raw values even when they reach past the length, which is how the
    // refused relabellings are built.
    const Permut32 p = Permut32::from_iter(k.p);
    if (k.expected == nullptr) {
      expect_panic([&] { (void)k.c.permut_checked(p); }, "Permutation length must be greater than the max qubit index.");
    } else {
      EXPECT_EQ(k.c.permut_checked(p).to_string(), k.expected) << k.c << " by " << p;
      // Wherever the checked form accepts, it must agree with the unchecked `permut`.
      EXPECT_EQ(k.c.permut_checked(p), k.c.permut(p));
    }
  }
}

// With permutation (1 0), rotate(1) moves h(0) across the end, and it comes back as h(1).
// rotate(-1) brings t(1) to the front through the inverse, as t(0). A full rotation of 3 or -3
// relabels every gate.
TEST(Circ, RotateRelabelsTheInstructionsThatCrossTheEnd) {
  const Circ c = circ({h(0), cx(0, 1), t(1)}, {1, 0});
  EXPECT_EQ(c.rotate(0), c);
  EXPECT_EQ(c.rotate(1), circ({cx(0, 1), t(1), h(1)}, {1, 0}));
  EXPECT_EQ(c.rotate(-1), circ({t(0), h(0), cx(0, 1)}, {1, 0}));
  EXPECT_EQ(c.rotate(3), circ({h(1), cx(1, 0), t(0)}, {1, 0}));
  EXPECT_EQ(c.rotate(-3), circ({h(1), cx(1, 0), t(0)}, {1, 0}));
  expect_panic([&] { c.rotate(4); }, "rotation by 4 exceeds the circuit's 3 instructions");
  expect_panic([&] { c.rotate(-4); }, "rotation by -4 exceeds the circuit's 3 instructions");
  // Rotating an empty circuit by 0 is allowed and changes nothing.
  EXPECT_EQ(circ({}, {1, 0}).rotate(0), circ({}, {1, 0}));
}

TEST(Circ, RemoveSwapsFoldsThemIntoThePermutation) {
  // A lone swap leaves no gate, only the permutation (1 0). A gate after the swap is relabelled
  // through it, so h(0) becomes h(1).
  EXPECT_EQ(circ({swap(0, 1)}, {0, 1}).remove_swaps(), circ({}, {1, 0}));
  EXPECT_EQ(circ({swap(0, 1), h(0)}, {0, 1}).remove_swaps(), circ({h(1)}, {1, 0}));
  const Circ with = circ({swap(1, 2), cx(0, 1), swap(0, 1)}, {0, 1, 2});
  const Circ without = with.remove_swaps();
  EXPECT_EQ(without, circ({cx(0, 2)}, {1, 2, 0}));
  // Joining the original with the inverse of the folded circuit passes the identity check, so
  // folding keeps the unitary.
  EXPECT_TRUE(IdentityCirc::from_stored(with + without.inverse()).check());
  // A qubit the map has no entry for is refused rather than read past it.
  expect_panic([] { (Circ{instrs({swap(0, 5)}), perm({0, 1})}).remove_swaps(); },
               "Permutation length must be greater than the max qubit index.");
}

TEST(Circ, InverseAndConcatenationGiveTheIdentity) {
  const Circ c = circ({h(0), t(1), cx(0, 1)}, {1, 0});
  const Circ inv = c.inverse();
  // The gates are reversed and made adjoint (t becomes tdg), and each is relabelled through (1 0):
  // h(0) becomes h(1), t(1) becomes tdg(0) and cx(0, 1) becomes cx(1, 0). (1 0) is its own
  // inverse.
  EXPECT_EQ(inv, circ({cx(1, 0), tdg(0), h(1)}, {1, 0}));
  EXPECT_EQ(circ({}, {1, 2, 0}).inverse(), circ({}, {2, 0, 1}));
  const Circ both = c + inv;
  EXPECT_EQ(both.perm, id(2));
  // Concatenation cancels nothing: 3 + 3 gates, and only the permutations combine to the identity.
  EXPECT_EQ(both.len(), 6u);
  // Lengths 2 and 3: the shorter permutation gains the fixed point 2.
  EXPECT_EQ(circ({h(0)}, {1, 0}) + circ({h(2)}, {0, 1, 2}), circ({h(0), h(2)}, {1, 0, 2}));
  // b's h(0) passes through a's (1 0) and becomes h(1).
  EXPECT_EQ(circ({h(0)}, {1, 0}) + circ({h(0)}, {0, 1}), circ({h(0), h(1)}, {1, 0}));
}

TEST(Circ, InstrsWithSwapsCarriesOutThePermutation) {
  const Circ c = circ({h(0)}, {1, 2, 0});
  const std::vector<Instr32> with = c.instrs_with_swaps();
  // At least the h gate and one swap for the 3-cycle.
  ASSERT_GE(with.size(), 2u);
  EXPECT_EQ(with[0], h(0));
  // Folding the swaps back gives the same circuit.
  const Circ folded = Circ::make(InstrList(std::span<const Instr32>(with)), id(3)).remove_swaps();
  EXPECT_EQ(folded, c);
}

TEST(Circ, TextForms) {
  EXPECT_EQ(circ({h(0), cx(0, 1)}, {1, 0}).to_string(), "Circuit { h(0) cx(0, 1) (1 0) }");
  // An empty permutation prints as "()".
  EXPECT_EQ(circ({}, {}).to_string(), "Circuit { () }");
  EXPECT_EQ(circ({h(0), cx(0, 1)}, {1, 0}).debug_string(), "Circ { instrs: [h(0), cx(0, 1)], perm: (1 0) }");
  EXPECT_EQ(circ({}, {}).debug_string(), "Circ { instrs: [], perm: () }");
}

TEST(Circ, HashWritesCountInstructionsAndPermutation) {
  const Circ c = circ({h(0), cx(0, 1)}, {1, 0});
  ValueHasher expected;
  // The count goes in as a machine word before the instructions, as `Circ::hash` writes it, so two
  // circuits whose instruction streams run together still hash apart.
  expected.write_word(2);
  for (const Instr32& i : c.instrs) i.hash(expected);
  expected.write_u32(c.perm.raw);
  EXPECT_EQ(value_hash(c), expected.finish());
}

class CircFile : public testing::FileTest {};

TEST_F(CircFile, PostcardRoundTripAndBytes) {
  const Circ c = circ({h(0), cx(1, 0)}, {1, 0});
  {
    PostcardWriter w(path_);
    write_postcard(w, c);
    w.finish();
  }
  // Count, "h" and its slots, "cx" and its slots, the word 0x02000001.
  const testing::Bytes expected = {2, 1, 'h', 0, 255, 2, 'c', 'x', 1, 0, 0x81, 0x80, 0x80, 0x10};
  EXPECT_EQ(file_bytes(), expected);
  PostcardReader r(path_);
  // Reading the file back must rebuild an equal circuit.
  EXPECT_EQ(read_postcard_circ(r), c);
}

}  // namespace
}  // namespace morvane

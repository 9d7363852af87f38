/*
 * Checks the compact instruction against fixed values: what make accepts and the message each
 * refusal panics with, the qubits-then-gate order, the text forms, the bytes the hash writes,
 * masks, positions, disjointness, pass_mask, relabelling and the adjoint. The helpers build every
 * instruction through make, so each instruction here has passed its checks, and expect_panic
 * matches the panic message.
 */
#include "circ/instr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "circ/gates.h"
#include "utils/testing.h"

namespace morvane {
namespace {

using testing::expect_panic;

Instr32 instr(Gate16 g, std::vector<std::uint8_t> qubits) { return Instr32::make(g, qubits); }
Instr32 cx(std::uint8_t a, std::uint8_t b) { return instr(gates::CX(), {a, b}); }
Instr32 h(std::uint8_t q) { return instr(gates::H(), {q}); }

// A gate on no qubits, with a matrix of its own.
Gate16 scalar_gate() {
  // A gate on zero qubits has a 1-by-1 matrix, since 2 to the power 0 is 1.
  GateMatrix m(1, 1);
  m(0, 0) = Complex{0.25, -0.5};
  return Gate16::new_gate("g", {}, m);
}

// (1 0): 0 -> 1, 1 -> 0, every other slot 0.
constexpr Permut32 kSwap01{1u | (2u << 24)};

TEST(Instr32, MakeChecksTheQubits) {
  const Instr32 i = cx(0, 1);
  EXPECT_EQ(i.gate, Gate16(9));
  EXPECT_EQ(i.qargs, (QArgs16{{0, 1}}));
  EXPECT_EQ(h(3).qargs, (QArgs16{{3, 255}}));
  EXPECT_EQ(instr(scalar_gate(), {}).qargs, QArgs16{});

  const char* arity = "Number of qubit arguments does not match gate arity";
  expect_panic([] { cx(0, 0); }, "Qubit arguments must be unique");
  expect_panic([] { instr(gates::CX(), {0}); }, arity);
  expect_panic([] { instr(gates::H(), {}); }, arity);
  expect_panic([] { instr(gates::H(), {0, 1, 2}); }, arity);
  // 255 would read back as an empty slot and lose the qubit.
  expect_panic([] { h(255); }, "Qubit index 255 marks an empty slot and cannot be used");
  // Three-qubit gates exist in the table but do not fit an instruction.
  GateMatrix ccx(8, 8);
  // An 8-by-8 matrix makes a three-qubit gate: it is the identity on the first six basis states
  // and swaps the last two.
  for (std::size_t k = 0; k < 6; ++k) ccx(k, k) = Complex{1.0, 0.0};
  ccx(6, 7) = ccx(7, 6) = Complex{1.0, 0.0};
  const Gate16 toffoli = Gate16::new_gate("ccx", {}, ccx);
  expect_panic([&] { instr(toffoli, {0, 1, 2}); },
               "An instruction holds at most two qubit arguments");
  // With the cases above, this shows that arity and distinct qubits are both checked before the
  // two-qubit limit: a repeated qubit is reported even on a three-qubit gate.
  expect_panic([&] { instr(toffoli, {0, 1, 1}); }, "Qubit arguments must be unique");
}

TEST(Instr32, OrderIsQubitsFirstThenGate) {
  // Slot 0 leads, then slot 1, where 255 for an empty slot sorts after any qubit, then the gate
  // handle: cx(0, 1) and gate 10 on (0, 1) differ only by handle 9 against 10.
  const std::vector<Instr32> sorted = {cx(0, 1), instr(Gate16(10), {0, 1}), cx(0, 2), h(0),
                                       instr(gates::X(), {0}), cx(1, 0), h(1)};
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    EXPECT_LT(sorted[i], sorted[i + 1]) << sorted[i].to_string() << " " << sorted[i + 1].to_string();
  }
  std::vector<Instr32> shuffled(sorted.rbegin(), sorted.rend());
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, sorted);
  // With no used qubit, the scalar instruction sorts after an instruction on qubit 7.
  EXPECT_LT(h(7), instr(scalar_gate(), {}));
}

TEST(Instr32, TextForms) {
  EXPECT_EQ(cx(0, 1).to_string(), "cx(0, 1)");
  EXPECT_EQ(h(3).to_string(), "h(3)");
  EXPECT_EQ(instr(Gate16(17), {200}).to_string(), "rz(pi/3)(200)");
  EXPECT_EQ(instr(scalar_gate(), {}).to_string(), "g()");
  EXPECT_EQ(fmt::format("{} {}", cx(1, 0), h(2)), "cx(1, 0) h(2)");
}

TEST(Instr32, HashIsGateThenQubitPair) {
  ValueHasher a, b;
  cx(0, 1).hash(a);
  // Handle 9 in two bytes, the used-slot count 2 in four bytes, then qubits 0 and 1.
  const unsigned char bytes[] = {9, 0, 2, 0, 0, 0, 0, 1};
  b.write_bytes(bytes, sizeof bytes);
  EXPECT_EQ(a.finish(), b.finish());
}

TEST(Instr32, MasksAndPositions) {
  const Instr32 g = instr(scalar_gate(), {});
  // Bits 0 and 3 are set: 1 + 8 = 9.
  EXPECT_EQ(cx(0, 3).arg_mask(), 9);
  EXPECT_EQ(g.arg_mask(), 0);
  EXPECT_EQ(h(9).arg_mask(), 0);  // no bit for qubits past 7

  EXPECT_EQ(cx(3, 1).largest_qubit(), 3);
  EXPECT_EQ(cx(1, 3).largest_qubit(), 3);
  EXPECT_EQ(h(4).largest_qubit(), 4);
  // With no qubit the result is 0, the same as for an instruction on qubit 0.
  EXPECT_EQ(g.largest_qubit(), 0);

  EXPECT_EQ(cx(3, 1).position_of_qubit(1), 1u);
  EXPECT_EQ(cx(3, 1).position_of_qubit(3), 0u);
  EXPECT_EQ(cx(3, 1).position_of_qubit(5), std::nullopt);
  EXPECT_EQ(h(3).position_of_qubit(255), std::nullopt);

  EXPECT_FALSE(cx(0, 1).disjoint(h(1)));
  EXPECT_TRUE(cx(0, 1).disjoint(cx(2, 3)));
  EXPECT_TRUE(g.disjoint(h(0)));
  EXPECT_TRUE(h(0).disjoint(g));
  // Compared by qubit, not by mask: two instructions on qubit 8 do meet.
  EXPECT_FALSE(h(8).disjoint(h(8)));
  EXPECT_TRUE(h(8).disjoint(h(0)));
}

TEST(Instr32, PassMask) {
  struct Case {
    Instr32 instr;
    std::uint8_t mask;
    std::optional<std::uint8_t> expected;
  };
  // Each case traces the rule: from mask 3, h(2) brings in the next qubit and gives 7, while cx(1,
  // 3) skips qubit 2 and gives none. A zero-qubit instruction returns the mask unchanged, even 5,
  // which no left-to-right numbering produces.
  const Case cases[] = {
      {cx(0, 1), 0, 3},
      {cx(1, 0), 0, std::nullopt},  // qubit 1 before qubit 0
      {h(2), 3, 7},
      {h(0), 1, 1},
      {cx(2, 0), 3, 7},
      {cx(1, 3), 3, std::nullopt},
      {h(7), 0x7F, 0xFF},
      {h(8), 0xFF, std::nullopt},
      {instr(scalar_gate(), {}), 5, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.instr.pass_mask(c.mask), c.expected) << c.instr.to_string() << " " << int(c.mask);
  }
}

TEST(Instr32, PermutAndAdjoint) {
  EXPECT_EQ(cx(0, 1).permut(kSwap01), cx(1, 0));
  EXPECT_EQ(h(2).apply_permutation(kSwap01), h(0));  // slot 2 of (1 0) is 0
  EXPECT_EQ(instr(scalar_gate(), {}).permut(kSwap01), instr(scalar_gate(), {}));
  // Qubit 8 has no slot in the permutation, and at() asserts instead of passing it through.
  expect_panic([] { h(8).permut(kSwap01); }, "assertion failed: idx < 8");

  EXPECT_EQ(instr(gates::S(), {2}).adjoint(), instr(gates::SDG(), {2}));
  // cx is its own adjoint, so the gate stays the same.
  EXPECT_EQ(cx(1, 0).adjoint(), cx(1, 0));
}

}  // namespace
}  // namespace morvane

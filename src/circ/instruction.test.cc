/*
 * Fixes Instruction's text and debug forms, its field-by-field equality and the bytes its hash
 * feeds to siphash13, with q[0], q[1] and c[0] as arguments.
 */
#include "circ/instruction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "circ/gates.h"

namespace morvane {
namespace {

const Argument q0{"q", 0};
const Argument q1{"q", 1};
const Argument c0{"c", 0};

TEST(Instruction, TextForm) {
  EXPECT_EQ((Instruction{gates::CX(), {q0, q1}, {}}).to_string(), "cx q[0], q[1];");
  EXPECT_EQ((Instruction{gates::CX(), {q0, q1}, {c0}}).to_string(), "cx q[0], q[1], c[0];");
  EXPECT_EQ((Instruction{gates::H(), {}, {c0}}).to_string(), "h c[0];");
  EXPECT_EQ((Instruction{gates::H(), {}, {}}).to_string(), "h ;");
  // Nothing ties the arguments to the gate: three, or repeated, are kept.
  EXPECT_EQ((Instruction{gates::CX(), {q0, q1, q0}, {}}).to_string(), "cx q[0], q[1], q[0];");
  // Handle 17 displays as rz(pi/3), so the parameter is part of the name that comes before the
  // blank.
  EXPECT_EQ((Instruction{Gate16(17), {Argument{"r", 2}}, {}}).to_string(), "rz(pi/3) r[2];");
}

TEST(Instruction, DebugForm) {
  EXPECT_EQ((Instruction{gates::CX(), {q0, q1}, {}}).debug(),
            "Instruction { gate: Gate(9 -> cx), qargs: [Argument { regid: \"q\", index: 0 }, "
            "Argument { regid: \"q\", index: 1 }], cargs: [] }");
  EXPECT_EQ((Instruction{gates::H(), {}, {c0}}).debug(),
            "Instruction { gate: Gate(1 -> h), qargs: [], cargs: [Argument { regid: \"c\", index: 0 }] }");
}

TEST(Instruction, EqualityComparesGateAndBothListsInOrder) {
  const Instruction a{gates::CX(), {q0, q1}, {c0}};
  EXPECT_EQ(a, (Instruction{gates::CX(), {q0, q1}, {c0}}));
  EXPECT_NE(a, (Instruction{Gate16(10), {q0, q1}, {c0}}));
  // Order inside a list counts: the same qubits swapped make a different instruction.
  EXPECT_NE(a, (Instruction{gates::CX(), {q1, q0}, {c0}}));
  EXPECT_NE(a, (Instruction{gates::CX(), {q0, q1}, {}}));
  // The split between the two lists matters.
  EXPECT_NE(a, (Instruction{gates::CX(), {q0, q1, c0}, {}}));
}

TEST(Instruction, HashWritesTheHandleThenEachListWithItsLength) {
  const unsigned char bytes[] = {
      9, 0,                    // cx
      1, 0, 0, 0,              // one quantum argument
      'q', 0xFF, 1, 0, 0, 0,   // q[1]
      0, 0, 0, 0,              // no classical argument
  };
  // value_hash gives the same result as siphash13 over exactly the bytes that hash writes.
  EXPECT_EQ(value_hash(Instruction{gates::CX(), {q1}, {}}), siphash13(bytes, sizeof bytes));
  // Without the length words, both instructions would hash the same argument bytes in the same
  // order; the counts 2, 0 against 1, 1 keep them apart.
  EXPECT_NE(value_hash(Instruction{gates::CX(), {q0, q1}, {}}),
            value_hash(Instruction{gates::CX(), {q0}, {q1}}));
}

}  // namespace
}  // namespace morvane

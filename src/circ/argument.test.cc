/*
 * Pins Argument's text forms, its equality and the exact bytes that feed its hash, using literal
 * expected values.
 */
#include "circ/argument.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace morvane {
namespace {

TEST(Argument, TextAndDebugForms) {
  EXPECT_EQ((Argument{"q", 0}).to_string(), "q[0]");
  // An empty register name is still printed, leaving only the bracketed index.
  EXPECT_EQ((Argument{"", 0}).to_string(), "[0]");
  EXPECT_EQ((Argument{"c", 4294967295u}).to_string(), "c[4294967295]");
  EXPECT_EQ(fmt::format("{}", Argument{"anc", 12}), "anc[12]");
  EXPECT_EQ((Argument{"q", 0}).debug(), "Argument { regid: \"q\", index: 0 }");
  // In the debug form, the quote and the newline in the name come out escaped.
  EXPECT_EQ((Argument{"a\"b\n", 3}).debug(), "Argument { regid: \"a\\\"b\\n\", index: 3 }");
}

TEST(Argument, EqualityComparesNameBytesAndIndex) {
  EXPECT_EQ((Argument{"q", 1}), (Argument{"q", 1}));
  EXPECT_NE((Argument{"q", 1}), (Argument{"q", 2}));
  EXPECT_NE((Argument{"q", 1}), (Argument{"Q", 1}));
  EXPECT_NE((Argument{"q", 1}), (Argument{"q ", 1}));
}

TEST(Argument, HashIsTheNameThen0xFFThenTheIndexAsAWord) {
  // The hashed bytes are the name bytes, then 0xFF, then the index as four little-endian bytes:
  // 0x04030201 becomes 01 02 03 04.
  const unsigned char bytes[] = {'q', 0xFF, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(value_hash(Argument{"q", 0x04030201}), siphash13(bytes, sizeof bytes));
  const unsigned char empty[] = {0xFF, 0, 0, 0, 0};
  // An empty name still writes the 0xFF marker, followed by four zero bytes for index 0.
  EXPECT_EQ(value_hash(Argument{"", 0}), siphash13(empty, sizeof empty));
  // The 0xFF terminator keeps a name from running into the index.
  EXPECT_NE(value_hash(Argument{"q", 0}), value_hash(Argument{"q\x01", 0}));
}

}  // namespace
}  // namespace morvane

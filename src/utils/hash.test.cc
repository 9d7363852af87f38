/*
 * Checks the value hash against fixed SipHash-1-3 outputs. It also checks that the result does not
 * depend on how the input is split into writes, that integer writes equal their little-endian
 * bytes at every block alignment, the layout of strings and words, and how the Python hash is
 * folded.
 */
#include "utils/hash.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvane {
namespace {

TEST(SipHash13, ReferenceValues) {
  struct Case {
    std::vector<unsigned char> bytes;
    std::uint64_t expected;
  };
  std::vector<unsigned char> fifteen;
  // The fifteen bytes 0..14 make one full block plus a seven-byte tail, so both the block path and
  // the padding are checked.
  for (unsigned char i = 0; i < 15; ++i) fifteen.push_back(i);
  const Case cases[] = {
      {{}, 0xd1fba762150c532cULL},
      {{0xFF}, 0x30406ea523c53defULL},
      {{0, 0, 0, 0}, 0xcc2247b79ac48af0ULL},
      {{'a', 'b', 'c'}, 0xc03bc3a0042630f2ULL},
      {fifteen, 0xf30eb725bb91c9eaULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(siphash13(c.bytes.data(), c.bytes.size()), c.expected) << c.bytes.size() << " bytes";
  }
}

TEST(SipHash13, SplittingTheInputDoesNotMatter) {
  std::vector<unsigned char> bytes;
  for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<unsigned char>(i * 7 + 3));
  const auto whole = siphash13(bytes.data(), bytes.size());
  // cut1 takes every position and cut2 every third position from cut1. Together they split the 40
  // bytes into three writes, any of which may be empty, and each split must hash like the whole.
  for (std::size_t cut1 = 0; cut1 <= bytes.size(); ++cut1) {
    for (std::size_t cut2 = cut1; cut2 <= bytes.size(); cut2 += 3) {
      ValueHasher h;
      h.write_bytes(bytes.data(), cut1);
      h.write_bytes(bytes.data() + cut1, cut2 - cut1);
      h.write_bytes(bytes.data() + cut2, bytes.size() - cut2);
      ASSERT_EQ(h.finish(), whole) << cut1 << " " << cut2;
    }
  }
}

TEST(ValueHasher, IntegerWritesMatchTheirBytesAtEveryOffset) {
  // Every width after every misalignment of the pending block, twice over so
  // that writes also complete blocks.
  const std::uint64_t value = 0x8877665544332211ULL;
  // lead 0..7 leaves the pending block at each fill level before the integer writes. With width 8
  // every repetition completes a block, and lead 4 with width 4 fills a block exactly, so no bytes
  // carry over.
  for (int lead = 0; lead < 8; ++lead) {
    for (int width : {1, 2, 4, 8}) {
      ValueHasher a, b;
      std::vector<unsigned char> bytes;
      for (int i = 0; i < lead; ++i) {
        a.write_u8(static_cast<std::uint8_t>(0xA0 + i));
        bytes.push_back(static_cast<unsigned char>(0xA0 + i));
      }
      for (int rep = 0; rep < 3; ++rep) {
        switch (width) {
          case 1: a.write_u8(static_cast<std::uint8_t>(value)); break;
          case 2: a.write_u16(static_cast<std::uint16_t>(value)); break;
          case 4: a.write_u32(static_cast<std::uint32_t>(value)); break;
          default: a.write_u64(value); break;
        }
        for (int i = 0; i < width; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
      }
      // A trailing word checks the four-byte form of write_word after whatever misalignment the
      // repetitions left.
      a.write_word(0x1234);
      for (unsigned char c : {0x34, 0x12, 0x00, 0x00}) bytes.push_back(c);
      // The reference hasher gets the same bytes in one write_bytes call.
      b.write_bytes(bytes.data(), bytes.size());
      ASSERT_EQ(a.finish(), b.finish()) << "lead " << lead << " width " << width;
    }
  }
}

TEST(ValueHasher, WritesOfValues) {
  // A string is its bytes then 0xFF; an empty string hashes like the byte 0xFF.
  ValueHasher s;
  s.write_str("");
  EXPECT_EQ(s.finish(), 0x30406ea523c53defULL);
  // An empty sequence is its length as a 4-byte word.
  ValueHasher w;
  w.write_word(0);
  // This is the same value as the four zero bytes in ReferenceValues.
  EXPECT_EQ(w.finish(), 0xcc2247b79ac48af0ULL);
  // Integers are little-endian in their own width.
  ValueHasher a, b;
  a.write_u16(0x0102);
  const unsigned char le[] = {0x02, 0x01};
  b.write_bytes(le, 2);
  EXPECT_EQ(a.finish(), b.finish());
  // cx is handle 9: its Python hash is the low half of the SipHash value.
  ValueHasher cx;
  // A u16 write adds the two bytes 09 00.
  cx.write_u16(9);
  EXPECT_EQ(cx.finish(), 0x34f31b212075cbb2ULL);
  // The low half, 2075cbb2, has its top bit clear, so it reads as a positive int32 and is kept as
  // it is.
  EXPECT_EQ(python_hash(cx.finish()), 0x2075cbb2);
}

struct Written {
  std::uint16_t a;
  void hash(ValueHasher& h) const { h.write_u16(a); }
};
struct Keyed {
  std::uint64_t key;
  std::uint64_t hash_value() const { return key; }
  void hash(ValueHasher& h) const { h.write_u64(key); }
};

TEST(ValueHash, OwnKeyFirstElseWrittenBytes) {
  // Written offers only hash, so value_hash hashes the bytes of write_u16(9), the same bytes as cx
  // above.
  EXPECT_EQ(value_hash(Written{9}), 0x34f31b212075cbb2ULL);  // as cx's handle
  // Keyed offers both; hash_value wins and is returned unchanged, so its hash method is never
  // called.
  EXPECT_EQ(value_hash(Keyed{0x1234}), 0x1234u);
}

TEST(PythonHash, LowHalfSignedMinusOneBecomesMinusTwo) {
  // Low 32 bits of all ones give -2 whatever the high half is. FFFFFFFE already reads as -2, and
  // 80000000 is the most negative int32.
  EXPECT_EQ(python_hash(0xFFFFFFFFULL), -2);
  EXPECT_EQ(python_hash(0x12345678FFFFFFFFULL), -2);
  EXPECT_EQ(python_hash(0xFFFFFFFEULL), -2);
  EXPECT_EQ(python_hash(0x80000000ULL), INT32_MIN);
  EXPECT_EQ(python_hash(0xABCD00000005ULL), 5);
}

}  // namespace
}  // namespace morvane

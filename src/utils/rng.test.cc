#include "utils/rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace morvane {
namespace {

constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
// The key bytes 00 01 02 ... 1f as little-endian words.
constexpr std::uint32_t kCountingKey[8] = {0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                                           0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c};

std::vector<std::uint32_t> le_words(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    out.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                  static_cast<std::uint32_t>(bytes[i + 3]) << 24);
  }
  return out;
}

// RFC 8439, 2.3.2: 20 rounds, key 00..1f, block count 1, nonce 00:00:00:09:00:00:00:4a:00:00:00:00.
TEST(ChaChaBlock, Rfc8439BlockFunction) {
  ChaChaState in{};
  for (int i = 0; i < 4; ++i) in[i] = kSigma[i];
  for (int i = 0; i < 8; ++i) in[4 + i] = kCountingKey[i];
  in[12] = 0x00000001;
  in[13] = 0x09000000;
  in[14] = 0x4a000000;
  in[15] = 0x00000000;
  const ChaChaState expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(chacha_block(in, 20), expected);
}

// RFC 8439, A.1, vectors 1 and 2: the keystream of the zero key and nonce at
// block counters 0 and 1, which the generator must produce word by word.
TEST(ChaChaRng, StreamIsBlocksInCounterOrder) {
  const auto expected = le_words({
      0x76, 0xb8, 0xe0, 0xad, 0xa0, 0xf1, 0x3d, 0x90, 0x40, 0x5d, 0x6a, 0xe5, 0x53, 0x86, 0xbd, 0x28,
      0xbd, 0xd2, 0x19, 0xb8, 0xa0, 0x8d, 0xed, 0x1a, 0xa8, 0x36, 0xef, 0xcc, 0x8b, 0x77, 0x0d, 0xc7,
      0xda, 0x41, 0x59, 0x7c, 0x51, 0x57, 0x48, 0x8d, 0x77, 0x24, 0xe0, 0x3f, 0xb8, 0xd8, 0x4a, 0x37,
      0x6a, 0x43, 0xb8, 0xf4, 0x15, 0x18, 0xa1, 0x1c, 0xc3, 0x87, 0xb6, 0x69, 0xb2, 0xee, 0x65, 0x86,
      0x9f, 0x07, 0xe7, 0xbe, 0x55, 0x51, 0x38, 0x7a, 0x98, 0xba, 0x97, 0x7c, 0x73, 0x2d, 0x08, 0x0d,
      0xcb, 0x0f, 0x29, 0xa0, 0x48, 0xe3, 0x65, 0x69, 0x12, 0xc6, 0x53, 0x3e, 0x32, 0xee, 0x7a, 0xed,
      0x29, 0xb7, 0x21, 0x76, 0x9c, 0xe6, 0x4e, 0x43, 0xd5, 0x71, 0x33, 0xb0, 0x74, 0xd8, 0x39, 0xd5,
      0x31, 0xed, 0x1f, 0x28, 0x51, 0x0a, 0xfb, 0x45, 0xac, 0xe1, 0x0a, 0x1f, 0x4b, 0x79, 0x4d, 0x6f,
  });
  ChaChaRng<20> rng(ChaChaRng<20>::Seed{});
  std::vector<std::uint32_t> got;
  for (std::size_t i = 0; i < expected.size(); ++i) got.push_back(rng.next_u32());
  EXPECT_EQ(got, expected);
}

TEST(ChaChaRng, SeedBytesAreLittleEndianKeyWords) {
  ChaChaRng<20>::Seed seed;
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(i);
  ChaChaState in{};
  for (int i = 0; i < 4; ++i) in[i] = kSigma[i];
  for (int i = 0; i < 8; ++i) in[4 + i] = kCountingKey[i];
  ChaChaRng<20> rng(seed);
  for (std::uint64_t counter = 0; counter < 2; ++counter) {
    in[12] = static_cast<std::uint32_t>(counter);
    const ChaChaState block = chacha_block(in, 20);
    for (int w = 0; w < 16; ++w) ASSERT_EQ(rng.next_u32(), block[w]) << counter << " " << w;
  }
}

TEST(ChaChaRng, U64TakesTwoWordsLowFirstAcrossBlocks) {
  const ChaCha12Rng::Seed seed{7, 1, 2, 3};
  ChaCha12Rng words(seed);
  std::vector<std::uint64_t> w;
  for (int i = 0; i < 40; ++i) w.push_back(words.next_u32());

  ChaCha12Rng a(seed);
  EXPECT_EQ(a.next_u64(), w[0] | w[1] << 32);
  // After 15 single words, one word of the first block is left: the pair
  // takes it as the low half and the next block's first word as the high.
  ChaCha12Rng b(seed);
  for (int i = 0; i < 15; ++i) b.next_u32();
  EXPECT_EQ(b.next_u64(), w[15] | w[16] << 32);
  EXPECT_EQ(b.next_u32(), w[17]);
  // Aligned pairs run straight over the boundary.
  ChaCha12Rng c(seed);
  for (int i = 0; i < 8; ++i) c.next_u64();
  EXPECT_EQ(c.next_u64(), w[16] | w[17] << 32);

  ChaCha12Rng d(seed);
  EXPECT_EQ(d.next_f64(), static_cast<double>((w[0] | w[1] << 32) >> 11) / 9007199254740992.0);
}

TEST(ChaChaRng, F64InUnitInterval) {
  auto rng = ChaCha12Rng::from_os_entropy();
  double lo = 1.0, hi = 0.0, sum = 0.0;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    const double x = rng.next_f64();
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
    lo = std::min(lo, x);
    hi = std::max(hi, x);
    sum += x;
  }
  // Loose sanity bounds: failing them by chance is far below 1e-12.
  EXPECT_LT(lo, 0.001);
  EXPECT_GT(hi, 0.999);
  EXPECT_NEAR(sum / n, 0.5, 0.01);
}

TEST(ChaChaRng, OsEntropyGivesDistinctGenerators) {
  auto a = ChaCha12Rng::from_os_entropy();
  auto b = ChaCha12Rng::from_os_entropy();
  EXPECT_NE(a.next_u64(), b.next_u64());
}

}  // namespace
}  // namespace morvane

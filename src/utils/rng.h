#pragma once
// Random numbers: the ChaCha stream cipher as a generator, seeded from the
// operating system. Every randomised operation makes its own generator; no
// seed can be given from outside, so nothing is reproducible from run to run.
//
// Layout of the cipher state: the constants "expand 32-byte k", the 32-byte
// seed as eight little-endian key words, a 64-bit block counter in words 12
// and 13 (starting at 0) and a zero 64-bit stream in words 14 and 15. Output
// words come block after block, each block in word order.
#include <array>
#include <cstddef>
#include <cstdint>

namespace morvane {

using ChaChaState = std::array<std::uint32_t, 16>;

// The ChaCha block function: `rounds` (even) rounds over `input`, then the
// input added back word by word.
ChaChaState chacha_block(const ChaChaState& input, int rounds);

// 32 bytes from the getrandom system call, or from /dev/urandom where that
// call is unavailable. Failing both is fatal.
std::array<std::uint8_t, 32> os_entropy_seed();

template <int Rounds>
class ChaChaRng {
 public:
  using Seed = std::array<std::uint8_t, 32>;

  explicit ChaChaRng(const Seed& seed) {
    input_ = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) {
      input_[4 + i] = static_cast<std::uint32_t>(seed[4 * i]) |
                      static_cast<std::uint32_t>(seed[4 * i + 1]) << 8 |
                      static_cast<std::uint32_t>(seed[4 * i + 2]) << 16 |
                      static_cast<std::uint32_t>(seed[4 * i + 3]) << 24;
    }
  }

  static ChaChaRng from_os_entropy() { return ChaChaRng(os_entropy_seed()); }

  std::uint32_t next_u32() {
    if (index_ == block_.size()) refill();
    return block_[index_++];
  }

  // Two consecutive words of the stream, the first one low. A pair that
  // straddles two blocks takes the last word of one and the first of the
  // next, so no word is ever skipped.
  std::uint64_t next_u64() {
    const std::uint64_t lo = next_u32();
    const std::uint64_t hi = next_u32();
    return hi << 32 | lo;
  }

  // Uniform in [0, 1): the top 53 bits of a 64-bit draw, scaled by 2^-53.
  double next_f64() {
    return static_cast<double>(next_u64() >> 11) * (1.0 / 9007199254740992.0);
  }

 private:
  void refill() {
    input_[12] = static_cast<std::uint32_t>(counter_);
    input_[13] = static_cast<std::uint32_t>(counter_ >> 32);
    block_ = chacha_block(input_, Rounds);
    ++counter_;
    index_ = 0;
  }

  ChaChaState input_{};
  ChaChaState block_{};
  std::uint64_t counter_ = 0;
  std::size_t index_ = 16;  // the buffer starts used up
};

using ChaCha12Rng = ChaChaRng<12>;

}  // namespace morvane

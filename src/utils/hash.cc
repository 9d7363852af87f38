#include "utils/hash.h"

#include <cstring>

namespace morvane {
namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sipround(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

}  // namespace

void ValueHasher::compress(std::uint64_t m) {
  v3_ ^= m;
  sipround(v0_, v1_, v2_, v3_);  // one compression round: SipHash-1-3
  v0_ ^= m;
}

// Integers are merged into the pending block as whole words: state keys
// write a 4-byte length before their 8-byte values, so every value straddles
// two blocks and a byte-at-a-time path would dominate the hash.
void ValueHasher::write_le(std::uint64_t v, int nbytes) {
  if (nbytes < 8) v &= (std::uint64_t{1} << (8 * nbytes)) - 1;
  length_ += static_cast<std::uint64_t>(nbytes);
  const unsigned had = ntail_;
  tail_ |= v << (8 * had);
  ntail_ = had + static_cast<unsigned>(nbytes);
  if (ntail_ >= 8) {
    compress(tail_);
    ntail_ -= 8;
    // The bytes of v that did not fit; none when the block was empty.
    tail_ = had == 0 ? 0 : v >> (8 * (8 - had));
  }
}

void ValueHasher::write_bytes(const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += len;
  // Top up a partial block first.
  while (ntail_ != 0 && len != 0) {
    tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_);
    --len;
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  while (len >= 8) {
    std::uint64_t m = 0;
    for (int i = 0; i < 8; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    compress(m);
    p += 8;
    len -= 8;
  }
  while (len != 0) {
    tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_);
    ++ntail_;
    --len;
  }
}

std::uint64_t ValueHasher::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t b = ((length_ & 0xFF) << 56) | tail_;
  v3 ^= b;
  sipround(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xFF;
  sipround(v0, v1, v2, v3);
  sipround(v0, v1, v2, v3);
  sipround(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(const void* data, std::size_t len) {
  ValueHasher h;
  h.write_bytes(data, len);
  return h.finish();
}

}  // namespace morvane

/*
 * Gathers written bytes into a little-endian 64-bit block and compresses each full block. finish
 * then folds in the last partial block with the total length. write_le in the header shares the
 * same tail_ and ntail_, so both kinds of write can be mixed.
 */
#include "utils/hash.h"

#include <cstring>

namespace morvane {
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
  // The last block holds the 0..7 pending bytes, with the low byte of the total length in its top
  // byte. The rounds run on copies, so finish can be called again and gives the same result.
  const std::uint64_t b = ((length_ & 0xFF) << 56) | tail_;
  v3 ^= b;
  detail::sipround(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xFF;
  detail::sipround(v0, v1, v2, v3);
  detail::sipround(v0, v1, v2, v3);
  detail::sipround(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(const void* data, std::size_t len) {
  ValueHasher h;
  h.write_bytes(data, len);
  return h.finish();
}

}  // namespace morvane

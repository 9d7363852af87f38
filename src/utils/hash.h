#pragma once
// The 64-bit value hash: SipHash-1-3 with an all-zero key over the bytes a
// value writes. Every stable key of the system (state keys, identity hashes,
// gate identity) and every Python __hash__ of a value class comes from it,
// so the byte layout below is part of the system's observable behaviour.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvane {

namespace detail {
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sipround(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}
}  // namespace detail

class ValueHasher {
 public:
  void write_bytes(const void* data, std::size_t len);
  void write_u8(std::uint8_t v) { write_bytes(&v, 1); }
  void write_u16(std::uint16_t v) { write_le(v, 2); }
  void write_u32(std::uint32_t v) { write_le(v, 4); }
  void write_u64(std::uint64_t v) { write_le(v, 8); }
  // Counts, lengths and indices are machine words of the 32-bit target:
  // always 4 bytes, whatever this machine's word size.
  void write_word(std::size_t v) { write_le(static_cast<std::uint64_t>(v), 4); }
  // A string is its bytes followed by 0xFF; no length.
  void write_str(std::string_view s) {
    write_bytes(s.data(), s.size());
    write_u8(0xFF);
  }
  std::uint64_t finish() const;

 private:
  // Integers are merged into the pending block as whole words: state keys
  // write a 4-byte length before their 8-byte values, so every value
  // straddles two blocks and a byte-at-a-time path would dominate the hash.
  // Inline: state keys and grid comparisons sit in the search's inner loop.
  void write_le(std::uint64_t v, int nbytes) {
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
  void compress(std::uint64_t m) {
    v3_ ^= m;
    detail::sipround(v0_, v1_, v2_, v3_);  // one compression round: SipHash-1-3
    v0_ ^= m;
  }

  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;   // pending bytes, little-endian
  unsigned ntail_ = 0;       // how many bytes are pending (0..7)
  std::uint64_t length_ = 0; // total bytes written
};

// SipHash-1-3 (zero key) of a byte string.
std::uint64_t siphash13(const void* data, std::size_t len);

// The 64-bit value hash of a value: its own `hash_value()` when it has one
// (a key computed some other way, e.g. from a state), else SipHash-1-3 of the
// bytes that its `hash(ValueHasher&)` writes. A type can also take over by
// declaring a non-template `value_hash` overload beside it.
template <class T>
concept HasHashValue = requires(const T& v) {
  { v.hash_value() } -> std::convertible_to<std::uint64_t>;
};
template <class T>
concept HashWritable = requires(const T& v, ValueHasher& h) { v.hash(h); };

template <class T>
  requires HasHashValue<T> || HashWritable<T>
std::uint64_t value_hash(const T& v) {
  if constexpr (HasHashValue<T>) {
    return v.hash_value();
  } else {
    ValueHasher h;
    v.hash(h);
    return h.finish();
  }
}

// The interpreter's hash of a value class on the 32-bit target: the low 32
// bits read as signed, with -1 (the C API's error marker) replaced by -2.
inline std::int64_t python_hash(std::uint64_t h) {
  auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(h));
  return low == -1 ? -2 : low;
}

}  // namespace morvane

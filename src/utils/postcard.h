#pragma once
// The postcard encoding of the ECC and prover files, written and read
// through buffered files.
//
// A value is the plain concatenation of its fields in declaration order:
// unsigned integers above one byte and every count or string length as an
// unsigned LEB128 varint (7 bits per byte, least significant group first,
// the high bit set when another byte follows, fewest bytes when written);
// single bytes as themselves; a string as its byte length, then its UTF-8
// bytes. There is no header, tag or padding.
//
// Errors while encoding or decoding are `PostcardError`, carrying postcard's
// bare text, or for a failed write the operating system's error text; the
// file operations wrap it, as ValueError "Failed to write postcard data: {}"
// or "Failed to read postcard data: {}". Failing to create or open the file
// is `IoError`.
//
// Reading never trusts a count: a file can claim 4 billion elements in five
// bytes. Callers must not reserve room for a count read from a file; they
// grow their containers as elements actually decode, so a short or hostile
// file ends in "Hit the end of buffer, expected more data" after at most
// its own size in allocations.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "utils/panic.h"

namespace morvane {

struct PostcardError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PostcardWriter {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // Creates the file, or truncates an existing one (mode 0666 before the
  // umask). Failure: IoError "Failed to create file: {os error text}".
  explicit PostcardWriter(const std::string& path);
  PostcardWriter(const PostcardWriter&) = delete;
  PostcardWriter& operator=(const PostcardWriter&) = delete;
  // Writes what is still buffered, ignoring failures, and closes: a writer
  // abandoned by an exception leaves whatever had been written. Call
  // `finish` to learn whether the last bytes reached the file.
  ~PostcardWriter();

  void varint(std::uint64_t v);
  void byte(std::uint8_t b);
  // The bytes themselves, no length in front.
  void bytes(std::span<const std::uint8_t> data);
  // The byte length as a varint, then the bytes.
  void str(std::string_view s);

  // Writes the buffered bytes and closes the file. Failing to write them,
  // like any failed write of the buffer, or a failure that the close
  // reports, is PostcardError with the operating system's error text ("No
  // space left on device (os error 28)"). The writer takes no more bytes
  // afterwards.
  void finish();

 private:
  void put(const std::uint8_t* data, std::size_t n);
  void flush();

  int fd_ = -1;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t used_ = 0;
};

class PostcardReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  // The longest string that `str` takes; a longer one reads as the end of
  // the input.
  static constexpr std::size_t kScratchSize = 8192;

  // Failure: IoError "Failed to open file: {os error text}".
  explicit PostcardReader(const std::string& path);
  PostcardReader(const PostcardReader&) = delete;
  PostcardReader& operator=(const PostcardReader&) = delete;
  ~PostcardReader();

  // A 32-bit varint (counts, lengths, permutation words): at most 5 bytes,
  // the fifth at most 15.
  std::uint32_t varint_u32();
  // A 64-bit varint: at most 10 bytes, the tenth at most 1.
  std::uint64_t varint_u64();
  // A 64-bit varint whose value must fit 32 bits, else PostcardError
  // "Serde Deserialization Error".
  std::uint32_t varint_u64_as_u32();
  std::uint8_t byte();
  // A length-prefixed UTF-8 string, read into the scratch area; the view is
  // valid until the next call of `str`.
  std::string_view str();

  // Errors: "Hit the end of buffer, expected more data" when the file ends
  // or a read fails early; "Found a varint that didn't terminate. Is the
  // usize too big for this platform?" for an over-long varint; "Tried to
  // parse invalid utf-8" for a string that is not UTF-8.

  // Raw bytes for decoders that work on large blocks in memory
  // (`PostcardSlice`): fills `dst` as far as the file goes, buffered bytes
  // first, and returns how many bytes it holds; fewer than its size only
  // at the end of the file or after a failed read.
  std::size_t read_block(std::span<std::uint8_t> dst);
  // The size of the file when it is a regular one: a hint for how much
  // more is coming, never a promise.
  std::optional<std::uint64_t> file_size() const;

 private:
  void refill();
  void read_exact(std::uint8_t* dst, std::size_t n);

  int fd_ = -1;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::unique_ptr<std::uint8_t[]> scratch_;
};

// An encoder into memory with PostcardWriter's encoding: for parts of a file
// that are encoded apart, in parallel, and then written in sequence.
class PostcardBuffer {
 public:
  void varint(std::uint64_t v) {
    if (v < 0x80) {
      bytes_.push_back(static_cast<std::uint8_t>(v));
    } else {
      long_varint(v);
    }
  }
  void byte(std::uint8_t b) { bytes_.push_back(b); }
  void bytes(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  void str(std::string_view s);

  std::span<const std::uint8_t> data() const { return bytes_; }
  // Empties the buffer and keeps its room, for the next part.
  void clear() { bytes_.clear(); }

 private:
  void long_varint(std::uint64_t v);

  std::vector<std::uint8_t> bytes_;
};

// A decoder of bytes in memory, with PostcardReader's checks and errors:
// for a file read in large blocks whose decoding is split up.
//
// When the input goes on past the bytes given (`more`), running into their
// end is `Incomplete` instead of the end of the input: the caller fetches
// more bytes and decodes the value again from its start.
class PostcardSlice {
 public:
  struct Incomplete {};

  PostcardSlice(std::span<const std::uint8_t> bytes, bool more)
      : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()), more_(more) {}

  std::uint32_t varint_u32() {
    if (p_ != end_ && *p_ < 0x80) return *p_++;
    return varint_u32_long();
  }
  std::uint64_t varint_u64();
  std::uint32_t varint_u64_as_u32();
  std::uint8_t byte() {
    if (p_ == end_) ran_out();
    return *p_++;
  }
  // A length-prefixed string as PostcardReader::str reads it, but without
  // the UTF-8 check (`check_utf8`): its bytes, a view into the input.
  std::span<const std::uint8_t> str_bytes() {
    const std::uint32_t n = varint_u32();
    if (n > PostcardReader::kScratchSize) too_long();
    if (static_cast<std::size_t>(end_ - p_) < n) ran_out();
    const std::span<const std::uint8_t> out(p_, n);
    p_ += n;
    return out;
  }
  std::string_view str();

  // Bytes taken so far.
  std::size_t position() const { return static_cast<std::size_t>(p_ - begin_); }

 private:
  std::uint32_t varint_u32_long();
  [[noreturn]] void ran_out() const;
  [[noreturn]] void too_long() const;

  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  bool more_;
};

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);
// PostcardError "Tried to parse invalid utf-8" unless the bytes are UTF-8.
void check_utf8(std::span<const std::uint8_t> bytes);

// A whole file written by write(writer): IoError "Failed to create file: {}"
// when it cannot be created, ValueError "Failed to write postcard data: {}"
// for any failure while encoding or writing, the last buffered bytes and
// the close included (the file may then be left partly written).
template <class Write>
void write_postcard_file(const std::string& path, const Write& write) {
  PostcardWriter w(path);
  try {
    write(w);
    w.finish();
  } catch (const PostcardError& e) {
    throw ValueError(std::string("Failed to write postcard data: ") + e.what());
  }
}

// What read(reader) makes of a whole file: IoError "Failed to open file: {}"
// when it cannot be opened, ValueError "Failed to read postcard data: {}"
// when it cannot be decoded. Bytes after what `read` takes are ignored.
template <class Read>
auto read_postcard_file(const std::string& path, const Read& read) {
  PostcardReader r(path);
  try {
    return read(r);
  } catch (const PostcardError& e) {
    throw ValueError(std::string("Failed to read postcard data: ") + e.what());
  }
}

}  // namespace morvane

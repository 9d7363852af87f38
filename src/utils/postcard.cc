#include "utils/postcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "utils/os_error.h"
#include "utils/panic.h"

namespace morvane {

namespace {

// A write that takes no byte without saying why.
constexpr const char* kWriteZero = "failed to write whole buffer";
constexpr const char* kUnexpectedEnd = "Hit the end of buffer, expected more data";
constexpr const char* kBadVarint =
    "Found a varint that didn't terminate. Is the usize too big for this platform?";
constexpr const char* kBadUtf8 = "Tried to parse invalid utf-8";
constexpr const char* kDoesNotFit = "Serde Deserialization Error";

// Opens `path`; on failure throws IoError "{what}: {reason}". A path with an
// embedded NUL would silently name another file, so it is refused.
int open_file(const std::string& path, int flags, const char* what) {
  if (path.find('\0') != std::string::npos) {
    throw IoError(std::string(what) + ": file name contained an unexpected NUL byte");
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw IoError(std::string(what) + ": " + os_error_text(errno));
  return fd;
}

// Writes the n bytes: nothing, or why they could not all be written (the
// operating system's error text).
std::optional<std::string> write_all(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd, data, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (k == 0) return kWriteZero;
    data += k;
    n -= static_cast<std::size_t>(k);
  }
  return std::nullopt;
}

// The varint form of v in out[0..n), n returned: the fewest bytes.
std::size_t encode_varint(std::uint64_t v, std::uint8_t (&out)[10]) {
  std::size_t n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  out[n++] = static_cast<std::uint8_t>(v);
  return n;
}

// Varint decoding over any byte source `next`, shared by the file reader and
// the reader of bytes in memory: at most `kBytes` bytes, the last of which
// holds the top bits only and may be at most `kLastMax`.
template <class T, int kBytes, std::uint8_t kLastMax, class Next>
T decode_varint(const Next& next) {
  T out = 0;
  for (int i = 0; i < kBytes; ++i) {
    const std::uint8_t b = next();
    out |= static_cast<T>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      if (i == kBytes - 1 && b > kLastMax) throw PostcardError(kBadVarint);
      return out;
    }
  }
  throw PostcardError(kBadVarint);
}

// Bits 28..31 in the fifth byte; bit 63 in the tenth.
template <class Next>
std::uint32_t decode_varint_u32(const Next& next) {
  return decode_varint<std::uint32_t, 5, 0x0F>(next);
}

template <class Next>
std::uint64_t decode_varint_u64(const Next& next) {
  return decode_varint<std::uint64_t, 10, 0x01>(next);
}

std::uint32_t fit_u32(std::uint64_t v) {
  if (v > 0xFFFFFFFFu) throw PostcardError(kDoesNotFit);
  return static_cast<std::uint32_t>(v);
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* s = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

void check_utf8(std::span<const std::uint8_t> bytes) {
  if (!is_valid_utf8(bytes)) throw PostcardError(kBadUtf8);
}

// ---------------------------------------------------------------- writer

PostcardWriter::PostcardWriter(const std::string& path)
    : fd_(open_file(path, O_WRONLY | O_CREAT | O_TRUNC, "Failed to create file")),
      buf_(new std::uint8_t[kBufferSize]) {}

PostcardWriter::~PostcardWriter() {
  if (fd_ < 0) return;
  write_all(fd_, buf_.get(), used_);
  ::close(fd_);
}

void PostcardWriter::flush() {
  if (auto failure = write_all(fd_, buf_.get(), used_)) throw PostcardError(*failure);
  used_ = 0;
}

void PostcardWriter::put(const std::uint8_t* data, std::size_t n) {
  check(fd_ >= 0, "PostcardWriter used after finish");
  if (used_ + n > kBufferSize) flush();
  if (n >= kBufferSize) {
    // Too big to buffer: straight to the file, as the buffer is empty now.
    if (auto failure = write_all(fd_, data, n)) throw PostcardError(*failure);
    return;
  }
  std::memcpy(buf_.get() + used_, data, n);
  used_ += n;
}

void PostcardWriter::varint(std::uint64_t v) {
  std::uint8_t out[10];
  put(out, encode_varint(v, out));
}

void PostcardWriter::byte(std::uint8_t b) { put(&b, 1); }

void PostcardWriter::bytes(std::span<const std::uint8_t> data) { put(data.data(), data.size()); }

void PostcardWriter::str(std::string_view s) {
  varint(s.size());
  put(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

void PostcardWriter::finish() {
  check(fd_ >= 0, "PostcardWriter used after finish");
  const auto failure = write_all(fd_, buf_.get(), used_);
  used_ = 0;
  // close can report a failed delayed write (network file systems); the
  // descriptor is gone either way, so close is never tried again.
  const int closed = ::close(std::exchange(fd_, -1));
  const int close_errno = errno;
  if (failure) throw PostcardError(*failure);
  if (closed != 0) throw PostcardError(os_error_text(close_errno));
}

// ---------------------------------------------------------------- reader

PostcardReader::PostcardReader(const std::string& path)
    : fd_(open_file(path, O_RDONLY, "Failed to open file")),
      buf_(new std::uint8_t[kBufferSize]),
      scratch_(new std::uint8_t[kScratchSize]) {}

PostcardReader::~PostcardReader() { ::close(fd_); }

void PostcardReader::refill() {
  ssize_t k;
  do {
    k = ::read(fd_, buf_.get(), kBufferSize);
  } while (k < 0 && errno == EINTR);
  // End of file and a failed read alike leave the value incomplete.
  if (k <= 0) throw PostcardError(kUnexpectedEnd);
  pos_ = 0;
  end_ = static_cast<std::size_t>(k);
}

void PostcardReader::read_exact(std::uint8_t* dst, std::size_t n) {
  while (n > 0) {
    if (pos_ == end_) refill();
    const std::size_t k = std::min(n, end_ - pos_);
    std::memcpy(dst, buf_.get() + pos_, k);
    pos_ += k;
    dst += k;
    n -= k;
  }
}

std::uint8_t PostcardReader::byte() {
  if (pos_ == end_) refill();
  return buf_[pos_++];
}

std::uint32_t PostcardReader::varint_u32() {
  return decode_varint_u32([this] { return byte(); });
}

std::uint64_t PostcardReader::varint_u64() {
  return decode_varint_u64([this] { return byte(); });
}

std::uint32_t PostcardReader::varint_u64_as_u32() { return fit_u32(varint_u64()); }

std::string_view PostcardReader::str() {
  const std::uint32_t n = varint_u32();
  if (n > kScratchSize) throw PostcardError(kUnexpectedEnd);
  read_exact(scratch_.get(), n);
  check_utf8({scratch_.get(), n});
  return {reinterpret_cast<const char*>(scratch_.get()), n};
}

std::size_t PostcardReader::read_block(std::span<std::uint8_t> dst) {
  const std::size_t buffered = std::min(dst.size(), end_ - pos_);
  std::memcpy(dst.data(), buf_.get() + pos_, buffered);
  pos_ += buffered;
  std::size_t got = buffered;
  while (got < dst.size()) {
    const ssize_t k = ::read(fd_, dst.data() + got, dst.size() - got);
    if (k < 0 && errno == EINTR) continue;
    // As for `refill`: a failed read ends the input like the end of the file.
    if (k <= 0) break;
    got += static_cast<std::size_t>(k);
  }
  return got;
}

std::optional<std::uint64_t> PostcardReader::file_size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// ---------------------------------------------------------------- in memory

void PostcardBuffer::long_varint(std::uint64_t v) {
  std::uint8_t out[10];
  bytes_.insert(bytes_.end(), out, out + encode_varint(v, out));
}

void PostcardBuffer::str(std::string_view s) {
  varint(s.size());
  bytes_.insert(bytes_.end(), s.begin(), s.end());
}

void PostcardSlice::ran_out() const {
  if (more_) throw Incomplete{};
  throw PostcardError(kUnexpectedEnd);
}

std::uint32_t PostcardSlice::varint_u32_long() {
  return decode_varint_u32([this] { return byte(); });
}

std::uint64_t PostcardSlice::varint_u64() {
  return decode_varint_u64([this] { return byte(); });
}

std::uint32_t PostcardSlice::varint_u64_as_u32() { return fit_u32(varint_u64()); }

void PostcardSlice::too_long() const { throw PostcardError(kUnexpectedEnd); }

std::string_view PostcardSlice::str() {
  const std::span<const std::uint8_t> bytes = str_bytes();
  check_utf8(bytes);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace morvane

#include "utils/postcard.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "utils/panic.h"
#include "utils/testing.h"

namespace morvane {
namespace {

using testing::Bytes;

constexpr const char* kEnd = "Hit the end of buffer, expected more data";
constexpr const char* kBadVarint =
    "Found a varint that didn't terminate. Is the usize too big for this platform?";
constexpr const char* kBadUtf8 = "Tried to parse invalid utf-8";
constexpr const char* kNoSpace = "No space left on device (os error 28)";

class Postcard : public testing::FileTest {
 protected:
  // Writes with `encode`, finishes, returns the file's bytes.
  Bytes encode(const std::function<void(PostcardWriter&)>& encode) const {
    PostcardWriter w(path_);
    encode(w);
    w.finish();
    return file_bytes();
  }
  // The text of the PostcardError that `decode` ends with on `bytes`.
  std::string decode_error(const Bytes& bytes, const std::function<void(PostcardReader&)>& decode) {
    write_file(bytes);
    PostcardReader r(path_);
    try {
      decode(r);
    } catch (const PostcardError& e) {
      return e.what();
    }
    return "no error";
  }

};

TEST_F(Postcard, VarintBytes) {
  struct Case {
    std::uint64_t value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {0x08FAC688, {0x88, 0x8D, 0xEB, 0x47}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {0x100000000, {0x80, 0x80, 0x80, 0x80, 0x10}},
      {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode([&](PostcardWriter& w) { w.varint(c.value); }), c.bytes) << c.value;
    PostcardReader r64(path_);
    EXPECT_EQ(r64.varint_u64(), c.value);
    if (c.value <= UINT32_MAX) {
      PostcardReader r32(path_);
      EXPECT_EQ(r32.varint_u32(), c.value);
      PostcardReader r(path_);
      EXPECT_EQ(r.varint_u64_as_u32(), c.value);
    }
  }
}

// The text of the PostcardError that decoding `bytes` in memory ends with.
template <class Decode>
std::string slice_error(const Bytes& bytes, const Decode& decode) {
  PostcardSlice in(bytes, false);
  try {
    decode(in);
  } catch (const PostcardError& e) {
    return e.what();
  }
  return "no error";
}

// Each case is read from a file and from memory, with the same outcome.
TEST_F(Postcard, VarintLimits) {
  enum Read { kU32, kU64, kAsU32 };
  const auto read = [](Read kind, auto& r) {
    switch (kind) {
      case kU32:
        r.varint_u32();
        break;
      case kU64:
        r.varint_u64();
        break;
      case kAsU32:
        r.varint_u64_as_u32();
        break;
    }
  };
  struct Case {
    Bytes bytes;
    Read read;
    std::string error;
  };
  const Case cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x10}, kU32, kBadVarint},  // fifth byte above 15
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, kU32, kBadVarint},
      {{0x80, 0x80, 0x80, 0x80, 0x8F}, kU32, kBadVarint},
      {{0x80, 0x80, 0x80, 0x80, 0x0F}, kU32, "no error"},
      {{0x80, 0x00}, kU32, "no error"},  // longer than needed is still accepted
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, kU64, kBadVarint},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, kU64, kBadVarint},
      {{0x80, 0x80, 0x80, 0x80, 0x10}, kU64, "no error"},
      {{0x80, 0x80, 0x80, 0x80, 0x10}, kAsU32, "Serde Deserialization Error"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, kAsU32, "no error"},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, kAsU32, kBadVarint},
      {{}, kU32, kEnd},
      {{0x80}, kU32, kEnd},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kU64, kEnd},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(decode_error(c.bytes, [&](PostcardReader& r) { read(c.read, r); }), c.error) << "case " << i;
    EXPECT_EQ(slice_error(c.bytes, [&](PostcardSlice& r) { read(c.read, r); }), c.error) << "case " << i;
  }
}

// A small record in the shape of a file entry, cut after every byte: each
// cut reads as the end of the input, never as a value.
TEST_F(Postcard, TruncationAnywhere) {
  const auto write_record = [](auto& w) {
    w.varint(2);
    w.str("rz(pi/3)");
    w.byte(0);
    w.byte(255);
    w.varint(0x08FAC688);
    w.str("");
    w.varint(UINT64_MAX);
  };
  const auto read_record = [](auto& r) {
    EXPECT_EQ(r.varint_u32(), 2u);
    EXPECT_EQ(r.str(), "rz(pi/3)");
    EXPECT_EQ(r.byte(), 0);
    EXPECT_EQ(r.byte(), 255);
    EXPECT_EQ(r.varint_u32(), 0x08FAC688u);
    EXPECT_EQ(r.str(), "");
    EXPECT_EQ(r.varint_u64(), UINT64_MAX);
  };
  const Bytes full = encode(write_record);
  EXPECT_EQ(full.size(), 1 + 9 + 2 + 4 + 1 + 10);
  EXPECT_EQ(decode_error(full, read_record), "no error");
  Bytes extra = full;
  extra.push_back(0x42);  // bytes after a complete value are left alone
  EXPECT_EQ(decode_error(extra, read_record), "no error");
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(decode_error(part, read_record), kEnd) << "cut at " << cut;
  }

  // In memory: the same bytes, read back the same way; a cut is the end of
  // the input, or, when the input goes on, an incomplete value.
  PostcardBuffer buffer;
  write_record(buffer);
  EXPECT_EQ(Bytes(buffer.data().begin(), buffer.data().end()), full);
  PostcardSlice whole(full, false);
  read_record(whole);
  EXPECT_EQ(whole.position(), full.size());
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    const std::span<const std::uint8_t> part = std::span(full).first(cut);
    EXPECT_EQ(slice_error(Bytes(part.begin(), part.end()), read_record), kEnd) << "cut at " << cut;
    PostcardSlice in(part, true);
    EXPECT_THROW(read_record(in), PostcardSlice::Incomplete) << "cut at " << cut;
  }
  buffer.clear();
  EXPECT_TRUE(buffer.data().empty());
}

TEST_F(Postcard, Utf8) {
  const auto read_str = [](PostcardReader& r) { r.str(); };
  const std::vector<Bytes> valid = {
      {'h'}, {'x', 0xE2, 0x80, 0xA0}, {0xF0, 0x9F, 0x98, 0x80}, {0xEF, 0xBF, 0xBF}, {0xF4, 0x8F, 0xBF, 0xBF},
  };
  const std::vector<Bytes> invalid = {
      {0xFF},                    // never in UTF-8
      {0x80},                    // lone continuation byte
      {0xC0, 0x80},              // overlong NUL
      {0xE0, 0x80, 0xAF},        // overlong
      {0xED, 0xA0, 0x80},        // surrogate
      {0xF4, 0x90, 0x80, 0x80},  // above U+10FFFF
      {0xE2, 0x80},              // cut short inside the string
      {'a', 0xC3, 'b'},          // continuation byte missing
  };
  for (const auto& s : valid) {
    Bytes bytes = {static_cast<std::uint8_t>(s.size())};
    bytes.insert(bytes.end(), s.begin(), s.end());
    EXPECT_EQ(decode_error(bytes, read_str), "no error") << s.size();
  }
  for (const auto& s : invalid) {
    Bytes bytes = {static_cast<std::uint8_t>(s.size())};
    bytes.insert(bytes.end(), s.begin(), s.end());
    EXPECT_EQ(decode_error(bytes, read_str), kBadUtf8) << static_cast<int>(s[0]);
    EXPECT_EQ(slice_error(bytes, [](PostcardSlice& r) { r.str(); }), kBadUtf8) << static_cast<int>(s[0]);
    // The bytes alone, unchecked.
    EXPECT_EQ(slice_error(bytes, [](PostcardSlice& r) { r.str_bytes(); }), "no error");
  }
  for (const auto& s : valid) EXPECT_TRUE(is_valid_utf8(s));
}

// A string is read into a scratch area of 8192 bytes: a longer one reads as
// the end of the input even when all its bytes are there.
TEST_F(Postcard, StringLimit) {
  const std::string longest(8192, 'a');
  const Bytes longest_bytes = encode([&](PostcardWriter& w) {
    w.str(longest);
    w.str("tail");
  });
  {
    PostcardReader r(path_);
    EXPECT_EQ(r.str(), longest);
    EXPECT_EQ(r.str(), "tail");
  }
  const std::string too_long(8193, 'a');
  const Bytes bytes = encode([&](PostcardWriter& w) { w.str(too_long); });
  EXPECT_EQ(bytes.size(), 2 + 8193u);
  EXPECT_EQ(decode_error(bytes, [](PostcardReader& r) { r.str(); }), kEnd);
  // A huge claimed length allocates nothing and reads as the end.
  EXPECT_EQ(decode_error({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, [](PostcardReader& r) { r.str(); }), kEnd);

  // In memory too, and even when the input goes on.
  PostcardSlice longest_in(longest_bytes, false);
  EXPECT_EQ(longest_in.str(), longest);
  EXPECT_EQ(longest_in.str(), "tail");
  for (bool more : {false, true}) {
    PostcardSlice in(bytes, more);
    EXPECT_THROW(in.str_bytes(), PostcardError) << more;
  }
}

// Writes that straddle or exceed the 8192-byte buffer keep every byte in order.
TEST_F(Postcard, WritesLargerThanTheBuffer) {
  Bytes big(20000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31 + 7);
  Bytes expected;
  const Bytes bytes = encode([&](PostcardWriter& w) {
    for (int i = 0; i < 3000; ++i) {
      w.varint(300);  // 2 bytes each: crosses the buffer boundary mid-value
      expected.insert(expected.end(), {0xAC, 0x02});
    }
    w.bytes(big);
    expected.insert(expected.end(), big.begin(), big.end());
    w.bytes(std::span(big).first(8192));
    expected.insert(expected.end(), big.begin(), big.begin() + 8192);
    w.byte(9);
    expected.push_back(9);
  });
  EXPECT_EQ(bytes, expected);

  PostcardReader r(path_);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(r.varint_u32(), 300u);
  for (std::size_t i = 0; i < big.size(); ++i) ASSERT_EQ(r.byte(), big[i]);
  for (std::size_t i = 0; i < 8192; ++i) ASSERT_EQ(r.byte(), big[i]);
  EXPECT_EQ(r.byte(), 9);
  EXPECT_THROW(r.byte(), PostcardError);
}

// Blocks come after the buffered bytes and run to the end of the file.
TEST_F(Postcard, ReadBlock) {
  Bytes bytes(20000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  write_file(bytes);
  PostcardReader r(path_);
  EXPECT_EQ(r.file_size(), 20000u);
  EXPECT_EQ(r.byte(), bytes[0]);
  Bytes block(100);
  EXPECT_EQ(r.read_block(block), 100u);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin() + 1));
  Bytes rest(30000);
  ASSERT_EQ(r.read_block(rest), 20000u - 101);
  EXPECT_TRUE(std::equal(bytes.begin() + 101, bytes.end(), rest.begin()));
  EXPECT_EQ(r.read_block(rest), 0u);
  // Not a regular file: no size.
  EXPECT_EQ(PostcardReader("/dev/null").file_size(), std::nullopt);
}

TEST_F(Postcard, CreateTruncatesWithMode0666) {
  write_file(Bytes(100, 0xAA));
  const mode_t old = ::umask(022);
  EXPECT_EQ(encode([](PostcardWriter& w) { w.byte(1); }), Bytes{1});
  const std::string fresh = (dir_ / "fresh.bin").string();
  { PostcardWriter w(fresh); }
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Postcard, DestructorWritesWhatIsBuffered) {
  {
    PostcardWriter w(path_);
    w.str("kept");
  }
  EXPECT_EQ(file_bytes(), (Bytes{4, 'k', 'e', 'p', 't'}));
}

TEST_F(Postcard, FileErrors) {
  const std::string missing = (dir_ / "no" / "such.bin").string();
  try {
    PostcardWriter w(missing);
    ADD_FAILURE() << "created a file in a missing directory";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Failed to create file: No such file or directory (os error 2)");
  }
  try {
    PostcardReader r(missing);
    ADD_FAILURE() << "opened a missing file";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Failed to open file: No such file or directory (os error 2)");
  }
  try {
    PostcardWriter w(dir_.string());
    ADD_FAILURE() << "opened a directory for writing";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Failed to create file: Is a directory (os error 21)");
  }
  // A NUL would cut the path short and name another file.
  const std::string with_nul = path_ + std::string("\0x", 2);
  try {
    PostcardWriter w(with_nul);
    ADD_FAILURE() << "accepted a path with a NUL byte";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Failed to create file: file name contained an unexpected NUL byte");
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
  try {
    PostcardReader r(with_nul);
    ADD_FAILURE() << "accepted a path with a NUL byte";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Failed to open file: file name contained an unexpected NUL byte");
  }
  // A directory opens for reading, but its reads fail: the input ends.
  PostcardReader r(dir_.string());
  try {
    r.byte();
    ADD_FAILURE() << "read a byte from a directory";
  } catch (const PostcardError& e) {
    EXPECT_STREQ(e.what(), kEnd);
  }
}

// /dev/full takes no bytes: a failed write of the buffer is reported, whether
// it happens while writing or when the last bytes are written at the end.
TEST_F(Postcard, FailedWrites) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  {
    PostcardWriter w("/dev/full");
    w.str("small");
    try {
      w.finish();
      ADD_FAILURE() << "lost bytes reported as written";
    } catch (const PostcardError& e) {
      EXPECT_STREQ(e.what(), kNoSpace);
    }
    try {
      w.byte(1);
      ADD_FAILURE() << "wrote after finish";
    } catch (const Panic&) {
    }
  }
  PostcardWriter w("/dev/full");
  try {
    for (int i = 0; i < 10000; ++i) w.varint(i);
    ADD_FAILURE() << "lost bytes reported as written";
  } catch (const PostcardError& e) {
    EXPECT_STREQ(e.what(), kNoSpace);
  }
  EXPECT_THROW(w.bytes(Bytes(10000)), PostcardError);
}

// A network file system may report a failed delayed write only when the
// file is closed. No local file does, so while a `FailingClose` lives, the
// close of the file it names closes it and then reports EIO.
class FailingClose {
 public:
  explicit FailingClose(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no file to fail the close of");
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    armed_ = this;
  }
  ~FailingClose() { armed_ = nullptr; }
  FailingClose(const FailingClose&) = delete;
  FailingClose& operator=(const FailingClose&) = delete;

  // Whether closing `fd` is to fail.
  static bool fails(int fd) {
    const FailingClose* armed = armed_;
    struct stat st {};
    return armed != nullptr && ::fstat(fd, &st) == 0 && st.st_dev == armed->dev_ && st.st_ino == armed->ino_;
  }

 private:
  static inline std::atomic<const FailingClose*> armed_{nullptr};
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

TEST_F(Postcard, FailedCloseIsReported) {
  write_file({});
  const FailingClose failing(path_);
  PostcardWriter w(path_);
  w.str("kept");
  try {
    w.finish();
    ADD_FAILURE() << "a failed close reported as success";
  } catch (const PostcardError& e) {
    EXPECT_STREQ(e.what(), "Input/output error (os error 5)");
  }
  // The descriptor was closed once, with the bytes written.
  EXPECT_EQ(file_bytes(), (Bytes{4, 'k', 'e', 'p', 't'}));
}

}  // namespace
}  // namespace morvane

// Every close of the test program passes here; only the one that a
// `FailingClose` names fails.
extern "C" int close(int fd) {
  using Close = int (*)(int);
  static const auto real = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
  const bool fail = morvane::FailingClose::fails(fd);
  const int result = real(fd);
  if (!fail || result != 0) return result;
  errno = EIO;
  return -1;
}

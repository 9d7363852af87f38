#include "utils/postcard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
constexpr const char* kBufferFull = "The serialize buffer is full";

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

TEST_F(Postcard, VarintLimits) {
  const auto u32 = [](PostcardReader& r) { r.varint_u32(); };
  const auto u64 = [](PostcardReader& r) { r.varint_u64(); };
  const auto as_u32 = [](PostcardReader& r) { r.varint_u64_as_u32(); };
  struct Case {
    Bytes bytes;
    std::function<void(PostcardReader&)> read;
    std::string error;
  };
  const Case cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x10}, u32, kBadVarint},  // fifth byte above 15
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, u32, kBadVarint},
      {{0x80, 0x80, 0x80, 0x80, 0x8F}, u32, kBadVarint},
      {{0x80, 0x80, 0x80, 0x80, 0x0F}, u32, "no error"},
      {{0x80, 0x00}, u32, "no error"},  // longer than needed is still accepted
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, u64, kBadVarint},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, u64, kBadVarint},
      {{0x80, 0x80, 0x80, 0x80, 0x10}, u64, "no error"},
      {{0x80, 0x80, 0x80, 0x80, 0x10}, as_u32, "Serde Deserialization Error"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, as_u32, "no error"},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, as_u32, kBadVarint},
      {{}, u32, kEnd},
      {{0x80}, u32, kEnd},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, u64, kEnd},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(decode_error(cases[i].bytes, cases[i].read), cases[i].error) << "case " << i;
  }
}

// A small record in the shape of a file entry, cut after every byte: each
// cut reads as the end of the input, never as a value.
TEST_F(Postcard, TruncationAnywhere) {
  const auto write_record = [](PostcardWriter& w) {
    w.varint(2);
    w.str("rz(pi/3)");
    w.byte(0);
    w.byte(255);
    w.varint(0x08FAC688);
    w.str("");
    w.varint(UINT64_MAX);
  };
  const auto read_record = [](PostcardReader& r) {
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
  }
}

// A string is read into a scratch area of 8192 bytes: a longer one reads as
// the end of the input even when all its bytes are there.
TEST_F(Postcard, StringLimit) {
  const std::string longest(8192, 'a');
  encode([&](PostcardWriter& w) {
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
      EXPECT_STREQ(e.what(), kBufferFull);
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
    EXPECT_STREQ(e.what(), kBufferFull);
  }
  EXPECT_THROW(w.bytes(Bytes(10000)), PostcardError);
}

}  // namespace
}  // namespace morvane

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "circ/gates.h"
#include "search/ecc.h"
#include "utils/panic.h"
#include "utils/testing.h"
#include "circ/testing.h"

namespace morvane {
namespace {

using namespace testing;

constexpr const char* kEnd = "Failed to read postcard data: Hit the end of buffer, expected more data";
constexpr const char* kBadVarint =
    "Failed to read postcard data: Found a varint that didn't terminate. Is the usize too big for "
    "this platform?";

// The collection of the file format's worked example: one class holding the
// empty circuit and h h on one qubit.
ECCs example() { return ECCs{{ECC{{{{}, id(1)}, {{h(0), h(0)}, id(1)}}}}, 1}; }
const Bytes kExampleBytes = {0x01, 0x02, 0x00, 0x80, 0x80, 0x80, 0x08, 0x02, 0x01, 0x68, 0x00,
                             0xFF, 0x01, 0x68, 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08, 0x01};

// A non-Hermitian gate of this test's own, with parameters, and its
// computed adjoint, whose name ends in U+2020.
Gate16 user_gate() {
  GateMatrix m(2, 2);
  m(0, 0) = Complex{1.0, 0.0};
  m(1, 1) = Complex{std::cos(2.3456789), std::sin(2.3456789)};  // an angle nothing else uses
  return Gate16::new_gate("ecc_file_u", {"a", "b"}, m);
}

// Exercises every kind of item: rotations, a user gate and its adjoint,
// empty classes and members, permutations of several lengths.
ECCs rich() {
  const Gate16 u = user_gate();
  const Gate16 udg = u.adjoint();
  return ECCs{{ECC{{{{}, id(3)},
                    {{cx(0, 1), cx(0, 1)}, id(3)},
                    {{one(Gate16(17), 2), one(Gate16(18), 2)}, perm({0, 2, 1})}}},
               ECC{},
               ECC{{{{one(u, 0), one(udg, 0)}, id(3)}, {{}, id(3)}}},
               ECC{{{{cx(1, 0)}, perm({2, 0, 1})}}}},
              3};
}

using EccFile = testing::PostcardFileTest<ECCs>;

TEST_F(EccFile, WorkedExampleByteForByte) {
  EXPECT_EQ(encode(example()), kExampleBytes);
  EXPECT_EQ(decode(kExampleBytes), example());
  EXPECT_EQ(encode(ECCs{{}, 3}), (Bytes{0x00, 0x03}));
  EXPECT_EQ(decode({0x00, 0x03}), (ECCs{{}, 3}));
}

TEST_F(EccFile, IdentityWords) {
  const std::vector<std::pair<std::size_t, Bytes>> cases = {
      {0, {0x00}},
      {1, {0x80, 0x80, 0x80, 0x08}},
      {2, {0x88, 0x80, 0x80, 0x10}},
      {3, {0x88, 0x81, 0x80, 0x18}},
      {8, {0x88, 0x8D, 0xEB, 0x47}},
  };
  for (const auto& [n, word] : cases) {
    Bytes expected = {0x01, 0x01, 0x00};
    expected.insert(expected.end(), word.begin(), word.end());
    expected.push_back(static_cast<std::uint8_t>(n));
    const ECCs eccs{{ECC{{{{}, id(n)}}}}, n};
    EXPECT_EQ(encode(eccs), expected) << n;
    EXPECT_EQ(decode(expected), eccs) << n;
  }
}

TEST_F(EccFile, RoundTripKeepsEverything) {
  for (const ECCs& eccs : {rich(), example(), ECCs{{ECC{}, ECC{{{{}, id(0)}}}}, 0}, ECCs{{}, 0},
                           ECCs{{}, 0xFFFFFFFF}}) {
    eccs.dump_postcard(path_);
    EXPECT_EQ(ECCs::from_postcard(path_), eccs);
  }
  // The adjoint's name is stored raw, dagger and all.
  ASSERT_EQ(user_gate().adjoint().display(), "ecc_file_u\xE2\x80\xA0(a, b)");
  const Bytes bytes = encode(rich());
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("ecc_file_u\xE2\x80\xA0(a, b)"), std::string::npos);
}

// Whatever the word holds (leftover slots, a length of 15), it is stored
// and read back as is.
TEST_F(EccFile, PermutationWordsAreTakenAsStored) {
  const ECCs eccs{{ECC{{{{h(9)}, Permut32{0xFFFFFFFF}}, {{}, Permut32{0x0F000000}}}}}, 2};
  EXPECT_EQ(decode(encode(eccs)), eccs);
}

TEST_F(EccFile, TruncationAnywhereIsTheEndOfInput) {
  for (const Bytes& full : {kExampleBytes, encode(rich())}) {
    for (std::size_t n = 0; n < full.size(); ++n) {
      EXPECT_EQ(decode_error(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n))), kEnd)
          << n << " of " << full.size();
    }
  }
}

TEST_F(EccFile, BytesAfterTheEncodingAreIgnored) {
  Bytes bytes = kExampleBytes;
  bytes.insert(bytes.end(), {0xFF, 0xFF, 0x00, 0x42});
  EXPECT_EQ(decode(bytes), example());
}

TEST_F(EccFile, DecodingErrors) {
  const std::string prefix = "Failed to read postcard data: ";
  const std::vector<std::pair<Bytes, std::string>> cases = {
      // Counts and permutation words are 32-bit: five bytes at most, the
      // fifth at most 15.
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, kBadVarint},
      {{0x80, 0x80, 0x80, 0x80, 0x10}, kBadVarint},
      {{0x01, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0x00}, kBadVarint},
      {{0x01, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}, "(no error)"},
      {{0x01, 0x01, 0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, kBadVarint},  // name length
      // The qubit count is a 64-bit varint whose value must fit 32 bits.
      {{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, "(no error)"},
      {{0x00, 0x80, 0x80, 0x80, 0x80, 0x10}, prefix + "Serde Deserialization Error"},
      {{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       prefix + "Serde Deserialization Error"},
      {{0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, kBadVarint},
      {{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, kBadVarint},
      // A name that is not UTF-8.
      {{0x01, 0x01, 0x01, 0x02, 0xC3, 0x28, 0x00, 0xFF, 0x00, 0x01}, prefix + "Tried to parse invalid utf-8"},
      // Counts claiming billions of elements end at the end of the file,
      // without reserving room for them first.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x00}, kEnd},
      {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x00}, kEnd},
      {{0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, kEnd},
  };
  for (const auto& [bytes, error] : cases) {
    EXPECT_EQ(decode_error(bytes), error) << ::testing::PrintToString(bytes);
  }
}

TEST_F(EccFile, NamesLongerThanTheScratchAreaReadAsTheEnd) {
  // 8192 bytes are read in full and looked up; 8193 are refused before any
  // byte of the name is read, even though the file holds them.
  for (std::size_t len : {std::size_t{8192}, std::size_t{8193}}) {
    Bytes bytes = {0x01, 0x01, 0x01};
    for (std::size_t v = len; v != 0; v >>= 7) {
      bytes.push_back(static_cast<std::uint8_t>((v & 0x7F) | (v >= 0x80 ? 0x80 : 0)));
    }
    bytes.insert(bytes.end(), len, 'a');
    bytes.insert(bytes.end(), {0x00, 0xFF, 0x00, 0x01});
    if (len == 8192) {
      try {
        decode(bytes);
        ADD_FAILURE() << "no fatal assertion";
      } catch (const Panic& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to deserialize Gate16 from " + std::string(len, 'a'));
      }
    } else {
      EXPECT_EQ(decode_error(bytes), kEnd);
    }
  }
}

TEST_F(EccFile, UnknownGateNameIsFatal) {
  const Bytes bytes = {0x01, 0x01, 0x01, 0x06, 'f', 'o', 'o', 0xE2, 0x80, 0xA0, 0x00, 0xFF, 0x00, 0x01};
  try {
    decode(bytes);
    ADD_FAILURE() << "no fatal assertion";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "Failed to deserialize Gate16 from foo\xE2\x80\xA0");
  }
}

TEST_F(EccFile, FileErrors) {
  const std::string missing = (dir_ / "no-such-dir" / "eccs.bin").string();
  try {
    example().dump_postcard(missing);
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Failed to create file: No such file or directory (os error 2)");
  }
  try {
    ECCs::from_postcard(missing);
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Failed to open file: No such file or directory (os error 2)");
  }
  // Failing to write the bytes is reported, also when they go out only as
  // the file is closed.
  if (std::filesystem::exists("/dev/full")) {
    try {
      example().dump_postcard("/dev/full");
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Failed to write postcard data: The serialize buffer is full");
    }
  }
}

TEST_F(EccFile, ExistingLongerFileIsTruncated) {
  write_file(Bytes(1000, 0x42));
  EXPECT_EQ(encode(example()), kExampleBytes);
}

TEST_F(EccFile, CreatedWithMode0666BeforeTheUmask) {
  const mode_t old = ::umask(022);
  example().dump_postcard(path_);
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Damaged files either load or fail with ValueError or a fatal assertion,
// and whatever loads survives every operation, ending at worst in a fatal
// assertion: never a crash, an access out of bounds or a runaway
// allocation (the sanitizer build watches for those).
TEST_F(EccFile, DamagedFilesFailInOrder) {
  const std::vector<Bytes> seeds = {kExampleBytes, encode(rich()),
                                    encode(ECCs{{ECC{{{{cx(0, 1), h(1)}, perm({1, 0})},
                                                      {{h(0), cx(1, 0)}, id(2)},
                                                      {{}, perm({1, 0})}}}},
                                                2})};
  const std::string json_path = (dir_ / "out.json").string();
  std::mt19937 rng(20240611);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::size_t loaded = 0;
  for (int iteration = 0; iteration < 6000; ++iteration) {
    Bytes bytes = seeds[below(seeds.size())];
    const std::size_t edits = 1 + below(4);
    for (std::size_t e = 0; e < edits && !bytes.empty(); ++e) {
      const std::size_t at = below(bytes.size());
      switch (below(5)) {
        case 0:  // cut
          bytes.resize(at);
          break;
        case 1:  // flip a bit
          bytes[at] ^= static_cast<std::uint8_t>(1u << below(8));
          break;
        case 2:  // a random byte, often a small one (counts, qubits)
          bytes[at] = static_cast<std::uint8_t>(below(2) ? below(16) : below(256));
          break;
        case 3:  // insert a byte
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(below(256)));
          break;
        default:  // drop a byte
          bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
          break;
      }
    }
    ECCs eccs;
    try {
      eccs = decode(bytes);
    } catch (const ValueError&) {
      continue;
    } catch (const Panic&) {
      continue;
    }
    ++loaded;
    const auto orderly = [](auto&& op) {
      try {
        op();
      } catch (const Panic&) {
      }
    };
    for (const ECC& ecc : eccs.to_list()) {
      orderly([&] { (void)ecc.circuits(); });
      orderly([&] { (void)ecc.to_string(); });
      orderly([&] { (void)ECC(ecc).simplify_permute(); });
    }
    orderly([&] { (void)eccs.to_string(); });
    orderly([&] { eccs.dump_quartz(json_path); });
    orderly([&] { (void)eccs.filter_single(); });
    orderly([&] { (void)eccs.check(); });
    // Whatever loads writes back and reads again as an equal value.
    const ECCs again = decode(encode(eccs));
    ASSERT_EQ(again, eccs);
  }
  // The mutations must leave enough files intact to reach the operations.
  EXPECT_GT(loaded, 300u);
}

}  // namespace
}  // namespace morvane

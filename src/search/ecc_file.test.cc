#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "circ/gates.h"
#include "circ/instr_postcard.h"
#include "search/ecc.h"
#include "search/ecc_file.h"
#include "utils/panic.h"
#include "utils/postcard.h"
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
  // A NUL ends no name: "h\0" is not h.
  try {
    decode({0x01, 0x01, 0x01, 0x02, 'h', 0x00, 0x00, 0xFF, 0x00, 0x01});
    ADD_FAILURE() << "no fatal assertion";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "Failed to deserialize Gate16 from h\\0");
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
      EXPECT_STREQ(e.what(), "Failed to write postcard data: No space left on device (os error 28)");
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


// ---------------------------------------------------------------- pieces

// The plain encoder and decoder, one value after another through the
// buffered file: the pieces on the pool must match them byte for byte and
// error for error.
void sequential_write(const ECCs& eccs, const std::string& path) {
  write_postcard_file(path, [&](PostcardWriter& w) {
    w.varint(eccs.size());
    for (ClassView ecc : eccs) {
      w.varint(ecc.size());
      for (MemberView member : ecc) {
        w.varint(member.instrs.size());
        for (Instr32 i : member.instrs) write_postcard(w, i);
        write_postcard(w, member.perm);
      }
    }
    w.varint(eccs.nqubits());
  });
}

ECCs sequential_read(const std::string& path) {
  return read_postcard_file(path, [](PostcardReader& r) {
    std::vector<ECC> eccs;
    const std::uint32_t neccs = r.varint_u32();
    for (std::uint32_t c = 0; c < neccs; ++c) {
      ECC ecc;
      const std::uint32_t nmembers = r.varint_u32();
      for (std::uint32_t m = 0; m < nmembers; ++m) {
        ECCMember member;
        const std::uint32_t ninstrs = r.varint_u32();
        for (std::uint32_t k = 0; k < ninstrs; ++k) member.first.push_back(read_postcard_instr32(r));
        member.second = read_postcard_permut32(r);
        ecc.members.push_back(std::move(member));
      }
      eccs.push_back(std::move(ecc));
    }
    const std::uint32_t nqubits = r.varint_u64_as_u32();
    return ECCs(eccs, nqubits);
  });
}

// Every piece tiny (a window of 16 bytes is smaller than some names, so it
// grows), odd sizes, and the defaults.
const EccFilePieces kPieces[] = {
    {1, 1, 16, 1},
    {3, 2, 40, 7},
    {5, 3, 257, 64},
    {},
};

// What reading gives: the collection, or the kind and text of the failure.
struct Outcome {
  std::optional<ECCs> value;
  std::string error;
};

template <class Read>
Outcome outcome(const Read& read) {
  try {
    return {read(), ""};
  } catch (const ValueError& e) {
    return {std::nullopt, std::string("ValueError: ") + e.what()};
  } catch (const Panic& e) {
    return {std::nullopt, std::string("Panic: ") + e.what()};
  }
}

void expect_same(const Outcome& got, const Outcome& expected, const std::string& context) {
  EXPECT_EQ(got.error, expected.error) << context;
  EXPECT_EQ(got.value.has_value(), expected.value.has_value()) << context;
  if (got.value && expected.value) {
    EXPECT_TRUE(*got.value == *expected.value) << context;
  }
}

// Random classes over gates with short names, names of 8 bytes and more
// (looked up apart) and a name with a dagger; random qubit bytes and
// permutation words, empty classes and members included.
ECCs random_collection(std::mt19937& rng, std::size_t nclasses, std::size_t max_members) {
  const Gate16 gates[] = {gates::H(), gates::T(), gates::TDG(), gates::CX(), Gate16(17), user_gate(),
                          user_gate().adjoint()};
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::vector<ECC> classes;
  for (std::size_t c = 0; c < nclasses; ++c) {
    ECC ecc;
    const std::size_t nmembers = below(max_members + 1);
    for (std::size_t m = 0; m < nmembers; ++m) {
      ECCMember member;
      const std::size_t len = below(7);
      for (std::size_t k = 0; k < len; ++k) {
        const auto slot = [&] { return static_cast<std::uint8_t>(below(4) == 0 ? below(256) : below(3)); };
        member.first.push_back(two(gates[below(std::size(gates))], slot(), slot()));
      }
      member.second = below(3) == 0 ? Permut32{static_cast<std::uint32_t>(rng())} : id(below(4));
      ecc.members.push_back(std::move(member));
    }
    classes.push_back(std::move(ecc));
  }
  return ECCs(classes, below(9));
}

TEST_F(EccFile, PiecesWriteAndReadAsTheSequentialCoder) {
  std::mt19937 rng(7);
  std::vector<ECCs> collections = {ECCs{{}, 2}, example(), rich()};
  for (std::size_t n : {1, 2, 50, 700}) collections.push_back(random_collection(rng, n, 3));
  // Classes far bigger than a window.
  collections.push_back(random_collection(rng, 12, 150));
  for (const ECCs& eccs : collections) {
    sequential_write(eccs, path_);
    const Bytes expected = file_bytes();
    for (const EccFilePieces& pieces : kPieces) {
      const std::string context = std::to_string(eccs.size()) + " classes, window " +
                                  std::to_string(pieces.window_bytes);
      write_ecc_file(eccs, path_, pieces);
      EXPECT_EQ(file_bytes(), expected) << context;
      EXPECT_TRUE(read_ecc_file(path_, pieces) == eccs) << context;
    }
  }
}

// The sequential reader meets one fault first; every piece size reports
// that one, whichever window and chunk the faults fall into.
TEST_F(EccFile, DamagedFilesFailAsTheSequentialReader) {
  std::mt19937 rng(11);
  sequential_write(random_collection(rng, 40, 3), path_);
  const Bytes many = file_bytes();
  sequential_write(random_collection(rng, 3, 40), path_);
  const Bytes big = file_bytes();
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::map<std::string, int> kinds;
  for (int iteration = 0; iteration < 1500; ++iteration) {
    Bytes bytes = below(2) ? many : big;
    const std::size_t edits = 1 + below(4);
    for (std::size_t e = 0; e < edits && !bytes.empty(); ++e) {
      const std::size_t at = below(bytes.size());
      switch (below(4)) {
        case 0:  // cut, late more often than early
          bytes.resize(std::max(at, below(bytes.size())));
          break;
        case 1:  // a letter of a name becomes another
          bytes[at] = std::isalpha(bytes[at]) ? static_cast<std::uint8_t>('q') : bytes[at] ^ 0x80;
          break;
        case 2:
          bytes[at] = static_cast<std::uint8_t>(below(2) ? below(16) : below(256));
          break;
        default:
          bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
          break;
      }
    }
    write_file(bytes);
    const Outcome expected = outcome([&] { return sequential_read(path_); });
    ++kinds[expected.error.substr(0, expected.error.find(':'))];
    for (const EccFilePieces& pieces : kPieces) {
      expect_same(outcome([&] { return read_ecc_file(path_, pieces); }), expected,
                  "iteration " + std::to_string(iteration) + ", window " + std::to_string(pieces.window_bytes));
    }
  }
  // Files that load, fatal names and decoding errors all come up.
  EXPECT_GT(kinds[""], 30);
  EXPECT_GT(kinds["Panic"], 300);
  EXPECT_GT(kinds["ValueError"], 300);
}

TEST_F(EccFile, TheFirstFaultInFileOrderIsReported) {
  // A file assembled class by class, so that faults can be put into chosen
  // classes: 60 classes of h, cx and t, and one of 200 members.
  std::vector<Bytes> classes;
  for (std::size_t c = 0; c < 61; ++c) {
    ECC ecc;
    const std::size_t nmembers = c == 30 ? 200 : 1 + c % 3;
    for (std::size_t m = 0; m < nmembers; ++m) ecc.members.push_back({{h(0), cx(0, 1), t(1)}, id(2)});
    const Bytes one = encode(ECCs{{ecc}, 2});
    // Without the class count (1) in front and the qubit count (2) behind.
    classes.emplace_back(one.begin() + 1, one.end() - 1);
  }
  // A member takes 18 bytes: instruction count, h (3 bytes and 2 qubit
  // bytes), cx (4 + 2), t (2 + 2), permutation word (4). The name h of a
  // member, and the first byte of its permutation word:
  const auto h_at = [](std::size_t c, std::size_t member) { return (c == 30 ? 2 : 1) + 18 * member + 2; };
  const auto perm_at = [&](std::size_t c, std::size_t member) { return h_at(c, member) + 12; };
  ASSERT_EQ(classes[0][h_at(0, 0)], 'h');
  ASSERT_EQ(classes[30][h_at(30, 150)], 'h');
  ASSERT_EQ(classes[7][perm_at(7, 1)], 0x88);
  struct Fault {
    std::size_t cls;
    std::size_t at;      // byte within the class
    std::uint8_t value;  // new byte; 0 with `cut` set: the file ends there
    bool cut = false;
  };
  const auto file = [&](std::vector<Fault> faults) {
    Bytes out = {static_cast<std::uint8_t>(classes.size())};
    for (std::size_t c = 0; c < classes.size(); ++c) {
      Bytes cls = classes[c];
      for (const Fault& f : faults) {
        if (f.cls != c) continue;
        if (f.cut) {
          out.insert(out.end(), cls.begin(), cls.begin() + static_cast<std::ptrdiff_t>(f.at));
          return out;
        }
        cls[f.at] = f.value;
      }
      out.insert(out.end(), cls.begin(), cls.end());
    }
    out.push_back(2);
    return out;
  };
  const std::string unknown = "Panic: Failed to deserialize Gate16 from q";
  const std::string utf8 = "ValueError: Failed to read postcard data: Tried to parse invalid utf-8";
  const std::string end = std::string("ValueError: ") + kEnd;
  const std::string varint = std::string("ValueError: ") + kBadVarint;
  // Five bytes 0x80 from a permutation word on: a varint that does not end.
  const auto endless = [&](std::size_t c, std::size_t member) {
    std::vector<Fault> out;
    for (std::size_t k = 0; k < 5; ++k) out.push_back({c, perm_at(c, member) + k, 0x80});
    return out;
  };
  const auto with = [](std::vector<Fault> a, const std::vector<Fault>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    std::vector<Fault> faults;
    std::string error;
  };
  const Case cases[] = {
      {{{10, h_at(10, 0), 'q'}, {40, 3, 0, true}}, unknown},
      {{{10, 3, 0, true}, {40, h_at(40, 0), 'q'}}, end},
      {{{10, h_at(10, 0), 0xFF}, {40, h_at(40, 0), 'q'}}, utf8},
      {{{10, h_at(10, 0), 'q'}, {40, h_at(40, 0), 0xFF}}, unknown},
      // Within one class: a name before the break, and a break before the
      // name.
      {with({{11, h_at(11, 0), 'q'}}, endless(11, 1)), unknown},
      {with({{11, h_at(11, 2), 'q'}}, endless(11, 1)), varint},
      {{{60, h_at(60, 0), 'q'}, {60, perm_at(60, 0) + 4, 0, true}}, unknown},
      {{{60, h_at(60, 0), 'q'}, {60, h_at(60, 0) + 1, 0, true}}, unknown},
      {{{60, h_at(60, 0), 'q'}, {60, h_at(60, 0), 0, true}}, end},
      // In the class bigger than a window, and around it.
      {{{30, h_at(30, 150), 'q'}, {30, h_at(30, 190), 0, true}}, unknown},
      {with({{30, h_at(30, 151), 'q'}}, endless(30, 150)), varint},
      {{{30, h_at(30, 150), 0, true}, {40, h_at(40, 0), 'q'}}, end},
      {{{29, h_at(29, 0), 'q'}, {30, h_at(30, 10), 0xFF}}, unknown},
      {{{30, h_at(30, 199), 'q'}}, unknown},
      {{{31, h_at(31, 0), 0xFF}}, utf8},
      {{}, ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    write_file(file(cases[i].faults));
    const Outcome expected = outcome([&] { return sequential_read(path_); });
    ASSERT_EQ(expected.error, cases[i].error) << "case " << i;
    for (const EccFilePieces& pieces : kPieces) {
      expect_same(outcome([&] { return read_ecc_file(path_, pieces); }), expected,
                  "case " + std::to_string(i) + ", window " + std::to_string(pieces.window_bytes));
    }
  }
}

// An interrupt between windows or rounds stops the call. A read returns
// nothing; a write leaves the file as it was when the interrupt comes
// before the file is created, and else a file cut short, which never reads
// as complete.
TEST_F(EccFile, InterruptsStopBetweenPieces) {
  std::mt19937 rng(5);
  const ECCs eccs = random_collection(rng, 60, 3);
  const Bytes full = encode(eccs);
  const EccFilePieces tiny{1, 2, 16, 1};
  for (std::size_t k : {1, 2, 7}) {
    write_file(full);
    {
      const InterruptAfter interrupt(k);
      expect_interrupted([&] { read_ecc_file(path_, tiny); });
    }
    {
      const InterruptAfter interrupt(k);
      expect_interrupted([&] { write_ecc_file(eccs, path_, tiny); });
    }
    const Bytes cut = file_bytes();
    if (k == 1) {
      EXPECT_EQ(cut, full);
      continue;
    }
    EXPECT_LT(cut.size(), full.size());
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), full.begin())) << k;
    EXPECT_EQ(decode_error(cut), kEnd);
  }
  // Without an interrupt both calls check between their pieces.
  const InterruptAfter none(0);
  write_ecc_file(eccs, path_, tiny);
  EXPECT_EQ(none.checks(), 31u);
  EXPECT_TRUE(read_ecc_file(path_, tiny) == eccs);
  EXPECT_GT(none.checks(), 40u);
}

}  // namespace
}  // namespace morvane

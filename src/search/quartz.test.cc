/*
 * Tests the Quartz export: how frames are built per distinct permutation, the exact bytes of small
 * documents, the byte order of keys, how circuits and gate names are written, how the file is
 * created, and how damaged classes fail before any file exists. A second part builds the same
 * document as an nlohmann::json tree, with classes in index order and the object sorting the keys,
 * and checks that `write_quartz_file` matches it byte for byte, or fails the same way, for several
 * piece sizes. The last tests cover the key-order walk and interrupts between rounds.
 */
#include "search/quartz.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <algorithm>
#include <map>
#include <optional>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "circ/gates.h"
#include "circ/swaps.h"
#include "utils/panic.h"
#include "utils/testing.h"
#include "circ/testing.h"

namespace morvane {
namespace {

using namespace testing;

// A class of one member: never exported, but it takes an index.
ECC filler() { return ECC{{{{h(0)}, id(2)}}}; }

// Ten classes that are not exported, then at index 10 ([], (0 1)),
// ([x(0)], (1 0)), ([z(1)], (0 1)).
ECCs three_member_example() {
  // Ten single-member fillers put the exported class at index 10, so its keys start with the
  // hexadecimal "a" rather than a decimal digit.
  ECCs eccs{std::vector<ECC>(10, filler()), 2};
  // Members 0 and 2 share the identity and member 1 has the swap, so this class has two distinct
  // permutations and therefore two frames.
  eccs.push_back(ECC{{{{}, id(2)}, {{x(0)}, perm({1, 0})}, {{z(1)}, id(2)}}});
  return eccs;
}

// The frames of a class as lists of circuits.
std::vector<std::vector<Circuit>> frames_of(const ECC& ecc) {
  // `generate_ecc_with_swap` takes a view into a collection, so the lone class is wrapped in a
  // store at index 0.
  const ECCs store{{ecc}, 0};
  SwapFrames frames;
  generate_ecc_with_swap(store[0], frames);
  // One list per frame, each holding `frames.members()` circuits in member order.
  std::vector<std::vector<Circuit>> out(frames.size());
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (std::size_t m = 0; m < frames.members(); ++m) {
      const auto c = frames.circuit(f, m);
      out[f].emplace_back(c.begin(), c.end());
    }
  }
  return out;
}

// The JSON text of one frame holding `circuits`.
std::string frame_json(const std::vector<Circuit>& circuits) {
  ECC ecc;
  // All members get the same identity permutation, so there is exactly one frame and no swaps are
  // appended; frame 0 is then just the given circuits.
  for (const Circuit& c : circuits) ecc.members.push_back({c, id(4)});
  const ECCs store{{ecc}, 0};
  SwapFrames frames;
  generate_ecc_with_swap(store[0], frames);
  std::string out;
  // Names are built for the whole instruction set, so every registered gate a test uses has its
  // JSON form.
  ecc_to_json(frames, 0, QuartzNames(INSTRUCTION_SET().size()), out);
  return out;
}

class Quartz : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is keyed by process id and test name, so concurrent runs and tests don't share
    // files; TearDown removes it.
    dir_ = std::filesystem::temp_directory_path() /
           ("morvane-quartz-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "eccs.json").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes through `ECCs::dump_quartz` and reads the file back in binary mode, so the comparison
  // is on exact bytes.
  std::string written(const ECCs& eccs) const {
    eccs.dump_quartz(path_);
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(Quartz, OneFramePerDistinctPermutation) {
  const auto frames = frames_of(three_member_example().at(10));
  ASSERT_EQ(frames.size(), 2u);
  // Frame 0 is opened by member 0, whose permutation is the identity: member 1 keeps its (1 0) and
  // gains a swap, and member 2 is unchanged.
  EXPECT_EQ(frames[0], (std::vector<Circuit>{{}, {x(0), swap(0, 1)}, {z(1)}}));
  // Frame 1 is opened by member 1: re-based on (1 0), its own permutation becomes the identity,
  // while members 0 and 2 now each need one swap.
  EXPECT_EQ(frames[1], (std::vector<Circuit>{{swap(0, 1)}, {x(0)}, {z(1), swap(0, 1)}}));

  // Members sharing a permutation share a frame; frames follow the first
  // occurrence of each permutation.
  const ECC shared{{{{x(0)}, perm({1, 0})}, {{x(1)}, perm({1, 0})}}};
  EXPECT_EQ(frames_of(shared), (std::vector<std::vector<Circuit>>{{{x(0)}, {x(1)}}}));
  // Members 1 and 3 share (1 2 0), so frame 1 is opened by member 1 and both appear there without
  // swaps, as the next asserts check.
  const ECC three{{{{}, id(3)}, {{h(0)}, perm({1, 2, 0})}, {{h(1)}, id(3)}, {{h(2)}, perm({1, 2, 0})}}};
  const auto f3 = frames_of(three);
  ASSERT_EQ(f3.size(), 2u);
  EXPECT_EQ(f3[1][1], Circuit{h(0)});
  EXPECT_EQ(f3[1][3], Circuit{h(2)});
}

TEST_F(Quartz, WorkedExampleByteForByte) {
  // An empty circuit is written as [1,0], since the qubit count is 1 + the largest qubit with the
  // largest starting at 0; the swap on Q1 raises member 1 to 2 qubits.
  const std::string a0 =
      R"([[[1,0],[]],[[2,2],[["x",["Q0"],["Q0"]],["swap",["Q0","Q1"],["Q0","Q1"]]]],)"
      R"([[2,1],[["z",["Q1"],["Q1"]]]]])";
  const std::string a1 =
      R"([[[2,1],[["swap",["Q0","Q1"],["Q0","Q1"]]]],[[1,1],[["x",["Q0"],["Q0"]]]],)"
      R"([[2,2],[["z",["Q1"],["Q1"]],["swap",["Q0","Q1"],["Q0","Q1"]]]]])";
  // "a" is class 10 in hexadecimal; its frames 0 and 1 follow the fixed [[0],[0]] header in one
  // compact line.
  EXPECT_EQ(written(three_member_example()), R"([[[0],[0]],{"a_0":)" + a0 + R"(,"a_1":)" + a1 + "}]");
}

TEST_F(Quartz, EmptyCollections) {
  // Neither an empty collection nor one whose classes have fewer than two members (one for
  // `filler`, none for `ECC{}`) exports anything, so the object stays empty.
  EXPECT_EQ(written(ECCs{{}, 3}), "[[[0],[0]],{}]");
  EXPECT_EQ(written(ECCs{{filler(), ECC{}, filler()}, 2}), "[[[0],[0]],{}]");
}

TEST_F(Quartz, KeysSortByTheirBytes) {
  // Classes 2, 10 and 16 exported: keys 2_0, a_0 and 10_0.
  std::vector<ECC> classes(17, filler());
  const ECC pair{{{{}, id(1)}, {{h(0), h(0)}, id(1)}}};
  classes[2] = classes[10] = classes[16] = pair;
  const ECCs eccs{classes, 1};
  // Every exported class is the same pair: the empty circuit [1,0] and h h on Q0 [1,2].
  const std::string frame = R"([[[1,0],[]],[[1,2],[["h",["Q0"],["Q0"]],["h",["Q0"],["Q0"]]]]])";
  // Comparing bytes, '1' < '2' < 'a', so class 16 ("10_0") comes before class 2 ("2_0"), which
  // comes before class 10 ("a_0").
  EXPECT_EQ(written(eccs),
            R"([[[0],[0]],{"10_0":)" + frame + R"(,"2_0":)" + frame + R"(,"a_0":)" + frame + "}]");
}

TEST_F(Quartz, CircuitValues) {
  // Q is 1 + the largest qubit; qubits in slot order, the list written twice.
  EXPECT_EQ(frame_json({{}, {h(3)}, {cx(1, 0)}}),
            R"([[[1,0],[]],[[4,1],[["h",["Q3"],["Q3"]]]],[[2,1],[["cx",["Q1","Q0"],["Q1","Q0"]]]]])");
  // Parameters are part of the name.
  EXPECT_EQ(frame_json({{one(Gate16(17), 0)}}), R"j([[[1,1],[["rz(pi/3)",["Q0"],["Q0"]]]]])j");
}

TEST_F(Quartz, DaggerIsWrittenRaw) {
  // A phase gate of an angle that nothing else registers, so that its
  // adjoint is a new gate named with the dagger.
  GateMatrix m(2, 2);
  m(0, 0) = Complex{1.0, 0.0};
  // diag(1, e^{i·1.2345678}): an angle chosen so that its adjoint is not already registered under
  // another name.
  m(1, 1) = Complex{std::cos(1.2345678), std::sin(1.2345678)};
  const Gate16 u = Gate16::new_gate("quartz_u", {}, m);
  const Gate16 udg = u.adjoint();
  ASSERT_EQ(udg.display(), u.display() + "\xE2\x80\xA0");
  const ECCs eccs{{ECC{{{{one(u, 0), one(udg, 0)}, id(1)}, {{}, id(1)}}}}, 1};
  EXPECT_EQ(written(eccs), "[[[0],[0]],{\"0_0\":[[[1,2],[[\"" + u.display() + "\",[\"Q0\"],[\"Q0\"]],[\"" +
                               u.display() + "\xE2\x80\xA0\",[\"Q0\"],[\"Q0\"]]]],[[1,0],[]]]}]");
}

TEST_F(Quartz, FileHandling) {
  // An existing longer file is truncated; mode 0666 before the umask.
  {
    // The old file is longer than the new document, so any bytes left after the document would
    // show that the file was not truncated.
    std::ofstream out(path_, std::ios::binary);
    out << std::string(1000, 'x');
  }
  const mode_t old = ::umask(022);
  EXPECT_EQ(written(ECCs{{}, 1}), "[[[0],[0]],{}]");
  ::umask(old);

  std::filesystem::remove(path_);
  ::umask(077);
  written(ECCs{{}, 1});
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  try {
    // A missing parent directory fails at creation with IoError and the OS error text.
    ECCs{{}, 1}.dump_quartz((dir_ / "missing" / "x.json").string());
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Failed to create file: No such file or directory (os error 2)");
  }
  // Writes to /dev/full fail with ENOSPC, which must surface as ValueError; the check is skipped
  // where the device is absent.
  if (std::filesystem::exists("/dev/full")) {
    try {
      ECCs{{}, 1}.dump_quartz("/dev/full");
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Failed to write JSON: No space left on device (os error 28)");
    }
  }
}

TEST_F(Quartz, DamagedClassesFailBeforeTheFileIsCreated) {
  // Permutations of length 2 and 3 in one class hit the length assertion, and the panic comes
  // before the file is opened.
  const ECCs mixed{{ECC{{{{}, id(2)}, {{}, id(3)}}}}, 2};
  try {
    mixed.dump_quartz(path_);
    ADD_FAILURE() << "no fatal assertion";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "assertion failed: self.len() == other.len()");
  }
  EXPECT_FALSE(std::filesystem::exists(path_));

  // A raw permutation value that trips the index assertion inside the permutation operations.
  const ECCs too_long{{ECC{{{{}, Permut32{0x0F000000}}, {{}, Permut32{0x0F000000}}}}}, 2};
  try {
    too_long.dump_quartz(path_);
    ADD_FAILURE() << "no fatal assertion";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "assertion failed: idx < 8");
  }
}


// ---------------------------------------------------------------- pieces

// The plain export: the whole document as a JSON value tree, classes in
// index order, written in one go. The text written in pieces must match it
// byte for byte, failure for failure.
std::vector<std::vector<Circuit>> tree_frames(const ECC& ecc) {
  // A direct copy of the frame rule: member j is marked covered when re-basing on the opener
  // yields the identity, meaning it shares the opener's permutation. Covered members open no
  // frame, which gives one frame per distinct permutation in order of first occurrence.
  std::vector<std::vector<Circuit>> frames;
  std::vector<bool> covered(ecc.size(), false);
  for (std::size_t i = 0; i < ecc.size(); ++i) {
    if (covered[i]) continue;
    // Multiplying the inverse of the opener's permutation by each member's permutation makes the
    // opener's own product the identity.
    const Permut32 unit = ecc.members[i].second.inv();
    std::vector<Circuit> frame;
    for (std::size_t j = 0; j < ecc.size(); ++j) {
      const Permut32 c = unit * ecc.members[j].second;
      if (c.is_identity()) covered[j] = true;
      Circuit circuit = ecc.members[j].first;
      append_swaps(c, circuit);
      frame.push_back(std::move(circuit));
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

nlohmann::json tree_frame(const std::vector<Circuit>& circuits) {
  nlohmann::json out = nlohmann::json::array();
  for (const Circuit& circuit : circuits) {
    // Starting at 0 makes an empty circuit report 1 qubit, which matches the [1,0] the writer
    // produces.
    unsigned largest = 0;
    nlohmann::json gates = nlohmann::json::array();
    for (Instr32 instr : circuit) {
      nlohmann::json qubits = nlohmann::json::array();
      for (std::uint8_t q : instr.qargs) {
        largest = std::max<unsigned>(largest, q);
        qubits.push_back(fmt::format("Q{}", q));
      }
      // The same qubit list is written twice, as the gate's inputs and its outputs.
      gates.push_back(nlohmann::json::array({instr.gate.display(), qubits, qubits}));
    }
    out.push_back(nlohmann::json::array({nlohmann::json::array({largest + 1, circuit.size()}), std::move(gates)}));
  }
  return out;
}

std::string tree_document(const ECCs& eccs) {
  nlohmann::json classes = nlohmann::json::object();
  for (std::size_t n = 0; n < eccs.size(); ++n) {
    // Classes with fewer than two members take an index but no keys, so the hexadecimal keys of
    // later classes keep their index.
    if (eccs[n].size() < 2) continue;
    const auto frames = tree_frames(eccs.at(n));
    // nlohmann::json objects are std::map based, so the keys come out sorted by their bytes, the
    // order the pieces writer has to reproduce.
    for (std::size_t k = 0; k < frames.size(); ++k) classes[fmt::format("{:x}_{}", n, k)] = tree_frame(frames[k]);
  }
  const nlohmann::json header = nlohmann::json::array({nlohmann::json::array({0}), nlohmann::json::array({0})});
  // Compact output with ensure_ascii off writes non-ASCII names raw; under the default strict
  // handler, invalid UTF-8 throws during this dump.
  return nlohmann::json::array({header, std::move(classes)}).dump(-1, ' ', false);
}

// The text, or the kind and message of the failure.
template <class Write>
std::string outcome(const Write& write) {
  try {
    return write();
  } catch (const Panic& e) {
    return std::string("Panic: ") + e.what();
  } catch (const ValueError& e) {
    return std::string("ValueError: ") + e.what();
  } catch (const nlohmann::json::exception& e) {
    // A JSON error from the reference dump gets the same prefix and message as the pieces writer's
    // ValueError for a name without a JSON form.
    return std::string("ValueError: Failed to write JSON: ") + e.what();
  }
}

// A one-qubit phase gate of an angle nothing else uses, named `name`.
Gate16 phase_gate(const std::string& name, double angle) {
  GateMatrix m(2, 2);
  m(0, 0) = Complex{1.0, 0.0};
  m(1, 1) = Complex{std::cos(angle), std::sin(angle)};
  const Gate16 g = Gate16::new_gate(name, {}, m);
  // The name must stay as given, because expected texts and escaping cases are built from it.
  EXPECT_EQ(g.display(), name);
  return g;
}

// One class per chunk and round, three per chunk in pairs of chunks, and the defaults, so chunk
// and round boundaries fall in different places.
const QuartzPieces kPieces[] = {{1, 1}, {3, 2}, {}};

class QuartzPieceTest : public testing::FileTest {
 protected:
  // Expects every piece size to write what the plain export writes, or to
  // fail as it does, leaving no file then.
  void expect_as_tree(const ECCs& eccs, const std::string& context) {
    const std::string expected = outcome([&] { return tree_document(eccs); });
    for (const QuartzPieces& pieces : kPieces) {
      // Removed first, so a failing run can be checked for not creating a file rather than finding
      // a previous run's output.
      std::filesystem::remove(path_);
      const std::string got = outcome([&] {
        write_quartz_file(eccs, path_, pieces);
        const Bytes bytes = file_bytes();
        return std::string(bytes.begin(), bytes.end());
      });
      EXPECT_EQ(got, expected) << context << ", " << pieces.classes_per_chunk << " per chunk";
      // A failure of either kind must leave no file behind.
      if (got.starts_with("Panic") || got.starts_with("ValueError")) {
        EXPECT_FALSE(std::filesystem::exists(path_)) << context;
      }
    }
  }
};

TEST(QuartzKeys, ClassesInTheByteOrderOfTheirKeys) {
  for (std::size_t count : {0, 1, 2, 9, 10, 11, 15, 16, 17, 255, 256, 257, 4095, 4096, 4097, 70000}) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    // The trailing '_' is part of each key. With count 17, "10_" < "1_" because '0' < '_', so the
    // expected order starts 0, 16, 1, 2, which is what `visit` produces by calling f(16) before
    // reaching d == 10 for n = 1.
    for (std::size_t n = 0; n < count; ++n) keys.emplace_back(fmt::format("{:x}_", n), n);
    std::ranges::sort(keys);
    std::vector<std::size_t> expected;
    for (const auto& key : keys) expected.push_back(key.second);
    std::vector<std::size_t> got;
    for_each_in_key_order(count, [&](std::size_t n) { got.push_back(n); });
    EXPECT_EQ(got, expected) << count;
  }
}

TEST_F(QuartzPieceTest, PiecesWriteThePlainDocument) {
  // Names that the JSON writer escapes, or writes raw.
  const Gate16 odd[] = {phase_gate("q\"uote", 0.101), phase_gate("back\\slash", 0.102),
                        phase_gate("line\nfeed\t\x01\x1f\x7f", 0.103), phase_gate("caf\xC3\xA9\xE2\x80\xA0", 0.104)};
  const Gate16 gates[] = {gates::H(), gates::CX(), Gate16(17), odd[0], odd[1], odd[2], odd[3]};
  // A fixed seed makes the random collections the same on every run.
  std::mt19937 rng(3);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const auto random_class = [&](std::size_t nmembers, std::size_t nperm) {
    ECC ecc;
    for (std::size_t m = 0; m < nmembers; ++m) {
      Circuit c;
      for (std::size_t k = below(5); k > 0; --k) {
        const Gate16 g = gates[below(std::size(gates))];
        // CX gets control 0 or 1 and target 2; the other gates act on one qubit from 0 to 3.
        c.push_back(g == gates::CX() ? cx(static_cast<std::uint8_t>(below(2)), 2) : one(g, static_cast<std::uint8_t>(below(4))));
      }
      std::vector<std::uint8_t> p = {0, 1, 2, 3};
      // Up to nperm - 1 random transpositions of four qubits; a swap of an index with itself
      // leaves p as it was.
      for (std::size_t k = below(nperm); k > 0; --k) std::swap(p[below(4)], p[below(4)]);
      ecc.members.push_back({c, Permut32::from_iter(p)});
    }
    return ecc;
  };
  for (std::size_t count : {0, 1, 5, 40, 300}) {
    std::vector<ECC> classes;
    for (std::size_t n = 0; n < count; ++n) {
      const std::size_t kind = below(4);
      // Kind 0 is an empty class and kind 1 a single member, neither exported; the rest have two
      // to five members.
      classes.push_back(kind == 0 ? ECC{} : random_class(kind == 1 ? 1 : 2 + below(4), 3));
    }
    expect_as_tree(ECCs{classes, 4}, std::to_string(count) + " classes");
  }
  // Frames past 10, numbered 10, 11, ... in their keys, which sort among
  // the one-digit ones.
  ECCs many{std::vector<ECC>(20, ECC{}), 4};
  // Forty members with up to eleven transpositions each give the classes at 20, 21 and 22 many
  // distinct permutations, and the next line requires more than ten frames.
  for (int k = 0; k < 3; ++k) many.push_back(random_class(40, 12));
  ASSERT_GT(frames_of(many.at(21)).size(), 10u);
  expect_as_tree(many, "many frames");
}

TEST_F(QuartzPieceTest, TheFirstDamagedClassFailsBeforeTheFileExists) {
  const ECC good{{{{h(0)}, id(2)}, {{}, id(2)}}};
  const ECC mixed{{{{}, id(2)}, {{}, id(3)}}};
  const ECC too_long{{{{}, Permut32{0x0F000000}}, {{}, Permut32{0x0F000000}}}};
  // Handle 65000 has no gate, which is fatal when the names are built.
  const ECC unknown_gate{{{{}, id(2)}, {{one(Gate16(65000), 0)}, id(2)}}};
  const ECC unknown_and_mixed{{{{one(Gate16(65000), 0)}, id(2)}, {{}, id(3)}}};
  // Each collection puts a different damage first. In the last one, the mixed class is index 17,
  // key "11_0", which sorts before the keys of classes 2 through 15.
  const std::vector<std::vector<ECC>> collections = {
      {good, mixed, good, too_long},
      {good, too_long, good, mixed},
      {good, unknown_gate, mixed},
      {good, unknown_and_mixed, unknown_gate},
      {ECC{}, good, good, good, good, good, good, good, good, good, good, good, good, good, good, good, good, mixed},
  };
  for (std::size_t i = 0; i < collections.size(); ++i) {
    const ECCs eccs{collections[i], 2};
    // Each collection must really fail in the reference, so the comparison checks the panic, not a
    // document.
    ASSERT_TRUE(outcome([&] { return tree_document(eccs); }).starts_with("Panic")) << i;
    expect_as_tree(eccs, "collection " + std::to_string(i));
  }
}

// A name that is not UTF-8 has no JSON form: the first one in the document
// fails the write, before the file exists, unless a damaged class fails
// first.
TEST_F(QuartzPieceTest, NamesWithoutJsonForm) {
  const Gate16 bad1 = phase_gate("bad\xC3\x28", 0.201);
  const Gate16 bad2 = phase_gate("bad\xFF", 0.202);
  const ECC good{{{{h(0)}, id(2)}, {{}, id(2)}}};
  const auto with = [](Gate16 g) { return ECC{{{{}, id(2)}, {{h(1), one(g, 0)}, id(2)}}}; };
  std::vector<ECC> classes(20, good);
  // Keys 2_0 and 10_0 (class 16): the latter comes first.
  classes[2] = with(bad1);
  classes[16] = with(bad2);
  expect_as_tree(ECCs{classes, 2}, "two names");
  // The reference's error names the bad byte, which identifies which of the two names was
  // reported.
  EXPECT_NE(outcome([&] { return tree_document(ECCs{classes, 2}); }).find("0xFF"), std::string::npos)
      << "the name of class 16 decides";
  // The reference builds every frame before dumping, so the damaged class 19 panics before any
  // name is encoded; the pieces writer must give that same panic, even though the bad name of
  // class 16 sorts earlier.
  classes[19] = ECC{{{{}, id(2)}, {{}, id(3)}}};
  expect_as_tree(ECCs{classes, 2}, "and a damaged class");
  // A single-member class is not exported: its name does not matter.
  expect_as_tree(ECCs{{good, ECC{{{{one(bad1, 0)}, id(2)}}}}, 2}, "not exported");
}

// An interrupt between rounds stops the call: before the file exists while
// the classes are checked, and with a file cut short while they are
// written.
TEST_F(QuartzPieceTest, InterruptsStopBetweenRounds) {
  std::vector<ECC> classes(40, ECC{{{{h(0)}, id(2)}, {{}, id(2)}}});
  const ECCs eccs{classes, 2};
  const std::string full = tree_document(eccs);
  // 40 classes in chunks of 2 give 20 chunks, and 3 chunks per round give 7 rounds per pass.
  const QuartzPieces tiny{2, 3};
  {
    const testing::InterruptAfter none(0);
    write_quartz_file(eccs, path_, tiny);
    // 7 rounds of 3 chunks of 2 classes each, twice.
    EXPECT_EQ(none.checks(), 14u);
  }
  for (std::size_t k : {1, 7, 8, 14}) {
    std::filesystem::remove(path_);
    {
      const testing::InterruptAfter interrupt(k);
      testing::expect_interrupted([&] { write_quartz_file(eccs, path_, tiny); });
    }
    // Checks 1 to 7 fall in the checking pass, so no file exists yet; from check 8 on the file
    // holds a prefix, and even at the 14th check the last round's text is still missing.
    if (k <= 7) {
      EXPECT_FALSE(std::filesystem::exists(path_)) << k;
    } else {
      const Bytes bytes = file_bytes();
      const std::string text(bytes.begin(), bytes.end());
      EXPECT_LT(text.size(), full.size()) << k;
      EXPECT_TRUE(full.starts_with(text)) << k;
    }
  }
}

}  // namespace
}  // namespace morvane

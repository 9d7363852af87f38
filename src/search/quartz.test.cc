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

#include "circ/gates.h"
#include "utils/panic.h"
#include "circ/testing.h"

namespace morvane {
namespace {

using namespace testing;

// A class of one member: never exported, but it takes an index.
ECC filler() { return ECC{{{{h(0)}, id(2)}}}; }

// Ten classes that are not exported, then at index 10 ([], (0 1)),
// ([x(0)], (1 0)), ([z(1)], (0 1)).
ECCs three_member_example() {
  ECCs eccs{std::vector<ECC>(10, filler()), 2};
  eccs.push_back(ECC{{{{}, id(2)}, {{x(0)}, perm({1, 0})}, {{z(1)}, id(2)}}});
  return eccs;
}

// The frames of a class as lists of circuits.
std::vector<std::vector<Circuit>> frames_of(const ECC& ecc) {
  const ECCs store{{ecc}, 0};
  SwapFrames frames;
  generate_ecc_with_swap(store[0], frames);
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
  for (const Circuit& c : circuits) ecc.members.push_back({c, id(4)});
  const ECCs store{{ecc}, 0};
  SwapFrames frames;
  generate_ecc_with_swap(store[0], frames);
  std::string out;
  ecc_to_json(frames, 0, QuartzNames(INSTRUCTION_SET().size()), out);
  return out;
}

class Quartz : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("morvane-quartz-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "eccs.json").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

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
  EXPECT_EQ(frames[0], (std::vector<Circuit>{{}, {x(0), swap(0, 1)}, {z(1)}}));
  EXPECT_EQ(frames[1], (std::vector<Circuit>{{swap(0, 1)}, {x(0)}, {z(1), swap(0, 1)}}));

  // Members sharing a permutation share a frame; frames follow the first
  // occurrence of each permutation.
  const ECC shared{{{{x(0)}, perm({1, 0})}, {{x(1)}, perm({1, 0})}}};
  EXPECT_EQ(frames_of(shared), (std::vector<std::vector<Circuit>>{{{x(0)}, {x(1)}}}));
  const ECC three{{{{}, id(3)}, {{h(0)}, perm({1, 2, 0})}, {{h(1)}, id(3)}, {{h(2)}, perm({1, 2, 0})}}};
  const auto f3 = frames_of(three);
  ASSERT_EQ(f3.size(), 2u);
  EXPECT_EQ(f3[1][1], Circuit{h(0)});
  EXPECT_EQ(f3[1][3], Circuit{h(2)});
}

TEST_F(Quartz, WorkedExampleByteForByte) {
  const std::string a0 =
      R"([[[1,0],[]],[[2,2],[["x",["Q0"],["Q0"]],["swap",["Q0","Q1"],["Q0","Q1"]]]],)"
      R"([[2,1],[["z",["Q1"],["Q1"]]]]])";
  const std::string a1 =
      R"([[[2,1],[["swap",["Q0","Q1"],["Q0","Q1"]]]],[[1,1],[["x",["Q0"],["Q0"]]]],)"
      R"([[2,2],[["z",["Q1"],["Q1"]],["swap",["Q0","Q1"],["Q0","Q1"]]]]])";
  EXPECT_EQ(written(three_member_example()), R"([[[0],[0]],{"a_0":)" + a0 + R"(,"a_1":)" + a1 + "}]");
}

TEST_F(Quartz, EmptyCollections) {
  EXPECT_EQ(written(ECCs{{}, 3}), "[[[0],[0]],{}]");
  EXPECT_EQ(written(ECCs{{filler(), ECC{}, filler()}, 2}), "[[[0],[0]],{}]");
}

TEST_F(Quartz, KeysSortByTheirBytes) {
  // Classes 2, 10 and 16 exported: keys 2_0, a_0 and 10_0.
  std::vector<ECC> classes(17, filler());
  const ECC pair{{{{}, id(1)}, {{h(0), h(0)}, id(1)}}};
  classes[2] = classes[10] = classes[16] = pair;
  const ECCs eccs{classes, 1};
  const std::string frame = R"([[[1,0],[]],[[1,2],[["h",["Q0"],["Q0"]],["h",["Q0"],["Q0"]]]]])";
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
    ECCs{{}, 1}.dump_quartz((dir_ / "missing" / "x.json").string());
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Failed to create file: No such file or directory (os error 2)");
  }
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
  const ECCs mixed{{ECC{{{{}, id(2)}, {{}, id(3)}}}}, 2};
  try {
    mixed.dump_quartz(path_);
    ADD_FAILURE() << "no fatal assertion";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "assertion failed: self.len() == other.len()");
  }
  EXPECT_FALSE(std::filesystem::exists(path_));

  const ECCs too_long{{ECC{{{{}, Permut32{0x0F000000}}, {{}, Permut32{0x0F000000}}}}}, 2};
  try {
    too_long.dump_quartz(path_);
    ADD_FAILURE() << "no fatal assertion";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "assertion failed: idx < 8");
  }
}

}  // namespace
}  // namespace morvane

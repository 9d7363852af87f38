/*
 * Pins the bytes written for instructions, reads them back, shows that slot bytes load unchecked,
 * and checks that an unknown name panics. The fixture sends every encoding and decoding through
 * one temporary file named by the process id and removes it after each test.
 */
#include "circ/instr_postcard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "circ/gates.h"

namespace morvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

class InstrPostcard : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("morvane-instr-postcard-" + std::to_string(::getpid()) + ".bin"))
                .string();
  }
  void TearDown() override { std::filesystem::remove(path_); }

  Bytes encode(const std::vector<Instr32>& instrs) const {
    PostcardWriter w(path_);
    for (Instr32 i : instrs) write_postcard(w, i);
    w.finish();
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<Instr32> decode(const Bytes& bytes, std::size_t count) const {
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    PostcardReader r(path_);
    std::vector<Instr32> out;
    for (std::size_t k = 0; k < count; ++k) out.push_back(read_postcard_instr32(r));
    return out;
  }

  std::string path_;
};

TEST_F(InstrPostcard, NameThenTheTwoSlotBytes) {
  const Instr32 cx01{gates::CX(), QArgs16{{0, 1}}};
  const Instr32 h3{gates::H(), QArgs16{{3, 255}}};
  const Instr32 rz{Gate16(17), QArgs16{{2, 255}}};
  const Bytes bytes = encode({cx01, h3, rz});
  // Each name is its length in one byte followed by its characters, then slot 0 and slot 1: h's
  // empty slot is 0xFF, and the eight-character rz(pi/3) starts with 0x08.
  const Bytes expected = {0x02, 'c', 'x', 0x00, 0x01,  //
                          0x01, 'h', 0x03, 0xFF,       //
                          0x08, 'r', 'z', '(', 'p', 'i', '/', '3', ')', 0x02, 0xFF};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(decode(bytes, 3), (std::vector{cx01, h3, rz}));
}

TEST_F(InstrPostcard, SlotBytesAreTakenAsStored) {
  // Neither arity nor range is checked on reading.
  const Bytes bytes = {0x02, 'c', 'x', 0xC8, 0xFF, 0x01, 'h', 0x07, 0x03};
  const auto got = decode(bytes, 2);
  EXPECT_EQ(got[0], (Instr32{gates::CX(), QArgs16{{200, 255}}}));
  EXPECT_EQ(got[1], (Instr32{gates::H(), QArgs16{{7, 3}}}));
}

TEST_F(InstrPostcard, UnknownNameIsFatal) {
  try {
    // foo is not a registered name, so the read panics before the slot bytes are read.
    decode({0x03, 'f', 'o', 'o', 0x00, 0xFF}, 1);
    ADD_FAILURE() << "no fatal assertion";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "Failed to deserialize Gate16 from foo");
  }
}

}  // namespace
}  // namespace morvane

#pragma once
// Helpers shared by the C++ tests; included by *.test.cc files only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "utils/interrupt.h"
#include "utils/panic.h"
#include "utils/rng.h"

namespace morvane::testing {

// Runs f and expects the fatal assertion `message`.
template <class F>
void expect_panic(F&& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "expected the fatal assertion \"" << message << "\"";
  } catch (const Panic& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

// A generator with a fixed seed, so that a failing test can be rerun.
inline ChaCha12Rng seeded(std::uint8_t first) {
  ChaCha12Rng::Seed seed{};
  seed[0] = first;
  seed[1] = 0x5e;
  return ChaCha12Rng(seed);
}

// While it lives, the interrupt hook counts the checks and reports an
// interrupt at the `k`-th of them, once (never for k = 0); the hook it
// replaced comes back afterwards. One lives at a time: they share a count.
class InterruptAfter {
 public:
  explicit InterruptAfter(std::size_t k) {
    state() = State{k, 0};
    previous_ = set_interrupt_hook(&hook);
  }
  ~InterruptAfter() { set_interrupt_hook(previous_); }
  InterruptAfter(const InterruptAfter&) = delete;
  InterruptAfter& operator=(const InterruptAfter&) = delete;

  std::size_t checks() const { return state().checks; }

 private:
  struct State {
    std::size_t k = 0;
    std::size_t checks = 0;
  };
  static State& state() {
    static State s;
    return s;
  }
  static bool hook() {
    State& s = state();
    return ++s.checks == s.k;
  }

  InterruptHook previous_ = nullptr;
};

// Runs f and expects it to end with `Interrupted`.
template <class F>
void expect_interrupted(F&& f) {
  try {
    f();
    ADD_FAILURE() << "expected the call to be interrupted";
  } catch (const Interrupted&) {
  }
}

// Runs f with standard output going nowhere: for calls that write progress
// lines there. Only around the call itself, as the test's own reports go
// to standard output too.
template <class F>
decltype(auto) quietly(F&& f) {
  struct Restore {
    int saved = ::dup(1);
    ~Restore() {
      ::dup2(saved, 1);
      ::close(saved);
    }
  } restore;
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::close(null);
  return f();
}

using Bytes = std::vector<std::uint8_t>;

// A test with a fresh directory of its own, removed afterwards, and one file
// path in it for the test to write and read.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("morvane-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "data.bin").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Bytes file_bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write_file(const Bytes& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::filesystem::path dir_;
  std::string path_;
};

// A file test for values stored with `dump_postcard` and read back with
// `T::from_postcard`.
template <class T>
class PostcardFileTest : public FileTest {
 protected:
  Bytes encode(const T& value) const {
    value.dump_postcard(path_);
    return file_bytes();
  }
  T decode(const Bytes& bytes) const {
    write_file(bytes);
    return T::from_postcard(path_);
  }
  // The ValueError text that reading `bytes` ends with.
  std::string decode_error(const Bytes& bytes) const {
    try {
      decode(bytes);
    } catch (const ValueError& e) {
      return e.what();
    }
    return "(no error)";
  }
};

}  // namespace morvane::testing

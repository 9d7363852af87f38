#include "utils/progress_bar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvane {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1000 * kMs;

TEST(ProgressLine, ShowsCountPercentageRateAndTimeLeft) {
  const struct {
    ProgressState state;
    std::size_t columns;
    const char* line;
  } cases[] = {
      // Nothing to do is done at once.
      {{0, 0, 0}, 60, "[00:00:00] [===============] 0/0 100%      -/s ETA 00:00:00"},
      {{0, 1000, 0}, 70, "[00:00:00] [>                  ]    0/1000   0%      -/s ETA --:--:--"},
      {{250, 1000, 5 * kS}, 70, "[00:00:05] [====>              ]  250/1000  25%   50.0/s ETA 00:00:15"},
      {{999, 1000, 1 * kS}, 70, "[00:00:01] [==================>]  999/1000  99%  999.0/s ETA 00:00:00"},
      {{1000, 1000, 20 * kS}, 70, "[00:00:20] [===================] 1000/1000 100%   50.0/s ETA 00:00:00"},
      // Past the end reads as done.
      {{5, 3, 1 * kS}, 60, "[00:00:01] [===============] 5/3 100%   5.00/s ETA 00:00:00"},
      {{12345678901, 98765432100, 3600 * kS}, 80,
       "[01:00:00] [=>             ] 12345678901/98765432100  12%   3.4M/s ETA 07:00:00"},
      // Too narrow for a bar: the fields alone, then cut short of the last
      // column.
      {{1500, 10000, 1 * kS}, 50, "[00:00:01]  1500/10000  15%   1.5k/s ETA 00:00:05"},
      {{30, 100, 1 * kS}, 50, "[00:00:01]  30/100  30%   30.0/s ETA 00:00:02"},
      {{3, 1000000, 1500 * kMs}, 60, "[00:00:01]       3/1000000   0%   2.00/s ETA 138:53:18"},
      {{1, 10, 30 * kS}, 50, "[00:00:30]  1/10  10%  2.0/min ETA 00:04:30"},
      {{1, 3, 600 * kS}, 50, "[00:10:00] 1/3  33%    6.0/h ETA 00:20:00"},
      {{250, 1000, 5 * kS}, 30, "[00:00:05]  250/1000  25%   5"},
      {{250, 1000, 5 * kS}, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_line(c.state, c.columns), c.line)
        << c.state.position << "/" << c.state.length << " at " << c.state.elapsed_ns << " ns";
  }
}

// A terminal of the test's own: what the bar writes, its width, and a clock
// that moves only when the test moves it.
struct FakeTerminal {
  std::vector<std::string> writes;
  std::size_t width = 80;
  std::int64_t time = 0;
  std::size_t reads = 0;

  ProgressTarget target(bool is_terminal = true) {
    return ProgressTarget{[this](std::string_view s) { writes.emplace_back(s); }, is_terminal,
                          [this] { return width; },
                          [this] {
                            ++reads;
                            return time;
                          }};
  }
  std::string drawing(std::uint64_t pos, std::uint64_t len, std::int64_t elapsed, bool last = false) const {
    return "\r" + progress_line({pos, len, elapsed}, width) + "\x1b[K" + (last ? "\n" : "");
  }
};

TEST(ProgressBar, DrawsNothingWithoutATerminal) {
  FakeTerminal term;
  {
    ProgressBar bar(100, term.target(false));
    for (int i = 0; i < 10000; ++i) bar.inc();
    term.time = 10 * kS;
    bar.inc(5);
    EXPECT_EQ(bar.position(), 10005u);
    bar.finish();
    ProgressBar unfinished(100, term.target(false));
    unfinished.inc();
  }
  EXPECT_TRUE(term.writes.empty());
  EXPECT_EQ(term.reads, 0u);
}

TEST(ProgressBar, RedrawsAtMostEveryTenthOfASecond) {
  FakeTerminal term;
  term.time = 7 * kS;  // the bar's own time starts at its making
  ProgressBar bar(1'000'000, term.target());
  ASSERT_EQ(term.writes, std::vector<std::string>{term.drawing(0, 1'000'000, 0)});
  // Many steps within 100 ms: no drawing, and few clock readings.
  term.time += 50 * kMs;
  for (int i = 0; i < 100000; ++i) bar.inc();
  EXPECT_EQ(term.writes.size(), 1u);
  EXPECT_LT(term.reads, 100000u / 500);
  // Once 100 ms have passed, the next reading of the clock redraws.
  term.time += 60 * kMs;
  std::size_t steps = 0;
  while (term.writes.size() == 1 && steps < 5000) {
    bar.inc();
    ++steps;
  }
  EXPECT_LE(steps, 1024u);
  ASSERT_EQ(term.writes.size(), 2u);
  EXPECT_EQ(term.writes[1], term.drawing(bar.position(), 1'000'000, 110 * kMs));
}

TEST(ProgressBar, KeepsPaceWithTheWork) {
  // Steps of 10 microseconds for a second: about ten drawings, and the
  // clock read far less often than once a step.
  FakeTerminal term;
  ProgressBar bar(200000, term.target());
  for (int i = 0; i < 100000; ++i) {
    term.time += 10'000;
    bar.inc();
  }
  EXPECT_GE(term.writes.size(), 10u);
  EXPECT_LE(term.writes.size(), 11u);
  EXPECT_LT(term.reads, 100000u / 5);
  // Then steps slower than a redraw: after a few at the old stride, every
  // one is drawn.
  const std::size_t before = term.writes.size();
  for (int i = 0; i < 30; ++i) {
    term.time += 300 * kMs;
    bar.inc();
  }
  EXPECT_GE(term.writes.size(), before + 20);
  EXPECT_EQ(term.writes.back(), term.drawing(100030, 200000, term.time));
}

TEST(ProgressBar, FinishDrawsTheFinalLineOnce) {
  FakeTerminal term;
  {
    ProgressBar bar(3, term.target());
    bar.inc();
    bar.inc(2);
    term.time = 2 * kS;
    term.width = 100;  // the bar follows the terminal's width
    bar.finish();
    EXPECT_TRUE(bar.finished());
    bar.finish();
    bar.inc();
  }
  ASSERT_EQ(term.writes.size(), 2u);
  EXPECT_EQ(term.writes[1], term.drawing(3, 3, 2 * kS, true));
  EXPECT_EQ(term.writes[1].size(), std::string("\r\x1b[K\n").size() + 99);

  // Nothing to do: the bar at 0/0 and its final line.
  FakeTerminal empty;
  {
    ProgressBar bar(0, empty.target());
    bar.finish();
  }
  ASSERT_EQ(empty.writes.size(), 2u);
  EXPECT_EQ(empty.writes[1], empty.drawing(0, 0, 0, true));
  EXPECT_NE(empty.writes[1].find(" 0/0 100% "), std::string::npos);
}

TEST(ProgressBar, AnUnfinishedBarEndsItsLine) {
  FakeTerminal term;
  {
    auto bar = std::make_unique<ProgressBar>(10, term.target());
    term.time = 1 * kS;
    bar->inc(4);
  }
  ASSERT_EQ(term.writes.size(), 3u);
  EXPECT_EQ(term.writes[1], term.drawing(4, 10, 1 * kS));
  EXPECT_EQ(term.writes[2], "\n");
}

}  // namespace
}  // namespace morvane

#pragma once
// A progress bar of known length, drawn on a terminal for long work such as
// building a prover: one line, redrawn in place, that shows the elapsed
// time, the bar, the count and the total, the percentage, the rate and the
// estimated time left:
//
//   [00:00:05] [==============>                      ] 250/1000 25% 50.0/s ETA 00:00:15
//
// It is drawn only on a terminal; elsewhere (a file, a pipe) nothing at all
// is written. Advancing it is cheap enough for a hot loop: `inc` adds, and
// only now and then reads the clock; the line is formatted and written at
// most about ten times a second. One thread advances a bar.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace morvane {

// Where a bar draws, how wide, and its clock.
struct ProgressTarget {
  // Receives every drawing, control characters included.
  std::function<void(std::string_view)> write;
  // Nothing is drawn, and the clock is never read, unless this is set.
  bool is_terminal = false;
  // The terminal's width in columns, asked at every drawing, so that the bar
  // follows a resized terminal.
  std::function<std::size_t()> columns;
  // Nanoseconds on a steady clock.
  std::function<std::int64_t()> now;

  // Standard error, drawn when it is a terminal (isatty), as wide as the
  // terminal says (80 columns when it does not), timed by CLOCK_MONOTONIC.
  static ProgressTarget standard_error();
};

// What a bar shows at one moment.
struct ProgressState {
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  // Since the bar was made.
  std::int64_t elapsed_ns = 0;
};

// The line that shows `state` on a terminal of `columns` columns: the bar
// takes what the other fields leave, and the line keeps clear of the last
// column so that the terminal never wraps it. A length of 0 reads as done.
// Rates read per second, with k and M from a thousand on, per minute or per
// hour below one a second, and "-" before any time has passed; the time left
// is "--:--:--" until the first step.
std::string progress_line(const ProgressState& state, std::size_t columns);

class ProgressBar {
 public:
  // Draws the bar at 0 at once.
  explicit ProgressBar(std::uint64_t length, ProgressTarget target = ProgressTarget::standard_error());
  // An unfinished bar is not drawn again; the line it was drawn on is ended,
  // so that what follows starts on a line of its own.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Advances by `delta`, redrawing when the last drawing is 100 ms old.
  void inc(std::uint64_t delta = 1) {
    position_ += delta;
    if (position_ >= next_tick_) tick();
  }
  // Draws the final state and ends the line; a second call does nothing.
  void finish();

  std::uint64_t position() const { return position_; }
  std::uint64_t length() const { return length_; }
  bool finished() const { return finished_; }

 private:
  // Reads the clock, redraws when due, and picks the position of the next
  // reading.
  void tick();
  void draw(std::int64_t now, bool last);

  ProgressTarget target_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
  // Where `inc` next reads the clock: never without a terminal.
  std::uint64_t next_tick_;
  // Advances between two clock readings.
  std::uint64_t stride_ = 1;
  // The last clock reading: when, and at which position.
  std::int64_t tick_time_ = 0;
  std::uint64_t tick_position_ = 0;
  std::int64_t start_ = 0;
  std::int64_t drawn_at_ = 0;
  bool finished_ = false;
};

}  // namespace morvane

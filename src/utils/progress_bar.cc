#include "utils/progress_bar.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "utils/progress_output.h"

namespace morvane {

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
// The least time between two drawings.
constexpr std::int64_t kRedraw = kSecond / 10;
// The time between two clock readings that `inc` aims at, at the pace of
// the last stretch: at most some ten thousand readings a second, a cost of
// well under a thousandth, and a pace that drops is noticed within a 0.1 ms
// worth of steps of the old pace. Steps faster than 0.1 us are read every
// kMaxStride.
constexpr std::int64_t kTickInterval = kSecond / 10000;
constexpr std::uint64_t kMaxStride = 1024;
// A bar narrower than this is left out.
constexpr std::size_t kMinBar = 10;
// Times beyond this many seconds (some 30 years) show as this many.
constexpr double kMaxSeconds = 1e9;

std::string clock_text(std::uint64_t seconds) {
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

// Per second, with k and M from a thousand on; below one a second, per
// minute or per hour, so that slow work does not read as none.
std::string rate_text(double per_second) {
  if (per_second >= 1e6) return fmt::format("{:.1f}M/s", per_second / 1e6);
  if (per_second >= 1e3) return fmt::format("{:.1f}k/s", per_second / 1e3);
  if (per_second >= 10) return fmt::format("{:.1f}/s", per_second);
  if (per_second >= 1) return fmt::format("{:.2f}/s", per_second);
  if (per_second * 60 >= 1) return fmt::format("{:.1f}/min", per_second * 60);
  return fmt::format("{:.1f}/h", per_second * 3600);
}

}  // namespace

ProgressTarget ProgressTarget::standard_error() {
  ProgressTarget t;
  t.write = [](std::string_view text) { write_progress(STDERR_FILENO, text); };
  t.is_terminal = ::isatty(STDERR_FILENO) == 1;
  t.columns = [] {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return std::size_t{size.ws_col};
    return std::size_t{80};
  };
  t.now = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
  };
  return t;
}

std::string progress_line(const ProgressState& state, std::size_t columns) {
  const std::uint64_t pos = state.position;
  const std::uint64_t len = state.length;
  const bool done = pos >= len;
  // Short of the end the bar and the percentage stay short of full, however
  // close the ratio rounds.
  const double fraction = done ? 1.0 : static_cast<double>(pos) / static_cast<double>(len);
  const unsigned percent = done ? 100 : std::min(static_cast<unsigned>(fraction * 100), 99u);
  const std::int64_t elapsed_ns = std::max<std::int64_t>(state.elapsed_ns, 0);
  const double seconds = static_cast<double>(elapsed_ns) / kSecond;

  const std::string rate = elapsed_ns > 0 ? rate_text(static_cast<double>(pos) / seconds) : "-/s";
  std::string eta = "--:--:--";
  if (done) {
    eta = clock_text(0);
  } else if (pos > 0 && elapsed_ns > 0) {
    const double left = seconds * static_cast<double>(len - pos) / static_cast<double>(pos);
    eta = clock_text(static_cast<std::uint64_t>(std::min(left, kMaxSeconds)));
  }
  // Fields of steady widths keep the bar from jumping as the numbers change.
  const std::string head = fmt::format("[{}]", clock_text(static_cast<std::uint64_t>(elapsed_ns / kSecond)));
  const std::string tail = fmt::format("{:>{}}/{} {:>3}% {:>8} ETA {}", pos, fmt::formatted_size("{}", len), len,
                                       percent, rate, eta);

  // The last column stays free.
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  const std::size_t fixed = head.size() + tail.size() + 4;  // two blanks, two brackets
  std::string line = head;
  if (room >= fixed + kMinBar) {
    const std::size_t cells = room - fixed;
    const std::size_t filled =
        done ? cells : std::min(static_cast<std::size_t>(fraction * static_cast<double>(cells)), cells - 1);
    line += " [";
    line.append(filled, '=');
    if (filled < cells) {
      line += '>';
      line.append(cells - filled - 1, ' ');
    }
    line += ']';
  }
  line += ' ';
  line += tail;
  if (line.size() > room) line.resize(room);
  return line;
}

ProgressBar::ProgressBar(std::uint64_t length, ProgressTarget target)
    : target_(std::move(target)), length_(length), next_tick_(std::numeric_limits<std::uint64_t>::max()) {
  if (!target_.is_terminal) return;
  start_ = target_.now();
  tick_time_ = start_;
  draw(start_, false);
  next_tick_ = stride_;
}

ProgressBar::~ProgressBar() {
  if (finished_ || !target_.is_terminal) return;
  try {
    target_.write("\n");
  } catch (...) {
    // Progress is best effort; a destructor throws nothing.
  }
}

void ProgressBar::tick() {
  // Only a position at the very top of the range meets the mark of a bar
  // that draws nothing.
  if (!target_.is_terminal || finished_) return;
  const std::int64_t now = target_.now();
  const std::uint64_t moved = position_ - tick_position_;
  const std::int64_t dt = now - tick_time_;
  if (dt <= 0) {
    stride_ = std::min(stride_ * 2, kMaxStride);
  } else {
    const double pace = static_cast<double>(moved) * kTickInterval / static_cast<double>(dt);
    stride_ = static_cast<std::uint64_t>(std::clamp(pace, 1.0, static_cast<double>(kMaxStride)));
  }
  tick_time_ = now;
  tick_position_ = position_;
  if (now - drawn_at_ >= kRedraw) draw(now, false);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  next_tick_ = position_ > max - stride_ ? max : position_ + stride_;
}

void ProgressBar::finish() {
  if (finished_) return;
  finished_ = true;
  next_tick_ = std::numeric_limits<std::uint64_t>::max();
  if (target_.is_terminal) draw(target_.now(), true);
}

void ProgressBar::draw(std::int64_t now, bool last) {
  drawn_at_ = now;
  std::string text = "\r";
  text += progress_line(ProgressState{position_, length_, now - start_}, target_.columns());
  // Clears what a longer earlier drawing left behind.
  text += "\x1b[K";
  if (last) text += '\n';
  target_.write(text);
}

}  // namespace morvane

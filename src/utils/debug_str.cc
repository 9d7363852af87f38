#include "utils/debug_str.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

namespace morvane {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// The binary search below needs these ranges sorted by first and not overlapping; both bounds are
// inclusive.
constexpr Range kEscaped[] = {
#include "utils/debug_str_table.inc"
};

bool needs_unicode_escape(char32_t c) {
  // upper_bound finds the first range starting after c, so only the range before it can hold c:
  // for ranges [10,20] and [30,40], 35 falls inside [30,40], while 25 lies past the end of
  // [10,20].
  const auto it = std::upper_bound(std::begin(kEscaped), std::end(kEscaped), c,
                                   [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kEscaped) && c <= std::prev(it)->last;
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the sequence at `s[i]` and advances `i` past it; an invalid or
// truncated sequence (overlong forms and surrogates included) yields the
// replacement character and advances by one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (s.size() - i < len) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Catches what the lead-byte check lets through: E0 80 80 decodes to 0, below 0x800, so it is an
  // overlong form.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return c;
}

}  // namespace

std::string debug_str(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    switch (c) {
      // continue resumes the while loop, not the switch, so these escapes skip the appending
      // below.
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (needs_unicode_escape(c)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else if (c == kReplacement && i - start == 1) {
      // An invalid byte (a valid U+FFFD takes three).
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text, start, i - start);
    }
  }
  out += '"';
  return out;
}

}  // namespace morvane

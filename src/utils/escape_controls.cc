/*
 * Walks the text one byte at a time and escapes the C0 controls, 7F, and the two-byte C1 sequences
 * C2 80 to C2 9F; every other byte is copied as it is, whether or not it is valid UTF-8.
 */
#include "utils/escape_controls.h"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

namespace morvane {

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t c = b;
    if (b == 0xC2 && i + 1 < text.size()) {
      // U+0080 to U+009F are C2 80 to C2 9F.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      // For any other follower, the C2 is copied alone and the follower is judged on its own turn,
      // so C2 C2 A0 comes out unchanged.
      if (next < 0x80 || next > 0x9F) {
        out += text[i];
        continue;
      }
      c = next;
      ++i;
    } else if (b >= 0x20 && b != 0x7F) {
      out += text[i];
      continue;
    }
    switch (c) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
    }
  }
  return out;
}

}  // namespace morvane

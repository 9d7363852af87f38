#include "utils/escape_controls.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

using namespace std::string_literals;

TEST(EscapeControls, EscapesEveryControlCharacter) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"h\0"s, "h\\0"},
      {"\0\0"s, "\\0\\0"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"\x01", "\\u{1}"},
      {"\x1b[0m", "\\u{1b}[0m"},
      {"\x1f", "\\u{1f}"},
      {"\x7f", "\\u{7f}"},
      {"\xc2\x80", "\\u{80}"},
      {"x\xc2\x85y", "x\\u{85}y"},  // next line
      {"\xc2\x9f", "\\u{9f}"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.out;
}

TEST(EscapeControls, LeavesEverythingElseAsItIs) {
  // Ordinary names stay byte for byte what they were, backslashes, quotes
  // and characters around the C1 block included; so do bytes that are not
  // UTF-8, a lone C2 at the end among them.
  for (const std::string& s :
       {""s, "h"s, "rz(-pi/16)"s, "u\xe2\x80\xa0(a, b)"s, "a \\0 \"b\""s, "\xc2\xa0\xc2\xbf"s, "\x20\x7e"s,
        "\xc3\x80"s, "\xff\xfe\x80"s, "x\xc2"s, "\xc2\xc2\xa0"s}) {
    EXPECT_EQ(escape_controls(s), s) << s;
  }
}

}  // namespace
}  // namespace morvane

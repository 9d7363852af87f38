#include "utils/debug_str.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

TEST(DebugStr, EscapesQuotesBackslashesAndWhitespaceControls) {
  EXPECT_EQ(debug_str(""), "\"\"");
  EXPECT_EQ(debug_str("q"), "\"q\"");
  EXPECT_EQ(debug_str("a b'c"), "\"a b'c\"");  // the space and ' print as they are
  EXPECT_EQ(debug_str("\"\\"), "\"\\\"\\\\\"");
  EXPECT_EQ(debug_str("\t\r\n"), "\"\\t\\r\\n\"");
}

TEST(DebugStr, WritesOtherNonPrintableCharactersAsUnicodeEscapes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {std::string("\0", 1), "\"\\u{0}\""},
      {"\x1b[0m", "\"\\u{1b}[0m\""},
      {"\x7f", "\"\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},                // next line, a control
      {"\xc2\xa0", "\"\\u{a0}\""},                // no-break space, a separator
      {"\xc2\xad", "\"\\u{ad}\""},                // soft hyphen, a format character
      {"\xe2\x80\x8b", "\"\\u{200b}\""},          // zero width space
      {"\xe2\x80\xa8", "\"\\u{2028}\""},          // line separator
      {"e\xcc\x81", "\"e\\u{301}\""},             // a combining accent
      {"\xee\x80\x80", "\"\\u{e000}\""},          // private use
      {"\xf4\x8f\xbf\xbf", "\"\\u{10ffff}\""},    // unassigned
      {"\xcd\xb8", "\"\\u{378}\""},               // unassigned in the BMP
  };
  for (const auto& c : cases) EXPECT_EQ(debug_str(c.in), c.out) << c.out;
}

TEST(DebugStr, KeepsPrintableCharacters) {
  EXPECT_EQ(debug_str("\xc3\xa9"), "\"\xc3\xa9\"");                  // é, precomposed
  EXPECT_EQ(debug_str("\xe2\x80\xa0"), "\"\xe2\x80\xa0\"");          // dagger
  EXPECT_EQ(debug_str("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\"");  // an emoji
  EXPECT_EQ(debug_str("\xef\xbf\xbd"), "\"\xef\xbf\xbd\"");          // U+FFFD itself
}

TEST(DebugStr, InvalidUtf8BecomesReplacementCharactersWithoutOverrun) {
  const std::string rep = "\xef\xbf\xbd";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\xff", "\"" + rep + "\""},
      {"a\xc3", "\"a" + rep + "\""},                  // truncated at the end
      {"\xe2\x80", "\"" + rep + rep + "\""},          // truncated, two bytes
      {"\xc0\xaf", "\"" + rep + rep + "\""},          // overlong
      {"\xed\xa0\x80", "\"" + rep + rep + rep + "\""},  // a surrogate
      {"\xf4\x90\x80\x80", "\"" + rep + rep + rep + rep + "\""},  // above U+10FFFF
      {"\xc3x", "\"" + rep + "x\""},                  // a bad continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(debug_str(c.in), c.out);
}

}  // namespace
}  // namespace morvane

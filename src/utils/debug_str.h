#pragma once
// The quoted debug form of a text, used by the debug forms of values that
// hold names (Argument { regid: "q", index: 0 }).
#include <string>
#include <string_view>

namespace morvane {

// The text between double quotes: a double quote and a backslash each get a
// backslash in front, tab, carriage return and line feed are written \t, \r
// and \n, and every other character that does not print on its own (controls,
// format characters, unassigned code points, separators other than the space,
// combining marks) as \u{h} with its code point in lowercase hexadecimal.
// `text` is UTF-8; a byte that does not start a valid sequence is written as
// the replacement character U+FFFD, as a lossy decoding would, and nothing is
// read past the end.
std::string debug_str(std::string_view text);

}  // namespace morvane

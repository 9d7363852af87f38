#pragma once
// Names and texts from users and files, quoted in error messages.
//
// A quoted text may hold any character, NUL included, while a message
// reaches Python as a C string, which ends at the first NUL: a message
// quoting "h\0" would name the gate h. So control characters are escaped
// where a text is quoted, and every other character is left alone, so that
// the message quoting an ordinary name is that name as it is.
#include <string>
#include <string_view>

namespace morvane {

// `text` with its control characters escaped: NUL, tab, line feed and
// carriage return as \0, \t, \n and \r; the other C0 controls, U+007F and
// the C1 controls (U+0080 to U+009F) as \u{h} with the code point in
// lowercase hexadecimal (\u{1b}, \u{85}). Every other byte, a backslash
// included, is copied; bytes that are not UTF-8 are copied as they are.
std::string escape_controls(std::string_view text);

}  // namespace morvane

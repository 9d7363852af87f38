#pragma once
// The text of an operating-system error as users of the system see it in
// file errors: "No such file or directory (os error 2)".
#include <string>

namespace morvane {

std::string os_error_text(int errnum);

}  // namespace morvane

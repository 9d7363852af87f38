#include "utils/os_error.h"

#include <cstring>

#include <fmt/format.h>

namespace morvane {

std::string os_error_text(int errnum) {
  char buf[256];
  // The GNU strerror_r: returns either buf or a static string, thread-safe.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, errnum);
}

}  // namespace morvane

/*
 * Writes a whole text to a descriptor with raw write calls, looping over partial writes.
 */
#include "utils/progress_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace morvane {

void write_progress(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // A signal before any byte went out retries; any other error drops the rest of the text.
      if (errno == EINTR) continue;
      return;
    }
    p += static_cast<std::size_t>(n);
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace morvane

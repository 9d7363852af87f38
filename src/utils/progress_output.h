#pragma once
// Progress text (search lines, progress bars) goes straight to a file
// descriptor of the process, whole, so that it is neither held back in a
// buffer nor mixed with other output. It is best effort: a closed or full
// descriptor stops no computation.
#include <string_view>

namespace morvane {

// Writes all of `text` to `fd`, retrying after signals; gives up silently on
// any other error.
void write_progress(int fd, std::string_view text);

}  // namespace morvane

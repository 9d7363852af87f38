/*
 * Resolves built-in gate handles by display name; a name missing from the shared gate table is
 * fatal.
 */
#include "circ/gates.h"

#include <fmt/format.h>

namespace morvane::gates::detail {

Gate16 builtin(std::string_view display_name) {
  if (auto g = Gate16::from_name(display_name)) return *g;
  panic(fmt::format("Built-in gate {} is missing from the gate table", display_name));
}

}  // namespace morvane::gates::detail

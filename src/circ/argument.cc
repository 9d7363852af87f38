/*
 * Text forms of Argument: plain "q[0]" text, and a debug form that quotes and escapes the name
 * through debug_str.
 */
#include "circ/argument.h"

#include "utils/debug_str.h"

namespace morvane {

std::string Argument::to_string() const { return fmt::format("{}[{}]", regid, index); }

std::string Argument::debug() const {
  return fmt::format("Argument {{ regid: {}, index: {} }}", debug_str(regid), index);
}

}  // namespace morvane

#pragma once
// The built-in gates that other code uses by name: the state kernels are
// keyed by them, and SWAP is the gate that swap networks emit and circuits
// fold into permutations. Each is looked up by display name once, on first
// use, from whichever thread comes first.
#include <string_view>

#include "circ/gate.h"

namespace morvane::gates {

namespace detail {
// The handle of a built-in gate; fatal if the table lacks it.
Gate16 builtin(std::string_view display_name);
}  // namespace detail

inline Gate16 H() {
  static const Gate16 g = detail::builtin("h");
  return g;
}
inline Gate16 S() {
  static const Gate16 g = detail::builtin("s");
  return g;
}
inline Gate16 T() {
  static const Gate16 g = detail::builtin("t");
  return g;
}
inline Gate16 X() {
  static const Gate16 g = detail::builtin("x");
  return g;
}
inline Gate16 Z() {
  static const Gate16 g = detail::builtin("z");
  return g;
}
inline Gate16 CX() {
  static const Gate16 g = detail::builtin("cx");
  return g;
}
inline Gate16 SDG() {
  static const Gate16 g = detail::builtin("sdg");
  return g;
}
inline Gate16 TDG() {
  static const Gate16 g = detail::builtin("tdg");
  return g;
}
inline Gate16 SWAP() {
  static const Gate16 g = detail::builtin("swap");
  return g;
}

}  // namespace morvane::gates

#pragma once
// A register argument of a high-level instruction: a register name and an
// index within it, as in q[0]. Used at the Python surface only; the search
// and the prover work on compact instructions.
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "utils/hash.h"

namespace morvane {

struct Argument {
  std::string regid;
  // A machine word of the 32-bit target.
  std::uint32_t index = 0;

  // "q[0]".
  std::string to_string() const;
  // Argument { regid: "q", index: 0 }
  std::string debug() const;

  friend bool operator==(const Argument&, const Argument&) = default;
  void hash(ValueHasher& h) const {
    h.write_str(regid);
    h.write_word(index);
  }
};

}  // namespace morvane

template <>
struct fmt::formatter<morvane::Argument> : fmt::formatter<std::string_view> {
  auto format(const morvane::Argument& a, fmt::format_context& ctx) const -> decltype(ctx.out()) {
    return fmt::formatter<std::string_view>::format(a.to_string(), ctx);
  }
};

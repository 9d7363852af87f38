#pragma once
// A high-level instruction: a gate applied to named register arguments, as in
// cx q[0], q[1];. Nothing ties the fields together: the number of quantum
// arguments need not match the gate, and arguments may repeat.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "circ/argument.h"
#include "circ/gate.h"
#include "utils/hash.h"

namespace morvane {

struct Instruction {
  Gate16 gate;
  std::vector<Argument> qargs;  // quantum arguments, in order
  std::vector<Argument> cargs;  // classical arguments, in order

  // The gate's display name, a blank, the quantum then the classical
  // arguments joined by ", ", and ";": "cx q[0], q[1];", "h ;".
  std::string to_string() const;
  // Instruction { gate: Gate(9 -> cx), qargs: [Argument { ... }], cargs: [] }
  std::string debug() const;

  friend bool operator==(const Instruction&, const Instruction&) = default;
  void hash(ValueHasher& h) const {
    gate.hash(h);
    h.write_word(qargs.size());
    for (const Argument& a : qargs) a.hash(h);
    h.write_word(cargs.size());
    for (const Argument& a : cargs) a.hash(h);
  }
};

}  // namespace morvane

template <>
struct fmt::formatter<morvane::Instruction> : fmt::formatter<std::string_view> {
  auto format(const morvane::Instruction& i, fmt::format_context& ctx) const
      -> decltype(ctx.out()) {
    return fmt::formatter<std::string_view>::format(i.to_string(), ctx);
  }
};

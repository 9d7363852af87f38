#pragma once
// Compact instructions: a gate handle and at most two qubit indices in 32
// bits. Every circuit that the search and the prover handle is a list of
// them, copied by value; only the text form reads the gate table.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "circ/gate.h"
#include "circ/qargs.h"
#include "groups/permutation.h"
#include "utils/hash.h"

namespace morvane {

struct Instr32 {
  Gate16 gate;
  QArgs16 qargs;

  // Checks that the qubits match the gate's arity and are distinct. An
  // instruction holds at most two qubits, and 255 marks an empty slot, so
  // longer lists and the qubit 255 are refused too.
  static Instr32 make(Gate16 gate, std::span<const std::uint8_t> qubits);

  // Each used qubit q becomes perm.at(q); the permutation's length is not
  // consulted.
  // Inline: circuits are relabelled in the prover's innermost loops.
  Instr32 permut(Permut32 perm) const {
    // Each slot is computed on its own before the result is put together:
    // writing single bytes into a copy and then reading the copy whole
    // would stall the read until the byte writes have been stored.
    const std::size_t n = qargs.len();
    const std::uint8_t q0 = n >= 1 ? perm.at(qargs.slots[0]) : qargs.slots[0];
    const std::uint8_t q1 = n >= 2 ? perm.at(qargs.slots[1]) : qargs.slots[1];
    return Instr32{gate, QArgs16{{q0, q1}}};
  }
  Instr32 apply_permutation(Permut32 perm) const { return permut(perm); }
  // The same qubits under the gate's adjoint (registered on first request).
  Instr32 adjoint() const;

  // Masks are eight bits wide: a qubit of 8 or more has no bit.
  std::uint8_t arg_mask() const;
  // Whether the two instructions share no qubit.
  bool disjoint(Instr32 other) const;
  std::uint8_t largest_qubit() const;
  std::optional<std::size_t> position_of_qubit(std::uint8_t q) const;
  // Updates a mask of the qubits in use when qubits are numbered by first
  // appearance from left to right; none when this instruction brings in a
  // qubit out of that order (or one of 8 or more, which a mask cannot hold).
  std::optional<std::uint8_t> pass_mask(std::uint8_t mask) const;

  // "cx(0, 1)", "h(3)", "g()".
  std::string to_string() const;

  // The qubit bytes first, then the gate handle, as one integer.
  std::uint32_t order_key() const { return std::uint32_t{qargs.order_key()} << 16 | gate.id; }
  friend bool operator==(Instr32 a, Instr32 b) { return a.order_key() == b.order_key(); }
  friend std::strong_ordering operator<=>(Instr32 a, Instr32 b) { return a.order_key() <=> b.order_key(); }
  void hash(ValueHasher& h) const {
    gate.hash(h);
    qargs.hash(h);
  }
};

static_assert(sizeof(Instr32) == 4);

}  // namespace morvane

template <>
struct fmt::formatter<morvane::Instr32> : fmt::formatter<std::string_view> {
  auto format(morvane::Instr32 i, fmt::format_context& ctx) const -> decltype(ctx.out()) {
    return fmt::formatter<std::string_view>::format(i.to_string(), ctx);
  }
};

/*
 * Builds instructions that pair a gate handle with at most two qubit slots, and answers questions
 * about those qubits. Construction through make checks arity, distinctness, size and the
 * empty-slot marker before packing the qubits. The queries only read the packed qubits, and the
 * mask queries cover qubits 0 to 7 alone.
 */
#include "circ/instr.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace morvane {

// The checks run in this order, so a three-qubit gate given three distinct qubits fails the size
// check, and a repeated 255 fails as a duplicate first.
Instr32 Instr32::make(Gate16 gate, std::span<const std::uint8_t> qubits) {
  check(qubits.size() == gate.nqargs(), "Number of qubit arguments does not match gate arity");
  for (std::size_t i = 0; i < qubits.size(); ++i) {
    for (std::size_t j = i + 1; j < qubits.size(); ++j) {
      check(qubits[i] != qubits[j], "Qubit arguments must be unique");
    }
  }
  check(qubits.size() <= 2, "An instruction holds at most two qubit arguments");
  for (std::uint8_t q : qubits) {
    check(q != QArgs16::kEmpty, "Qubit index 255 marks an empty slot and cannot be used");
  }
  return Instr32{gate, QArgs16::from_iter(qubits)};
}

Instr32 Instr32::adjoint() const { return Instr32{gate.adjoint(), qargs}; }

std::uint8_t Instr32::arg_mask() const {
  std::uint8_t mask = 0;
  for (std::uint8_t q : qargs) {
    if (q < 8) mask |= static_cast<std::uint8_t>(1u << q);
  }
  return mask;
}

bool Instr32::disjoint(Instr32 other) const {
  for (std::uint8_t q : qargs) {
    if (other.qargs.contains(q)) return false;
  }
  return true;
}

std::uint8_t Instr32::largest_qubit() const {
  std::uint8_t largest = 0;
  for (std::uint8_t q : qargs) largest = std::max(largest, q);
  return largest;
}

std::optional<std::size_t> Instr32::position_of_qubit(std::uint8_t q) const {
  const auto used = qargs.as_slice();
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (used[i] == q) return i;
  }
  return std::nullopt;
}

// Grows the mask with this instruction's qubits, or gives nothing when a qubit is 8 or above or a
// new qubit skips the lowest free one: mask 0b011 with qubits (2, 0) gives 0b111, and with qubit 3
// it gives nothing.
std::optional<std::uint8_t> Instr32::pass_mask(std::uint8_t mask) const {
  for (std::uint8_t q : qargs) {
    if (q >= 8) return std::nullopt;
    const auto bit = static_cast<std::uint8_t>(1u << q);
    if (mask & bit) continue;
    // The next new qubit must be the lowest one not yet in use.
    if (q != std::countr_one(mask)) return std::nullopt;
    mask |= bit;
  }
  return mask;
}

std::string Instr32::to_string() const {
  return fmt::format("{}({})", gate.display(), fmt::join(qargs.as_slice(), ", "));
}

}  // namespace morvane

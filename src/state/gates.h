#pragma once
// Gate kernels: dedicated code for the nine built-in gates that circuits use
// most (h, x, z, t, tdg, s, sdg, cx, swap), touching only the affected
// amplitudes with no matrix, no lock and no allocation. Every other gate
// goes through `StateVec::multiply` with its matrix.
//
// Each kernel's arithmetic is fixed, including products with 0 and -0.0
// that a matrix product would also compute, so that a kernel and the dense
// road give the same grid values, and equal inputs give equal bits.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "circ/gate.h"
#include "state/state_vec.h"

namespace morvane {

// A kernel takes the state and its qubit indices; it checks them itself
// (count, range, distinctness) before touching any amplitude.
using GateKernel = void (*)(StateVec&, std::span<const std::uint8_t>);

void perform_h_gate(StateVec& state, std::span<const std::uint8_t> qubits);
void perform_x_gate(StateVec& state, std::span<const std::uint8_t> qubits);
void perform_z_gate(StateVec& state, std::span<const std::uint8_t> qubits);
// Phase i; t and tdg use 1/sqrt(2) for both parts of their phase.
void perform_s_gate(StateVec& state, std::span<const std::uint8_t> qubits);
void perform_sdg_gate(StateVec& state, std::span<const std::uint8_t> qubits);
void perform_t_gate(StateVec& state, std::span<const std::uint8_t> qubits);
void perform_tdg_gate(StateVec& state, std::span<const std::uint8_t> qubits);
// Control on the first qubit index, target on the second.
void perform_cx_gate(StateVec& state, std::span<const std::uint8_t> qubits);
void perform_swap_gate(StateVec& state, std::span<const std::uint8_t> qubits);

// The kernels keyed by gate handle. Handles are small indices, so the table
// is an array indexed by the handle itself.
class GateFuncs {
 public:
  static constexpr std::size_t kSlots = 16;

  GateFuncs();
  // The kernel of a gate, or null when it has none.
  GateKernel find(Gate16 gate) const { return gate.id < kSlots ? kernels_[gate.id] : nullptr; }

 private:
  void insert(Gate16 gate, GateKernel kernel);

  std::array<GateKernel, kSlots> kernels_{};
};

// Built once, on first use, from the handles of the built-in gates.
const GateFuncs& GATE_FUNCS();

// Fatal unless the qubit indices are `count` distinct indices below the
// state's qubit count. `what` names the operation in the message.
void check_qubit_indices(const StateVec& state, std::span<const std::uint8_t> qubits,
                         std::size_t count, const char* what);

}  // namespace morvane

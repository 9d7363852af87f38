/*
 * Fills the table that PreparedGates runs from, with one slot per gate handle up to the largest
 * handle given. Each distinct gate is prepared once, either as a kernel or as a pointer into a
 * stored copy of its matrix.
 */
#include "search/prepared_gates.h"

#include <algorithm>

namespace morvane {

PreparedGates::PreparedGates(std::span<const Instr32> instrs, bool adjoints) {
  std::uint16_t largest = 0;
  for (const Instr32& i : instrs) largest = std::max(largest, i.gate.id);
  slots_.resize(std::size_t{largest} + 1);
  std::vector<bool> done(slots_.size());
  for (const Instr32& i : instrs) {
    if (done[i.gate.id]) continue;
    done[i.gate.id] = true;
    Slot& slot = slots_[i.gate.id];
    slot.forward = prepare(i.gate);
    if (adjoints) slot.adjoint = prepare(i.gate.adjoint());
  }
}

PreparedGates::Op PreparedGates::prepare(Gate16 gate) {
  // The same choice as `StateVec::apply`: the kernel when there is one.
  if (const GateKernel kernel = GATE_FUNCS().find(gate)) return Op{kernel, nullptr};
  // The deque keeps earlier matrices where they are as it grows, so the pointers already handed to
  // ops stay valid.
  matrices_.push_back(gate.matrix([](const GateMatrix& m) { return m; }));
  return Op{nullptr, &matrices_.back()};
}

}  // namespace morvane
